#pragma once

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/BuildStep.h"
#include "buildsteps/ClangCompilerParser.h"
#include "buildsteps/MachineNameReader.h"
#include "buildsteps/PatternLimit.h"
#include "buildsteps/SwiftCompilerParser.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::buildsteps {

// Turns one parsed activity log into a tree of build steps: a main step, a
// step per target and detail steps for the commands, with dates, notices,
// Swift compile times, clang time-trace files and linker statistics. Made for
// one log and then dropped; not shared between threads.
class ParserBuildSteps {
public:
    struct Options {
        // None: the reader's name, else "unknown". A given name is used as it is, even empty.
        std::optional<std::string> machineName{};
        bool omitWarningsDetails = false;
        bool omitNotesDetails = false;
        bool truncLargeIssues = false;
        // Work limit of each pattern search over the log's texts.
        std::int32_t patternTimeLimit = PatternLimit::kDefaultTimeLimit;
    };

    // reader: where a missing machine name comes from; the host when null.
    explicit ParserBuildSteps(Options options, const MachineNameReader* reader = nullptr);
    ~ParserBuildSteps();
    ParserBuildSteps(const ParserBuildSteps&) = delete;
    ParserBuildSteps& operator=(const ParserBuildSteps&) = delete;

    // The main step of the log. Regroups the log's main section by target
    // (the tree is changed in place). Each step made is a point where the
    // work grows: a memory limit held there stops it (memory::LimitExceeded).
    BuildStep parse(const activitylog::IDEActivityLog& log);
    // The same for a log handed over to the parse: when nothing else holds
    // it, each section's messages are dropped once its notices are taken
    // (where their texts live in the section's own storage), and its
    // sub-sections once their steps are made, so that the log's objects and
    // the steps are not all held at once.
    BuildStep parse(std::shared_ptr<activitylog::IDEActivityLog> log);

    BuildStep makeStep(const std::shared_ptr<activitylog::IDEActivityLogSection>& section, BuildStepType type,
                       const BuildStep* parent, const activitylog::IDEActivityLogSection* parentSection);
    std::vector<BuildStep> makeSubSteps(const std::vector<std::shared_ptr<activitylog::IDEActivityLogSection>>& subSections,
                                        BuildStepType parentType, const BuildStep& parent,
                                        const activitylog::IDEActivityLogSection& parentSection);

    struct CategorizedNotices {
        NoticeList warnings;
        NoticeList errors;
        NoticeList notes;
    };
    CategorizedNotices categorizeNotices(const std::shared_ptr<activitylog::IDEActivityLogSection>& section,
                                         DetailStepType kind);

    // Naming and timing rules.
    struct StepTimes {
        std::string startDate;
        std::string endDate;
        double startTimestamp = 0;
        double endTimestamp = 0;
        double duration = 0;
    };
    StepTimes stepTimes(const activitylog::IDEActivityLogSection& section);
    std::string formatDate(double secondsSinceReferenceDate);
    static void timestamps(const activitylog::IDEActivityLogSection& section, double& start, double& end,
                           double& duration);
    std::string scheme(std::string_view title);
    std::string targetTitle(std::string_view title);
    std::string parseArchitecture(const activitylog::IDEActivityLogSection& section, DetailStepType kind);
    std::string firstCapture(std::string_view text, const Regex& pattern);
    static BuildStep finishDetailStep(BuildStep step);
    static BuildStep finishTargetStep(BuildStep step);
    static BuildStep finishMainStep(BuildStep step);
    static void setDetailCompilationTimes(BuildStep& step);
    static void setTargetCompilationTimes(BuildStep& step);
    static void setMainCompilationTimes(BuildStep& step);

    // Swift function and type-check times onto the steps of their files.
    BuildStep attachSwiftTimes(BuildStep main);
    BuildStep attachSwiftTimesToStep(BuildStep step);

    std::string_view machineName() const { return m_machineName; }
    std::string_view buildIdentifier() const { return m_buildIdentifier; }
    std::int64_t currentIndex() const { return m_currentIndex; }
    const SwiftCompilerParser& swiftCompilerParser() const { return m_swiftCompilerParser; }
    SwiftCompilerParser& swiftCompilerParser() { return m_swiftCompilerParser; }
    const PatternLimit& patternLimit() const { return m_patternLimit; }

private:
    // The kinds of the commands below main, read on several threads before
    // the steps are made, in the order in which makeStep takes them.
    void prepareKinds(const activitylog::IDEActivityLogSection& main);

    enum PatternSlot { schemeSlot, targetSlot, clangArchSlot, swiftcArchSlot };
    const Regex* pattern(PatternSlot slot);
    // Valid until the next call.
    std::string_view formatDateView(double secondsSinceReferenceDate);

    // The texts that every step of a build carries are shared by all of
    // them; the texts made for single steps go to the pool of the parse.
    SharedText m_machineName;
    SharedText m_buildIdentifier;
    SharedText m_buildStatus;
    TextPool m_texts;
    std::vector<std::pair<const activitylog::IDEActivityLogSection*, DetailStepType>> m_kinds;
    std::size_t m_nextKind = 0;
    std::int64_t m_currentIndex = 0;
    std::int64_t m_totalErrors = 0;
    std::int64_t m_totalWarnings = 0;
    std::int64_t m_targetErrors = 0;
    std::int64_t m_targetWarnings = 0;
    PatternLimit m_patternLimit;
    SwiftCompilerParser m_swiftCompilerParser;
    ClangCompilerParser m_clangCompilerParser;
    bool m_omitWarningsDetails;
    bool m_omitNotesDetails;
    bool m_releaseMessages = false;
    bool m_truncLargeIssues;
    struct DateFormatter;
    std::unique_ptr<DateFormatter> m_dateFormatter;
    bool m_dateFormatterBuilt = false;
    std::array<std::optional<Regex>, 4> m_patterns;
    std::array<bool, 4> m_patternsBuilt{};
};

}  // namespace lorvane::buildsteps
