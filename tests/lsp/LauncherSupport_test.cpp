#include "lsp/LauncherSupport.h"

#include "lsp/support/StandIn.h"
#include "platform/Text.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <optional>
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
        // The last bytes of the chunks not logged, whatever they were.
        std::string notLogged;
        for (std::size_t i = launcher::OutputChunkLog::wholeChunks; i < kChunks; ++i)
            notLogged += (c.alternating ? unreadable : "") + readable;
        const std::string tail = notLogged.substr(notLogged.size() - launcher::OutputChunkLog::tailBytes);
        expected.push_back("[p] Last " + std::to_string(tail.size()) +
                           " bytes of the output: " + text::sanitizeUtf8(tail));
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

// What a server writes last is what tells why it ended: the last bytes that
// were not logged (chunks counted, chunks that are not UTF-8, the end of a
// chunk cut; every chunk when they are logged at debug level) are logged
// when the output ends, where the log is written by default, from a
// character's beginning, after the counts and before the end is said, while
// the log still lives.
TEST(OutputChunkLog, LogsTheLastBytesNotLoggedWhenTheOutputEnds) {
    const std::string fatal = "FATAL: cannot open the index store: permission denied\n";
    const std::string unreadableLine = "[p] Got data, but couldn't convert it into a string";
    const std::string end = "[p] Reached end of input";
    // The record of the last bytes, bytes long, that read as text.
    const auto last = [](const std::string& text, std::size_t bytes = 0) {
        return "[p] Last " + std::to_string(bytes ? bytes : text.size()) + " bytes of the output: " + text;
    };
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> logged;
        LogLevel level = LogLevel::Default;  // of the chunks
    };
    std::vector<Case> cases;
    {
        Case c{"forty lines, then the last words", {}, {}};
        std::string notLogged;
        for (int i = 1; i <= 40; ++i) {
            const std::string line = "indexing " + std::to_string(i) + " of 40\n";
            c.chunks.push_back(line);
            if (i <= int(launcher::OutputChunkLog::wholeChunks))
                c.logged.push_back("[p] " + line);
            else
                notLogged += line;
        }
        c.chunks.push_back(fatal);
        notLogged += fatal;
        c.logged.push_back("[p] 9 more chunks (" + std::to_string(notLogged.size()) + " bytes), not logged one by one");
        c.logged.push_back(last(notLogged));
        c.logged.push_back(end);
        cases.push_back(c);
    }
    {
        const std::string progress(1500, 'x');
        cases.push_back({"a chunk whose record is cut",
                         {progress + fatal},
                         {"[p] " + progress.substr(0, launcher::OutputChunkLog::loggedBytes) + "\u2026 (" +
                              std::to_string(progress.size() + fatal.size()) + " bytes)",
                          last(progress.substr(launcher::OutputChunkLog::loggedBytes) + fatal), end}});
    }
    {
        // Ten chunks of two-byte characters after the whole ones; the kept
        // bytes begin inside one, which is left out.
        Case c{"more than is kept", std::vector<std::string>(launcher::OutputChunkLog::wholeChunks, "ok\n"), {}};
        c.logged.assign(launcher::OutputChunkLog::wholeChunks, "[p] ok\n");
        std::string e;
        for (int i = 0; i < 500; ++i)
            e += "\u00e9";
        c.chunks.insert(c.chunks.end(), 10, e);
        c.chunks.push_back("FATAL!\n");
        c.logged.push_back("[p] 11 more chunks (10007 bytes), not logged one by one");
        std::string kept;
        for (std::size_t i = 0; i < (launcher::OutputChunkLog::tailBytes - 8) / 2; ++i)
            kept += "\u00e9";
        c.logged.push_back(last(kept + "FATAL!\n"));
        c.logged.push_back(end);
        cases.push_back(c);
    }
    {
        // Runs of unreadable chunks beyond the first three are counted, and
        // the count said before the end.
        Case c{"unreadable chunks, the last of them kept", {}, {}};
        const auto counted = [](int n) {
            return "[p] " + std::to_string(n) + " more chunks that couldn't be converted into a string (" +
                   std::to_string(n) + " bytes), not logged one by one";
        };
        for (int i = 0; i < 20; ++i) {
            c.chunks.push_back("ok\n");
            c.chunks.push_back("\xff");
            if (i == 19)  // the readable chunk ends the sixteenth run counted
                c.logged.push_back(counted(16));
            c.logged.push_back("[p] ok\n");
            if (i < 3)
                c.logged.push_back(unreadableLine);
        }
        c.logged.push_back(counted(1));
        c.logged.push_back(last("\ufffd", 1));
        c.logged.push_back(end);
        cases.push_back(c);
    }
    cases.push_back({"everything logged", {"a\n", "b\n"}, {"[p] a\n", "[p] b\n", end}});
    // Records of debug level are not written by default.
    cases.push_back({"everything logged at debug level",
                     {"a\n", "b\n"},
                     {"[p] a\n", "[p] b\n", last("a\nb\n"), end},
                     LogLevel::Debug});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        const auto source = QueuedByteSource::create();
        launcher::OutputChunkLog log(testLogger(), c.level, "[p]");
        log.logEndOf(*source);
        for (const auto& chunk : c.chunks)
            log.log(chunk);
        source->finish(ChannelEnd{ChannelEnd::Reason::exited, 1, {}});
        test::drainEvents();
        std::vector<std::string> lines;
        for (const auto& record : logs.records()) {
            if (record.category != "com.orrelin.lorvane.test.OutputChunkLog")
                continue;
            lines.push_back(record.message);
            if (record.message.starts_with("[p] Last ")) {
                EXPECT_GE(record.level, LogLevel::Info);
            }
        }
        EXPECT_EQ(lines, c.logged);
    }
}
