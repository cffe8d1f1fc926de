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
        // The record cuts before a character that does not fit whole: the
        // kept bytes begin with it.
        const std::string progress(launcher::OutputChunkLog::loggedBytes - 1, 'x');
        const std::string chunk = progress + "\u00e9" + fatal;
        cases.push_back({"a chunk whose record is cut before a character",
                         {chunk},
                         {"[p] " + progress + "\u2026 (" + std::to_string(chunk.size()) + " bytes)",
                          last("\u00e9" + fatal), end}});
    }
    {
        // One chunk longer than is kept, not logged: the kept bytes begin
        // inside a character, which is left out.
        Case c{"a chunk longer than is kept", std::vector<std::string>(launcher::OutputChunkLog::wholeChunks, "ok\n"),
               {}};
        c.logged.assign(launcher::OutputChunkLog::wholeChunks, "[p] ok\n");
        std::string e;
        for (int i = 0; i < 2000; ++i)
            e += "\u00e9";
        c.chunks.push_back(e + "!");
        c.logged.push_back("[p] 1 more chunks (4001 bytes), not logged one by one");
        c.logged.push_back(last(e.substr(e.size() - (launcher::OutputChunkLog::tailBytes - 2)) + "!"));
        c.logged.push_back(end);
        cases.push_back(c);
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

// What is kept of the output not logged takes a few times the bytes logged
// at its end at most, however much there is: here ten megabytes, in chunks
// of every kind that is kept. Its last bytes are logged all the same.
TEST(OutputChunkLog, KeepsTheLastBytesWithinABound) {
    struct Case {
        const char* what;
        LogLevel level;
        std::string chunk;
    };
    const Case cases[] = {
        {"chunks logged at debug level", LogLevel::Debug, "indexing something\n"},
        {"chunks counted", LogLevel::Default, "indexing something\n"},
        {"chunks that are not UTF-8", LogLevel::Default, "\xff indexing\n"},
        {"chunks longer than is kept", LogLevel::Debug, std::string(5000, 'x') + "\n"},
    };
    constexpr std::size_t kOutput = 10'000'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        std::size_t most = 0;
        std::string last;
        {
            const auto source = QueuedByteSource::create();
            launcher::OutputChunkLog log(testLogger(), c.level, "[p]");
            log.logEndOf(*source);
            std::size_t written = 0;
            for (std::size_t i = 0; written < kOutput; ++i) {
                // Each chunk tells where it was.
                const std::string chunk = std::to_string(i) + " " + c.chunk;
                log.log(chunk);
                written += chunk.size();
                last = (last + chunk).substr(std::max(last.size() + chunk.size(), std::size_t(4096)) - 4096);
                most = std::max(most, log.keptMemory());
            }
            source->finish(ChannelEnd{ChannelEnd::Reason::exited, 1, {}});
            test::drainEvents();
        }
        EXPECT_LE(most, 4 * launcher::OutputChunkLog::tailBytes);
        const std::string tail = last.substr(last.size() - launcher::OutputChunkLog::tailBytes);
        EXPECT_TRUE(logs.contains("[p] Last " + std::to_string(tail.size()) +
                                  " bytes of the output: " + text::sanitizeUtf8(tail)))
            << logs.dump().substr(0, 4000);
    }
}

// The end of the output is logged once, whichever way it comes first: the
// channel's end, the rest that a launcher that goes hands over (with the end
// of input only when the rest reached it), or the log's own end, which says
// what it kept. What comes after that logs nothing more.
TEST(OutputChunkLog, LogsTheEndOnceWhicheverWayItComes) {
    const std::string words = "FATAL: cannot open the index store: permission denied\n";
    const std::string exited = "[p] Reached end of input";
    const auto last = [](const std::string& text) {
        return "[p] Last " + std::to_string(text.size()) + " bytes of the output: " + text;
    };
    enum class Way { channelEnds, restWithTheEnd, restBeforeTheEnd, restOfNothing, logGoes };
    struct Case {
        const char* what;
        std::vector<Way> ways;  // in order; the log goes after them
        std::vector<std::string> logged;
    };
    const std::string counted = "[p] 1 more chunks (" + std::to_string(words.size()) + " bytes), not logged one by one";
    const std::string restCounted = "[p] 2 more chunks (" + std::to_string(words.size() + 5) +
                                    " bytes), not logged one by one";
    const Case cases[] = {
        {"the channel ends", {Way::channelEnds, Way::restWithTheEnd}, {counted, last(words), exited}},
        {"a launcher goes with the rest and the end",
         {Way::restWithTheEnd, Way::channelEnds},
         {restCounted, last(words + "rest\n"), exited}},
        {"a launcher goes while the output goes on",
         {Way::restBeforeTheEnd, Way::channelEnds},
         {restCounted, last(words + "rest\n")}},
        {"a launcher goes when nothing more came", {Way::restOfNothing}, {counted, last(words)}},
        {"the log goes", {Way::logGoes}, {counted, last(words)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        const auto source = QueuedByteSource::create();
        {
            launcher::OutputChunkLog log(testLogger(), LogLevel::Default, "[p]");
            log.logEndOf(*source);
            for (std::size_t i = 0; i < launcher::OutputChunkLog::wholeChunks; ++i)
                log.log("ok\n");
            log.log(words);
            const ChannelEnd end{ChannelEnd::Reason::exited, 1, {}};
            for (const Way way : c.ways) {
                switch (way) {
                case Way::channelEnds:
                    source->finish(end);
                    test::drainEvents();
                    break;
                case Way::restWithTheEnd: log.logRest({"rest\n", end}); break;
                case Way::restBeforeTheEnd: log.logRest({"rest\n", std::nullopt}); break;
                case Way::restOfNothing: log.logRest({}); break;
                case Way::logGoes: break;
                }
            }
        }
        std::vector<std::string> lines;
        for (const auto& record : logs.records())
            if (record.category == "com.orrelin.lorvane.test.OutputChunkLog" && record.message != "[p] ok\n")
                lines.push_back(record.message);
        EXPECT_EQ(lines, c.logged);
    }
}
