#include "lsp/LauncherSupport.h"

#include "support/LogCapture.h"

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
