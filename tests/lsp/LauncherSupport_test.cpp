#include "lsp/LauncherSupport.h"

#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lorvane;
using lorvane::test::LogCapture;

namespace {

const Logger& testLogger() {
    static const Logger instance("com.orrelin.lorvane.test", "OutputChunkLog");
    return instance;
}

}  // namespace

// A run of chunks that are not UTF-8 is one line, however long the run; a
// readable chunk ends the run.
TEST(OutputChunkLog, LogsARunOfUnreadableChunksOnce) {
    const std::string unreadable = "[p] Got data, but couldn't convert it into a string";
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"readable chunks each", {"a", "b"}, {"[p] a", "[p] b"}},
        {"a flood of junk", std::vector<std::string>(1000, "\xff\xfe"), {unreadable}},
        {"junk, text, junk", {"\xff", "\xfe", "ok", "\xff", "\xff"}, {unreadable, "[p] ok", unreadable}},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        launcher::OutputChunkLog log(testLogger(), LogLevel::Default, "[p]");
        for (const auto& chunk : c.chunks)
            log.log(chunk);
        std::vector<std::string> lines;
        for (const auto& record : logs.records())
            if (record.category == "com.orrelin.lorvane.test.OutputChunkLog")
                lines.push_back(record.message);
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

// However much a server writes and however its chunks alternate, the log of
// its output is bounded: the first chunks whole, then counts of the chunks
// and their size, once 16 are counted, at each doubling, and at the end of
// the output, before the end is said.
TEST(OutputChunkLog, StaysWithinABoundHoweverMuchIsWritten) {
    constexpr std::size_t kChunks = 1000;
    const std::string readable = "warning: something\n";
    const std::string unreadable = "\xff\xfe";
    const std::string junkLine = "[p] Got data, but couldn't convert it into a string";
    // "<n> more chunks…" for n counted chunks of size bytes.
    const auto counted = [](const std::string& what, std::size_t n, std::size_t size) {
        return "[p] " + std::to_string(n) + " more " + what + " (" + std::to_string(n * size) +
               " bytes), not logged one by one";
    };
    const auto countsOf = [&](const std::string& what, std::size_t n, std::size_t size) {
        // Once 16 are counted, at each doubling, and the rest at the end.
        std::vector<std::string> lines;
        std::size_t said = 0;
        for (std::size_t at = 16; at <= n; at *= 2) {
            lines.push_back(counted(what, at - said, size));
            said = at;
        }
        if (n > said)
            lines.push_back(counted(what, n - said, size));
        return lines;
    };
    struct Case {
        const char* what;
        bool alternating;  // an unreadable chunk before each readable one
    };
    for (const Case c : {Case{"readable chunks", false}, Case{"readable and unreadable chunks", true}}) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        const auto source = QueuedByteSource::create();
        {
            launcher::OutputChunkLog log(testLogger(), LogLevel::Default, "[p]");
            log.logEndOf(*source);
            for (std::size_t i = 0; i < kChunks; ++i) {
                if (c.alternating)
                    log.log(unreadable);
                log.log(readable);
            }
            source->finish(ChannelEnd{ChannelEnd::Reason::exited, 0, {}});
            test::drainEvents();
        }
        std::vector<std::string> readableLines;
        std::vector<std::string> unreadableLines;
        for (const auto& record : logs.records()) {
            if (record.category != "com.orrelin.lorvane.test.OutputChunkLog")
                continue;
            auto& lines = record.message.find("convert") != std::string::npos ? unreadableLines : readableLines;
            lines.push_back(record.message);
        }
        std::vector<std::string> expected(launcher::OutputChunkLog::wholeChunks, "[p] " + readable);
        for (const auto& line : countsOf("chunks", kChunks - launcher::OutputChunkLog::wholeChunks, readable.size()))
            expected.push_back(line);
        expected.push_back("[p] Reached end of input");
        EXPECT_EQ(readableLines, expected);
        if (!c.alternating) {
            EXPECT_TRUE(unreadableLines.empty());
            continue;
        }
        expected.assign(3, junkLine);
        for (const auto& line :
             countsOf("chunks that couldn't be converted into a string", kChunks - 3, unreadable.size()))
            expected.push_back(line);
        EXPECT_EQ(unreadableLines, expected);
    }
}
