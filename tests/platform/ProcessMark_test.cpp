#include "platform/ProcessMark.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

using namespace lorvane;

namespace {

// A mark says whether its process still runs, as far as this process can
// tell: this process's own runs; one whose process has ended, or whose
// number a process begun later has now, is gone; so is one of this machine
// before it last started. One of another machine, or of another PID
// namespace of this one, can't be told; nor can what is no mark.
TEST(ProcessMark, SaysWhetherItsProcessStillRuns) {
    const std::string own = processMark();
    ASSERT_TRUE(isProcessMark(own)) << own;
    // "run", machine, boot, PID namespace, number, start.
    std::vector<std::string> fields;
    std::istringstream parts(own);
    for (std::string field; std::getline(parts, field, '.');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 6u) << own;
    const auto with = [&](std::vector<std::pair<std::size_t, std::string>> changes) {
        std::vector<std::string> changed = fields;
        for (const auto& [field, value] : changes)
            changed[field] = value;
        std::string mark = changed[0];
        for (std::size_t i = 1; i < changed.size(); ++i)
            mark += "." + changed[i];
        return mark;
    };
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string otherBoot(32, fields[2][0] == 'a' ? 'b' : 'a');
    const std::string otherMachine(32, fields[1][0] == 'a' ? 'b' : 'a');

    const struct {
        const char* name;
        std::string mark;
        bool isMark;
        MarkedProcess expected;
    } cases[] = {
        {"this process", own, true, MarkedProcess::running},
        {"an ended process", with({{4, std::to_string(ended)}}), true, MarkedProcess::gone},
        {"a process begun later at its number", with({{5, std::to_string(std::stoull(fields[5]) + 1)}}), true,
         MarkedProcess::gone},
        {"another machine", with({{1, otherMachine}, {2, otherBoot}}), true, MarkedProcess::untold},
        {"another PID namespace", with({{3, std::to_string(std::stoull(fields[3]) + 1)}}), true,
         MarkedProcess::untold},
        {"a name of the staging folder", "files", false, MarkedProcess::untold},
        {"a field short", own.substr(0, own.rfind('.')), false, MarkedProcess::untold},
        {"process number 0", with({{4, "0"}}), false, MarkedProcess::untold},
        {"a negative process number", with({{4, "-1"}}), false, MarkedProcess::untold},
        {"upper case", with({{2, "ABC"}}), false, MarkedProcess::untold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.mark);
        EXPECT_EQ(isProcessMark(c.mark), c.isMark);
        EXPECT_EQ(markedProcess(c.mark), c.expected);
    }
    // (Where the machine has an id.)
    if (fields[1] != "0") {
        EXPECT_EQ(markedProcess(with({{2, otherBoot}})), MarkedProcess::gone) << "this machine before it started anew";
    }
}

}  // namespace
