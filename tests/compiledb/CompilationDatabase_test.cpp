/*
 * Checks the text of the compilation database the wizard writes: a JSON array with one object per
 * selected file, each holding directory, command and file, in the order of the file list rather
 * than the selection. The expected texts come from nlohmann's writer with two-space indentation,
 * and the output must match them byte for byte. The cases cover escapes, long lists written in
 * pieces, and the byte form as well as the string form. The last test covers the preview shown in
 * the wizard, including the error object for a command that is not UTF-8.
 */
#include "compiledb/CompilationDatabase.h"

#include "platform/FileUrl.h"

#include "support/LogCapture.h"
#include "compiledb/support/WizardFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

using namespace lorvane;
using namespace lorvane::compiledb;
using lorvane::compiledb::test::urlSet;

namespace {

// The folder URL has an encoded space, the second file name is percent-encoded UTF-8 and the first
// command holds double quotes, so both decoding and JSON escaping are exercised.
const std::vector<FileItem> kFiles = {
    {"file:///Users/me/My%20App/", "file:///Users/me/My%20App/A.swift", "swiftc -D \"X=1\" A.swift"},
    {"file:///Users/me/My%20App/", "file:///Users/me/My%20App/B%C3%BC.swift", "swiftc Bü.swift"},
    {"file:///Users/me/My%20App/", "file:///Users/me/My%20App/C.swift", "swiftc C.swift"},
};

}  // namespace

TEST(CompilationDatabase, SelectedItemsInListOrder) {
    // The selection lists C before A and also names a URL that is not in the list. The output has
    // A then C and ignores the unknown URL. Directory and file are written as decoded paths, and
    // the folder loses its trailing slash.
    const std::string text = compilationDatabaseJSON(kFiles, {"file:///Users/me/My%20App/C.swift",
                                                              "file:///Users/me/My%20App/A.swift", "file:///elsewhere.swift"});
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"directory\": \"/Users/me/My App\",\n"
              "    \"command\": \"swiftc -D \\\"X=1\\\" A.swift\",\n"
              "    \"file\": \"/Users/me/My App/A.swift\"\n"
              "  },\n"
              "  {\n"
              "    \"directory\": \"/Users/me/My App\",\n"
              "    \"command\": \"swiftc C.swift\",\n"
              "    \"file\": \"/Users/me/My App/C.swift\"\n"
              "  }\n"
              "]");
    // B%C3%BC decodes to the two UTF-8 bytes of ü, which stay raw in the text; parsing the text
    // back checks the decoded path.
    const auto decoded = nlohmann::json::parse(compilationDatabaseJSON(kFiles, {"file:///Users/me/My%20App/B%C3%BC.swift"}));
    EXPECT_EQ(decoded[0]["file"], "/Users/me/My App/Bü.swift");
}

// The text is written by hand: it must be what the JSON writer would write.
TEST(CompilationDatabase, SameTextAsTheJsonWriter) {
    // Each text serves as a folder name and as a command: quotes, backslash and slash, control
    // characters and DEL, non-ASCII text with U+2028, and an empty name, which makes the folder
    // /p/ itself.
    const std::vector<std::string> hostile = {
        "quote \" backslash \\ slash /", "controls \b\f\n\r\t\x01\x1f del \x7f", "Ünïcode 名前 \u2028", ""};
    std::vector<FileItem> files;
    std::vector<URL> selected;
    auto expected = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        const std::string folder = "/p/" + hostile[i];
        const std::string file = folder + "/F" + std::to_string(i) + ".swift";
        files.push_back({fileurl::fileUrlFromPath(folder), fileurl::fileUrlFromPath(file), hostile[i]});
        selected.push_back(files.back().url);
        // The folder is written without a trailing "/".
        const std::string directory = folder.substr(0, folder.find_last_not_of('/') + 1);
        expected.push_back({{"directory", directory}, {"command", hostile[i]}, {"file", file}});
    }
    EXPECT_EQ(compilationDatabaseJSON(files, urlSet(selected)), expected.dump(2));
    // With nothing selected, the writer's empty array is "[]", with no line breaks.
    EXPECT_EQ(compilationDatabaseJSON(files, {}), nlohmann::ordered_json::array().dump(2));
}

// Many files sharing long beginnings, a selection of some of them and of
// files that are not in the list.
TEST(CompilationDatabase, ALargeSelectionWritesExactlyItsFiles) {
    std::vector<FileItem> files;
    // The selection begins with an empty URL and a file absent from the list, and neither may be
    // written. Every third of 1000 files, spread over seven module folders with shared prefixes,
    // is selected, and the written paths must be exactly those, in list order.
    std::vector<URL> selected = {"", "file:///Users/me/My%20App/Sources/Gone.swift"};
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string path = "/Users/me/My App/Sources/Module" + std::to_string(i % 7) + "/F" + std::to_string(i) + ".swift";
        files.push_back({"file:///Users/me/My%20App/", fileurl::fileUrlFromPath(path), "swiftc"});
        if (i % 3 == 0) {
            selected.push_back(files.back().url);
            expected.push_back(path);
        }
    }
    std::vector<std::string> written;
    for (const auto& entry : nlohmann::json::parse(compilationDatabaseJSON(files, urlSet(selected))))
        written.push_back(entry["file"]);
    EXPECT_EQ(written, expected);
}

