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
    std::optional<std::size_t> memoryLimit{};  // --memory-limit, when given
};

// The memory limit of a run unless --memory-limit or the environment
// variable memoryLimitVariable sets another: the most memory that the
// program's process takes, whatever the log (memory::Limit).
inline constexpr std::size_t defaultMemoryLimit = std::size_t(4) << 30;
inline constexpr const char* memoryLimitVariable = "LORVANE_BUILDLOG_MEMORY_LIMIT";

// A size as the option and the variable take it: a whole number of bytes,
// or of KiB, MiB, GiB or TiB with the suffix K, M, G or T (any case; "i",
// "iB" or "B" may follow), such as 4G, 64Mi or 8192MiB. UsageError for any other text, for
// more than a size can hold, and for a limit below memory::smallestLimit;
// what names the text's source in the error.
std::size_t parseMemoryLimit(const std::string& text, const std::string& what);

// The limit of a run: --memory-limit when given, else the variable's value
// (variableValue, null when unset), else defaultMemoryLimit.
std::size_t runMemoryLimit(const CommandLineRequest& request, const char* variableValue);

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
