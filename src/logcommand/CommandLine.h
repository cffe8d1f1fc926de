#pragma once

#include "logcommand/Command.h"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorvane::logcommand {

// The words a user typed that do not make a command: an unknown subcommand,
// option or reporter, a missing value, options that exclude each other.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the arguments of lorvane-buildlog ask for.
struct CommandLineRequest {
    enum class Kind { run, help, version };
    Kind kind = Kind::run;
    std::optional<Command> command{};  // set for run
};

// Reads the arguments after the program name: a subcommand (dump, manifest or
// parse) and options ("--name value", "--name=value" or a bare flag), or
// --help or --version alone. Throws UsageError.
CommandLineRequest parseCommandLine(const std::vector<std::string>& arguments);

// The --help text.
std::string usageText();

// The exit codes of lorvane-buildlog.
enum ExitCode { exitSuccess = 0, exitFailure = 1, exitUsage = 2 };

// Runs lorvane-buildlog: the report or the success lines go to
// lorvane::standardOutput(), a failure as one line "lorvane-buildlog: <text>"
// to errors. A standard output that cannot be written is a failure.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& errors);

}  // namespace lorvane::logcommand