// Long lists are written in pieces: whatever the length and selection, the
// text is the JSON writer's, also where items of two builds alternate and
// paths need decoding or escapes.
TEST(CompilationDatabase, LongListsAreTheJsonWritersText) {
    // Going by the case names, 1024 items make one piece. So 1023, 1024 and 1025 test the edge of
    // a piece, and the later cases leave whole pieces with nothing selected, or with only their
    // last item selected.
    struct Case {
        const char* name;
        std::size_t count;
        std::function<bool(std::size_t)> selected;
    };
    const std::vector<Case> cases = {
        {"all of one piece less one", 1023, [](std::size_t) { return true; }},
        {"all of one piece", 1024, [](std::size_t) { return true; }},
        {"all of one piece and one", 1025, [](std::size_t) { return true; }},
        {"every third", 2049, [](std::size_t i) { return i % 3 == 0; }},
        {"none in the first pieces", 3000, [](std::size_t i) { return i >= 2047; }},
        {"only the last", 2048, [](std::size_t i) { return i == 2047; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FileItem> files;
        std::vector<URL> selected;
        auto expected = nlohmann::ordered_json::array();
        const SharedText folder("file:///Users/me/My%20App/");
        // The two commands alternate every 100 items (i / 100 % 2: items 0-99 use the first,
        // 100-199 the second), so pieces mix items of both builds. The first command needs escaped
        // quotes.
        const SharedText commands[] = {"swiftc -module-name A \"quoted\"", "swiftc -module-name B"};
        for (std::size_t i = 0; i < c.count; ++i) {
            std::string path = "/Users/me/My App/Sources/F" + std::to_string(i) + ".swift";
            // Every seventh item, starting at 1, gets a name with a double quote, a backslash and
            // Ü, so its path needs both decoding and escapes.
            if (i % 7 == 1)
                path = "/Users/me/My App/Sources/Odd \"" + std::to_string(i) + "\\ Ü.swift";
            files.push_back({folder, fileurl::fileUrlFromPath(path), commands[i / 100 % 2]});
            if (!c.selected(i))
                continue;
            selected.push_back(files.back().url);
            expected.push_back({{"directory", "/Users/me/My App"}, {"command", commands[i / 100 % 2].str()}, {"file", path}});
        }
        EXPECT_EQ(compilationDatabaseJSON(files, urlSet(selected)), expected.dump(2));
        // The file's bytes, made in memory that is not cleared first.
        EXPECT_EQ(compilationDatabaseBytes(files, urlSet(selected)).toStdString(), expected.dump(2));
    }
}

TEST(CompilationDatabase, EmptySelectionIsAnEmptyArray) {
    // An empty selection and a selection naming only an unlisted file both give "[]", as a string
    // and as bytes.
    for (const auto& selection : {URLSet{}, URLSet{"file:///nowhere.swift"}}) {
        EXPECT_EQ(compilationDatabaseJSON(kFiles, selection), "[]");
        EXPECT_EQ(compilationDatabaseBytes(kFiles, selection), "[]");
    }
}

// The preview is empty until files are loaded. Once they are, it equals the JSON of the loaded
// list and the current selection.
TEST(CompilationDatabase, PreviewFollowsTheLoadedFiles) {
    lorvane::test::LogCapture log;
    CreateSwiftCompilationDatabaseFeature::State state;
    state.selectedFiles = {"file:///Users/me/My%20App/A.swift"};
    EXPECT_EQ(compilationDatabasePreview(state), "");
    state.loadCompiledFilesStatus = LoadCompiledFilesStatus::loaded(kFiles);
    EXPECT_EQ(compilationDatabasePreview(state), compilationDatabaseJSON(kFiles, state.selectedFiles));

    // A command line that is not UTF-8 cannot be written as JSON: the preview
    // is a JSON object naming the error.
    auto broken = kFiles;
    // The byte 0xff never occurs in UTF-8, so the JSON writer rejects this command.
    broken[0].compileCommand = std::string("swiftc \"\xff\"");
    state.loadCompiledFilesStatus = LoadCompiledFilesStatus::loaded(broken);
    const std::string preview = compilationDatabasePreview(state);
    const auto object = nlohmann::json::parse(preview);
    ASSERT_TRUE(object.contains("error")) << preview;
    EXPECT_NE(object["error"].get<std::string>().find("UTF-8"), std::string::npos);
    // The preview starts with the error key and the failure is logged, while
    // compilationDatabaseJSON itself lets the writer's exception through.
    EXPECT_EQ(preview.substr(0, 10), "{\"error\": ");
    EXPECT_TRUE(log.containsPart("Error encoding fileItems into JSON: "));
    EXPECT_THROW(compilationDatabaseJSON(broken, state.selectedFiles), nlohmann::json::exception);
}
