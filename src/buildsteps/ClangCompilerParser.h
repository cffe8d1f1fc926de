#pragma once

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/LinkerStatistics.h"
#include "buildsteps/PatternLimit.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace lorvane::buildsteps {

// Reads clang's time-trace path and ld's statistics from a step's output.
// Patterns are compiled once per parser; searches run under limit.
class ClangCompilerParser {
public:
    explicit ClangCompilerParser(PatternLimit* limit = nullptr);
    ~ClangCompilerParser();
    ClangCompilerParser(const ClangCompilerParser&) = delete;
    ClangCompilerParser& operator=(const ClangCompilerParser&) = delete;

    // The path after "Time trace json-file dumped to " up to the next carriage
    // return, for a command line with -ftime-trace; none otherwise.
    std::optional<std::string> parseTimeTraceFile(const activitylog::IDEActivityLogSection& section);

    // The statistics block of a link with -print_statistics (0 for every value
    // that does not read); none when the command line lacks the flag.
    std::shared_ptr<const LinkerStatistics> parseLinkerStatistics(const activitylog::IDEActivityLogSection& section);

    // pageins, pageouts and faults of a UTF-16 text.
    std::tuple<std::int64_t, std::int64_t, std::int64_t> parsePageStatistics(std::u16string_view text);

private:
    struct Patterns;
    const Patterns& patterns();

    PatternLimit m_ownLimit;
    PatternLimit* m_limit;
    std::unique_ptr<Patterns> m_patterns;
};

}  // namespace lorvane::buildsteps
