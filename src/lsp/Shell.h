#pragma once

#include <QProcess>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lorvane {

// What a command printed, exactly as printed (nothing trimmed).
struct ShellOutput {
    std::string standardOutput;
    std::string standardError;
};

// Why a command could not be run. The exit status of a command that did run
// is never an error: callers judge the printed texts.
class ShellError : public std::runtime_error {
public:
    enum class Case { workingDirectoryNotFound, launchFailed, readFailed };

    ShellError(Case kind, const std::string& message) : std::runtime_error(message), m_case(kind) {}
    Case kind() const { return m_case; }

private:
    Case m_case;
};

// Runs command lines through the Z shell ("/bin/zsh" "-c" <command>), with
// the application's environment and no standard input.
class Shell {
public:
    Shell() = delete;

    static constexpr const char* shellPath = "/bin/zsh";

    // A prepared, not yet started, child process running command. Its
    // standard output and standard error are separate channels. A relative
    // working directory is resolved against the current one.
    static std::unique_ptr<QProcess> makeProcess(const std::string& command,
                                                 const std::optional<std::string>& workingDirectory = {});

    // Runs command and returns both output texts once the command has ended.
    // Both streams are read as they fill, so a command that writes much to
    // one of them while the other is still open cannot stall. Throws
    // ShellError when the working directory is missing, when the shell cannot
    // be launched, or when its output cannot be read. Callable from any
    // thread; it blocks that thread until the command ends.
    static ShellOutput run(const std::string& command,
                           const std::optional<std::string>& workingDirectory = {});
};

}  // namespace lorvane
