/*
 * Checks that Shell::run hands a command line to a shell and returns its standard output and
 * standard error as strings whatever the exit status, that it runs in an optional working
 * directory and throws a ShellError when that directory is missing, and that large output on both
 * streams cannot stall it. It is also run from a background thread, and makeProcess is checked to
 * return a process that has not yet started.
 */
#include "lsp/Shell.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <future>
#include <thread>

using lorvane::Shell;
using lorvane::ShellError;
using lorvane::ShellOutput;
using lorvane::test::TempDir;

namespace {

// One table row: a label shown on mismatch, the command line, and the exact texts expected on each
// stream.
struct RunCase {
    const char* what;
    const char* command;
    std::string standardOutput;
    std::string standardError;
};

}  // namespace

TEST(Shell, ReturnsBothTextsExactlyWhateverTheExitStatus) {
    const RunCase cases[] = {
        {"plain output keeps its newline", "printf 'ab\\n'", "ab\n", ""},
        {"no output at all", "true", "", ""},
        {"a failing command still returns", "printf out; printf err >&2; exit 3", "out", "err"},
        {"the shell interprets quotes and pipes", "echo 'a  b' | tr a-z A-Z", "A  B\n", ""},
        {"no standard input: cat ends at once", "cat; echo end", "end\n", ""},
        {"UTF-8 passes unchanged", "printf '\\xc2\\xb5s \\xe2\\x86\\x92'", "\u00b5s \u2192", ""},
        {"bytes that are not UTF-8 are replaced", "printf 'a\\xffb'", "a\ufffdb", ""},
        {"a killed shell still returns what it printed", "printf before; kill -9 $$", "before", ""},
    };
    for (const auto& c : cases) {
        const ShellOutput output = Shell::run(c.command);
        EXPECT_EQ(output.standardOutput, c.standardOutput) << c.what;
        EXPECT_EQ(output.standardError, c.standardError) << c.what;
    }
}

TEST(Shell, UnknownCommandIsReportedByTheShellNotThrown) {
    // The shell itself reports the unknown name on standard error, so run returns normally rather
    // than throwing.
    const auto [out, err] = Shell::run("lorvane-no-such-command-xyz");
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("command not found"), std::string::npos) << err;
    EXPECT_NE(err.find("lorvane-no-such-command-xyz"), std::string::npos) << err;
}

TEST(Shell, RunsInTheGivenWorkingDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    // canonical resolves symlinks in the temporary path, and pwd -P prints the physical path, so
    // the two compare equal.
    const std::string canonical = std::filesystem::canonical(dir / "sub").string();

    EXPECT_EQ(Shell::run("pwd -P", (dir / "sub").string()).standardOutput, canonical + "\n");

    // A relative folder is taken from the application's current directory.
    const QString previous = QDir::currentPath();
    // Asserted so that the relative run never happens from the wrong directory.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    const auto relative = Shell::run("pwd -P", std::string("sub"));
    // Restored right after the run, so later tests keep the original current directory.
    QDir::setCurrent(previous);
    EXPECT_EQ(relative.standardOutput, canonical + "\n");
}

TEST(Shell, MissingWorkingDirectoryThrowsATypedError) {
    TempDir dir;
    lorvane::test::writeFile(dir / "file", "x");
    // Both a path that does not exist and one naming a regular file must be rejected.
    for (const std::string& bad : {(dir / "missing").string(), (dir / "file").string()}) {
        try {
            Shell::run("echo never", bad);
            // Reached only if run did not throw.
            ADD_FAILURE() << "no error for " << bad;
        } catch (const ShellError& error) {
            EXPECT_EQ(error.kind(), ShellError::Case::workingDirectoryNotFound);
            EXPECT_NE(std::string(error.what()).find(bad), std::string::npos) << error.what();
        }
    }
}

TEST(Shell, AChattyChildCannotStallEitherStream) {
    // Far more than a pipe buffer on each stream, error output first and
    // interleaved, while the other stream stays open.
    const auto [out, err] = Shell::run(
        "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; "
        "for i in {1..2000}; do echo line$i; echo err$i >&2; done");
    // Each loop line adds "err", the digits and a newline, so i=7 gives "err7\n", 5 bytes, which
    // is digits plus 4.
    EXPECT_EQ(err.size(), 1000000u + [] {
        std::size_t total = 0;
        for (int i = 1; i <= 2000; ++i)
            total += std::to_string(i).size() + 4;
        return total;
    }());
    // Standard output starts with the 300000 'o' bytes, and the echoed lines follow them.
    EXPECT_EQ(out.substr(0, 300000), std::string(300000, 'o'));
    EXPECT_NE(out.find("line2000\n"), std::string::npos);
}

TEST(Shell, RunsFromABackgroundThread) {
    auto result = std::async(std::launch::async, [] { return Shell::run("echo from-thread"); });
    // The 30-second bound turns a hang into a failure instead of a blocked test.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get().standardOutput, "from-thread\n");
}

TEST(Shell, MakeProcessPreparesWithoutStarting) {
    auto process = Shell::makeProcess("echo prepared");
    EXPECT_EQ(process->state(), QProcess::NotRunning);
    process->start();
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->readAllStandardOutput(), "prepared\n");
}
