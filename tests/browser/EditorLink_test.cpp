#include "browser/EditorLink.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

// Only the URI and start position are set; both are zero-based, and the link adds one to each.
Location at(const std::string& uri, int line, int character) {
    Location location;
    location.uri = uri;
    location.range.start.line = line;
    location.range.start.character = character;
    return location;
}

}  // namespace

TEST(EditorLink, EncodesTheDecodedPathAndOneBasedPosition) {
    struct Case {
        const char* uri;
        int line, character;
        const char* link;
    };
    const Case cases[] = {
        {"file:///Users/x/My%20Project/a.ts", 0, 0, "vscode://file//Users/x/My%20Project/a.ts:1:1"},
        {"file:///work/My%20App/app.ts", 9, 4, "vscode://file//work/My%20App/app.ts:10:5"},
        {"file:///a/b%3Bc%3Fd%23e%25f.rb", 2, 0, "vscode://file//a/b%3Bc%3Fd%23e%25f.rb:3:1"},
        {"file:///a/x@y+z=1,(2)!~.ts", 0, 7, "vscode://file//a/x@y+z=1,(2)!~.ts:1:8"},
        {"file:///a/%C3%A9.ts", 0, 0, "vscode://file//a/%C3%A9.ts:1:1"},
        {"file:///a/c:d.ts", 4, 2, "vscode://file//a/c:d.ts:5:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const std::optional<std::string> text = editorLinkText(at(c.uri, c.line, c.character));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.link);
        QUrl opened;
        openInEditor(at(c.uri, c.line, c.character), [&](const QUrl& url) { opened = url; });
        // The URL handed to the opener prints, fully encoded, as exactly the same text.
        EXPECT_EQ(opened.toString(QUrl::FullyEncoded).toStdString(), c.link);
        // Where the link points, as the alert names it: the path and line.
        const std::string path = *fileurl::percentDecode(fileurl::withoutFileScheme(c.uri));
        // The place is the decoded path plus the one-based line, without the column.
        EXPECT_EQ(editorLinkPlace(opened), path + ":" + std::to_string(c.line + 1));
    }
    // A link that isn't a vscode file link gives an empty place.
    EXPECT_EQ(editorLinkPlace(QUrl(QStringLiteral("https://example.org/a:1:1"))), "");
}

TEST(EditorLink, AnUndecodableUriHasNoLinkAndOpensNothingButTellsWhereItIs) {
    struct Case {
        const char* uri;
        std::string place;
    };
    const Case cases[] = {{"file:///a/b%zz.ts", "/a/b%zz.ts:3"},
                          {"file:///a/%", "/a/%:3"},
                          {"file:///a/%FF.ts", "/a/\xFF.ts:3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_FALSE(editorLinkText(at(c.uri, 2, 5)));
        int opened = 0;
        std::vector<std::string> told;
        // The opener is never called; the second callback gets the place once, the same string
        // locationPlace returns.
        openInEditor(at(c.uri, 2, 5), [&](const QUrl&) { ++opened; },
                     [&](const std::string& place) { told.push_back(place); });
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(told, std::vector<std::string>{c.place});
        EXPECT_EQ(locationPlace(at(c.uri, 2, 5)), c.place);
    }
}
