#include "project/SourceCache.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace lorvane;

namespace {

std::vector<std::string> indented(std::vector<std::string> lines) {
    SourceCache::removeCommonIndentation(lines);
    return lines;
}

}  // namespace

TEST(SourceCache, SplitsAtEveryLineEnd) {
    using Lines = std::vector<std::string>;
    struct Case { std::string text; Lines lines; };
    const Case cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}},
        {"a\r\nb\r\n", {"a", "b", ""}},        // CR LF is one line end
        {"a\rb\n\rc", {"a", "b", "", "c"}},   // LF CR is two
        {"a\vb\fc", {"a", "b", "c"}},
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
        {"caf\xC3\xA9 \xE2\x80\xA6", {"caf\xC3\xA9 \xE2\x80\xA6"}},
        {"", {""}},
        {"\n\n", {"", "", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceCache::splitLines(c.text), c.lines) << c.text;
}

TEST(SourceCache, RemovesSharedIndentation) {
    using Lines = std::vector<std::string>;
    struct Case { Lines in; Lines out; };
    const Case cases[] = {
        {{"        a", "    b", "      c"}, {"    a", "b", "  c"}},
        {{"    a", "  ", "      ", "    b"}, {"a", "", "  ", "b"}},   // blank-only lines have no say
        {{"   ", "", "\t"}, {"   ", "", "\t"}},                     // all blank: unchanged
        {{"\tx", "    y"}, {"x", "   y"}},                          // a tab counts as one character
        {{"a", "    b"}, {"a", "    b"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(indented(c.in), c.out);
}

class SourceCacheFile : public ::testing::Test {
protected:
    test::TempDir dir;
    SourceCache cache;
    std::filesystem::path path;
    std::string url;

    void SetUp() override {
        path = dir / "Sub Dir/caf\xC3\xA9.swift";
        std::filesystem::create_directories(path.parent_path());
        test::writeFile(path,
                        "struct A {\n"              // 0
                        "        let x = 1\n"       // 1
                        "    \n"                    // 2
                        "      func f() {}\n"       // 3
                        "    let \xC3\xA9t\xC3\xA9 = \"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\"\n"  // 4
                        "}");                       // 5
        url = fileurl::fileUrlFromPath(path.string());
    }

    Location at(LSPRange range, std::optional<LSPRange> selection = std::nullopt) const {
        return Location{url, range, selection};
    }
};

TEST_F(SourceCacheFile, TextOfLines) {
    struct Case { LSPRange range; const char* text; };
    const Case cases[] = {
        {{{1, 3}, {3, 0}}, "  let x = 1\n\nfunc f() {}"},  // 8, 4 (blank only) and 6 blanks
        {{{0, 0}, {5, 1}}, "struct A {\n        let x = 1\n    \n      func f() {}\n    let \xC3\xA9t\xC3\xA9 = \"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\"\n}"},
        {{{2, 0}, {2, 4}}, "    "},
        {{{4, 0}, {99, 0}}, "    let \xC3\xA9t\xC3\xA9 = \"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\"\n}"},  // clamped to the file
        {{{40, 0}, {41, 0}}, ""},
        {{{3, 0}, {1, 0}}, ""},  // end before start
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache.textOfLines(at(c.range)), c.text) << c.range.start.line << "-" << c.range.end.line;
}

TEST_F(SourceCacheFile, TextOfSelectionCountsCharacters) {
    struct Case { LSPRange selection; const char* text; };
    const Case cases[] = {
        {{{3, 11}, {3, 12}}, "      func f"},
        {{{1, 0}, {3, 12}}, "        let x = 1\n    \n      func f"},
        {{{1, 0}, {2, 0}}, "        let x = 1\n"},             // ends at character 0: empty last line
        {{{3, 0}, {3, 500}}, "      func f() {}"},            // beyond the line: whole line
        {{{4, 0}, {4, 9}}, "    let \xC3\xA9"},               // é is one character, two bytes
        {{{4, 0}, {4, 16}}, "    let \xC3\xA9t\xC3\xA9 = \"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},  // one grapheme, 8 bytes
        {{{5, 0}, {9, 3}}, "}"},                               // past the end: clamped
        {{{9, 0}, {9, 3}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache.textOfSelection(at({{0, 0}, {5, 1}}, c.selection)), c.text) << c.selection.end.character;
    EXPECT_EQ(cache.textOfSelection(at({{3, 0}, {3, 17}})), "func f() {}");  // no selection: the whole lines
}

TEST_F(SourceCacheFile, ReadsAFileOnceUntilItsEntryIsDropped) {
    const Location location = at({{0, 0}, {0, 10}});
    EXPECT_EQ(cache.textOfLines(location), "struct A {");
    test::writeFile(path, "struct B {\n}");
    EXPECT_EQ(cache.textOfLines(location), "struct A {");
    // A URL made from the path and a differently escaped uri name the same entry.
    const std::string otherSpelling = "file://" + dir.path().string() + "/Sub%20Dir/caf%c3%a9.swift";
    EXPECT_TRUE(cache.hasEntry(otherSpelling));
    cache.removeEntry(fileurl::fileUrlFromPath(path.string()));
    EXPECT_FALSE(cache.hasEntry(url));
    EXPECT_EQ(cache.textOfLines(Location{otherSpelling, {{0, 0}, {0, 10}}, std::nullopt}), "struct B {");
}

TEST_F(SourceCacheFile, CarriageReturnLineFeedFilesKeepServerLineNumbers) {
    test::writeFile(dir / "crlf.ts", "a\r\n  b\r\n  c\r\n");
    const std::string crlf = fileurl::fileUrlFromPath((dir / "crlf.ts").string());
    EXPECT_EQ(cache.textOfLines(Location{crlf, {{1, 0}, {2, 3}}, std::nullopt}), "b\nc");
    EXPECT_EQ(cache.lines(Location{crlf, {}, {}}).size(), 4u);
}

TEST_F(SourceCacheFile, UnreadableFilesGiveEmptyTexts) {
    const Location missing{fileurl::fileUrlFromPath((dir / "gone.swift").string()), {{0, 0}, {3, 0}}, {{{0, 0}, {0, 3}}}};
    EXPECT_EQ(cache.textOfLines(missing), "");
    EXPECT_EQ(cache.textOfSelection(missing), "");
    EXPECT_TRUE(cache.hasEntry(missing.uri));  // remembered until dropped

    test::writeFile(dir / "bad.swift", "ok\n\xFF\xFE bytes\n");
    const Location bad{fileurl::fileUrlFromPath((dir / "bad.swift").string()), {{1, 0}, {1, 3}}, std::nullopt};
    EXPECT_EQ(cache.textOfLines(bad), "\xEF\xBF\xBD\xEF\xBF\xBD bytes");
    EXPECT_EQ(cache.textOfLines(Location{"file:///%zz", {}, {}}), "");
}

TEST_F(SourceCacheFile, PipesAndFoldersHaveNoLines) {
    // A location may name any file: opening a pipe would wait for a writer.
    const std::string pipe = (dir / "pipe.swift").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {pipe, dir.path().string()}) {
        SCOPED_TRACE(path);
        const Location location{fileurl::fileUrlFromPath(path), {{0, 0}, {1, 0}}, std::nullopt};
        auto reading = std::async(std::launch::async, [&] { return cache.textOfLines(location); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "reading waited for a writer";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
        }
        EXPECT_EQ(reading.get(), "");
    }
}

// A file past the size limit is not read: it has no lines, as an unreadable
// file. One at the limit is read.
TEST_F(SourceCacheFile, FilesLargerThanTheLimitAreNotRead) {
    struct Case { std::uint64_t size; bool read; };
    for (const Case c : {Case{maximumSourceFileSize + 1, false}, Case{maximumSourceFileSize, true}}) {
        SCOPED_TRACE(c.size);
        const auto big = dir / ("big" + std::to_string(c.size) + ".swift");
        test::writeFile(big, "struct Big {");
        std::filesystem::resize_file(big, c.size);  // sparse: zeros after the text
        const Location location{fileurl::fileUrlFromPath(big.string()), {{0, 0}, {0, 5}}, std::nullopt};
        EXPECT_EQ(cache.lines(location).size(), c.read ? 1u : 0u);
        EXPECT_EQ(cache.textOfLines(location).substr(0, 12), c.read ? "struct Big {" : "");
        cache.removeEntry(location.uri);
    }
}

// A file is one buffer with line offsets: 8 MiB of line ends take a small
// multiple of the file, not a string (32 bytes or more) per line.
TEST_F(SourceCacheFile, ManyLinesTakeASmallMultipleOfTheFile) {
    constexpr std::size_t size = std::size_t(8) << 20;
    const auto newlines = dir / "newlines.swift";
    test::writeFile(newlines, std::string(size, '\n'));
    const auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t before = heap();
    const auto& lines = cache.lines(Location{fileurl::fileUrlFromPath(newlines.string()), {}, {}});
    ASSERT_EQ(lines.size(), size + 1);
    EXPECT_EQ(lines[size / 2], "");
    EXPECT_LT(heap() - before, 8 * size);
}
