#pragma once

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/SwiftFunctionTime.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lorvane::buildsteps {

// Distinct compile outputs with the number of commands that printed each, in
// order of first appearance.
using TimingOutputs = std::vector<std::pair<std::string_view, std::int64_t>>;
// What keeps each of the outputs alive, in the same order.
using TimingOutputOwners = std::vector<activitylog::TextStorage>;

// The lists are shared with the steps of their file.
template <class Record>
using RecordsPerFile = std::map<std::string, SharedList<Record>, std::less<>>;

// What both timing-line parsers share.
struct SwiftCompilerTimeOptionParser {
    // "path:line:column" as ("file://" + path, line, column); none for
    // "<invalid loc>", another number of pieces, or a line or column that is
    // no decimal integer.
    static std::optional<std::tuple<std::string, std::int64_t, std::int64_t>> parseLocation(std::string_view text);
};

// -debug-time-function-bodies lines: duration, location and signature,
// separated by tabs.
// With owners (or owner), the records' texts point into the outputs instead
// of copying them.
struct SwiftCompilerFunctionTimeOptionParser : SwiftCompilerTimeOptionParser {
    using SwiftcOption = SwiftFunctionTime;
    RecordsPerFile<SwiftcOption> parse(const TimingOutputs& outputs, const TimingOutputOwners* owners = nullptr) const;
    std::vector<SwiftcOption> parseOutput(std::string_view text, std::int64_t occurrences,
                                          const activitylog::TextStorage& owner = {}) const;
};

// -debug-time-expression-type-checking lines: duration and location.
struct SwiftCompilerTypeCheckOptionParser : SwiftCompilerTimeOptionParser {
    using SwiftcOption = SwiftTypeCheck;
    RecordsPerFile<SwiftcOption> parse(const TimingOutputs& outputs, const TimingOutputOwners* owners = nullptr) const;
    std::vector<SwiftcOption> parseOutput(std::string_view text, std::int64_t occurrences,
                                          const activitylog::TextStorage& owner = {}) const;
};

// Collects the output and command line of the Swift compilations of one log
// and reads their timing lines, grouped by source file.
class SwiftCompilerParser {
public:
    struct Command {
        activitylog::TextStorage keepAlive;  // whatever owns the two texts
        std::string_view output;
        std::string_view commandLine;
    };

    SwiftCompilerParser() = default;
    // The lookup index points into the lists: a copy would point into the
    // original's. Moving keeps the lists where they are.
    SwiftCompilerParser(const SwiftCompilerParser&) = delete;
    SwiftCompilerParser& operator=(const SwiftCompilerParser&) = delete;
    SwiftCompilerParser(SwiftCompilerParser&&) = default;
    SwiftCompilerParser& operator=(SwiftCompilerParser&&) = default;

    // Keeps the section's text and command line (shared, not copied).
    void addCompilerCommand(const std::shared_ptr<activitylog::IDEActivityLogSection>& section);
    void addCompilerCommand(std::string output, std::string commandLine);

    // The distinct non-empty outputs of commands with a timing flag, each
    // with its count, in order of first appearance. Checks the command lines
    // on several threads; the result does not depend on their scheduling.
    TimingOutputs countTimingOutputs(TimingOutputOwners* owners = nullptr) const;
    // Reads every counted output with both option parsers; replaces earlier results.
    void parse();

    // The records of the file of a step's documentURL (percent-escapes
    // decoded); none before parse, for a bad escape, or for an unknown file.
    const SharedList<SwiftFunctionTime>* findFunctionTimes(std::string_view filePath) const;
    const SharedList<SwiftTypeCheck>* findTypeCheckTimes(std::string_view filePath) const;
    bool hasFunctionTimes() const { return m_functionsPerFile && !m_functionsPerFile->empty(); }
    bool hasTypeCheckTimes() const { return m_typeChecksPerFile && !m_typeChecksPerFile->empty(); }

    const std::vector<Command>& commands() const { return m_commands; }
    const std::optional<RecordsPerFile<SwiftFunctionTime>>& functionsPerFile() const { return m_functionsPerFile; }
    const std::optional<RecordsPerFile<SwiftTypeCheck>>& typeChecksPerFile() const { return m_typeChecksPerFile; }

private:
    std::vector<Command> m_commands;
    std::optional<RecordsPerFile<SwiftFunctionTime>> m_functionsPerFile;
    std::optional<RecordsPerFile<SwiftTypeCheck>> m_typeChecksPerFile;
    std::unordered_map<std::string_view, const SharedList<SwiftFunctionTime>*> m_functionsByFile;
    std::unordered_map<std::string_view, const SharedList<SwiftTypeCheck>*> m_typeChecksByFile;
    SwiftCompilerFunctionTimeOptionParser m_functionTimes;
    SwiftCompilerTypeCheckOptionParser m_typeCheckTimes;
};

}  // namespace lorvane::buildsteps
