#pragma once

// lorvane-buildlog run as a child process.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace lorvane::logcommand::test {

struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    std::string out;
    std::string err;
};

// Runs the program to its end (a generous guard against a hang). modifier
// runs in the child before the program starts, to rearrange its streams; the
// program runs in workingFolder when one is given.
inline ProgramRun runProgram(const std::vector<std::string>& arguments, std::function<void()> modifier = {},
                             const std::string& workingFolder = {}) {
    QProcess process;
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    if (modifier)
        process.setChildProcessModifier(modifier);
    if (!workingFolder.empty())
        process.setWorkingDirectory(QString::fromStdString(workingFolder));
    process.start(QStringLiteral(LORVANE_BUILDLOG_PROGRAM), list);
    EXPECT_TRUE(process.waitForFinished(120'000)) << "the program did not finish";
    ProgramRun run;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

}  // namespace lorvane::logcommand::test
