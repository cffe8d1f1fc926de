/*
 * Tests the round trip between absolute paths and file URLs. fileUrlFromPath percent-encodes a
 * path, and adds a trailing slash when its second argument is true. decodedPath strips the scheme
 * and the escapes again, leaving malformed escapes as written and keeping bytes that aren't UTF-8.
 */
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace lorvane::fileurl;

TEST(FileUrl, PathsEncodeAsFoundationDoes) {
    EXPECT_EQ(fileUrlFromPath("/Users/a/My Project", true), "file:///Users/a/My%20Project/");
    EXPECT_EQ(fileUrlFromPath("/p/a.swift"), "file:///p/a.swift");
    // # and ? are escaped because, left bare, they would start a fragment or a query.
    EXPECT_EQ(fileUrlFromPath("/p/caf\xC3\xA9#1?.ts"), "file:///p/caf%C3%A9%231%3F.ts");
    EXPECT_EQ(percentEncodePath("a;b%c"), "a%3Bb%25c");
    EXPECT_EQ(percentEncodePath("!$&'()*+,-./:=@_~"), "!$&'()*+,-./:=@_~");
}

TEST(FileUrl, DecodedPathRemovesSchemeAndEscapes) {
    struct Case { const char* uri; const char* path; };
    const Case cases[] = {
        {"file:///p/a.swift", "/p/a.swift"},
        {"file:///p/a%2Eswift", "/p/a.swift"},
        {"file:///My%20Project/caf%C3%A9.ts", "/My Project/caf\xC3\xA9.ts"},
        {"file:///p/file://x", "/p/x"},
        {"file:///p/100%", "/p/100%"},          // malformed escape: undecoded
        {"file:///p/%zz", "/p/%zz"},
        {"file:///p/bad%FF.ts", "/p/bad\xFF.ts"},  // not UTF-8: the file's own bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodedPath(c.uri), c.path) << c.uri;
    // The URL of a path that is not UTF-8 leads back to the same bytes.
    EXPECT_EQ(decodedPath(fileUrlFromPath("/p/bad\xFF\xC3.ts")), "/p/bad\xFF\xC3.ts");
    // percentDecode gives no value for a truncated escape or a result that isn't UTF-8.
    // decodedPath instead goes on: it keeps the raw byte for %FF and leaves a bad escape as
    // written.
    EXPECT_FALSE(percentDecode("%FF"));
    EXPECT_FALSE(percentDecode("%4"));
    EXPECT_EQ(*percentDecode("%41%62"), "Ab");
}
