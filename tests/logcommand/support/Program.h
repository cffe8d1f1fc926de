#pragma once

// lorvane-buildlog run as a child process.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace lorvane::logcommand::test {

struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    std::string out;
    std::string err;
};

// Runs the program to its end (a generous guard against a hang). modifier
// runs in the child before the program starts, to rearrange its streams; the
// program runs in workingFolder when one is given; program is another copy
// of it, when one is given.
inline ProgramRun runProgram(const std::vector<std::string>& arguments, std::function<void()> modifier = {},
                             const std::string& workingFolder = {}, const std::string& program = {}) {
    QProcess process;
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    if (modifier)
        process.setChildProcessModifier(modifier);
    if (!workingFolder.empty())
        process.setWorkingDirectory(QString::fromStdString(workingFolder));
    process.start(program.empty() ? QStringLiteral(LORVANE_BUILDLOG_PROGRAM) : QString::fromStdString(program), list);
    EXPECT_TRUE(process.waitForFinished(120'000)) << "the program did not finish: " << process.errorString().toStdString();
    ProgramRun run;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// A run of the program and the most memory its process held (its peak
// resident set).
struct MeasuredRun : ProgramRun {
    std::size_t peakMemory = 0;
};

// Runs the program to its end in workingFolder, with environment ("NAME=value"
// entries) added to this process's, and measures it.
inline MeasuredRun runProgramMeasured(const std::vector<std::string>& arguments, const std::string& workingFolder,
                                      const std::vector<std::string>& environment = {}) {
    // Everything the child needs is made before it exists: after fork it may
    // not allocate.
    std::vector<std::string> argumentTexts{LORVANE_BUILDLOG_PROGRAM};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentTexts)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentTexts(environment);
    for (char** entry = environ; *entry; ++entry)
        environmentTexts.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environmentTexts)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char outPath[] = "/tmp/lorvane-run-out-XXXXXX";
    char errPath[] = "/tmp/lorvane-run-err-XXXXXX";
    const int out = ::mkstemp(outPath);
    const int err = ::mkstemp(errPath);
    MeasuredRun run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(workingFolder.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
    run.crashed = !WIFEXITED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakMemory = std::size_t(usage.ru_maxrss) * 1024;
    const auto contents = [](const char* path) {
        std::ostringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        return text.str();
    };
    run.out = contents(outPath);
    run.err = contents(errPath);
    ::close(out);
    ::close(err);
    ::unlink(outPath);
    ::unlink(errPath);
    return run;
}

}  // namespace lorvane::logcommand::test
