#pragma once

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/DetailStepType.h"
#include "buildsteps/LinkerStatistics.h"
#include "buildsteps/Notice.h"
#include "buildsteps/SharedText.h"
#include "buildsteps/SwiftFunctionTime.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::buildsteps {

// One node of the build-step tree: the main step of the whole build, a step
// per target, and detail steps for the commands. A value: copies are
// independent, a step owns its subtree, and notices, linker statistics and
// texts are shared between copies (they never change). The texts of a parsed
// step point into the log's text or into storage of the whole parse, which
// they keep alive: steps outlive the parsed log they were made from.
//
// Fields are public and declared in the order of the JSON form. Make a step
// with designated initialisers; derive changed steps with the with...
// operations. Each operation has an rvalue form that moves the subtree
// instead of copying it: write std::move(step).withTitle(...) when the old
// step is not needed any more.
struct BuildStep {
    BuildStepType type = BuildStepType::detail;
    SharedText machineName{};
    SharedText buildIdentifier{};
    // The build's identifier and the step's number, sharing the former.
    NumberedText identifier{};
    NumberedText parentIdentifier{};
    SharedText domain{};
    SharedText title{};
    SharedText signature{};
    SharedText startDate{};
    SharedText endDate{};
    double startTimestamp = 0;
    double endTimestamp = 0;
    double duration = 0;
    DetailStepType detailStepType = DetailStepType::none;
    SharedText buildStatus{};
    SharedText schema{};
    std::vector<BuildStep> subSteps{};
    std::int64_t warningCount = 0;
    std::int64_t errorCount = 0;
    SharedText architecture{};
    SharedText documentURL{};
    std::optional<NoticeList> warnings{};
    std::optional<NoticeList> errors{};
    std::optional<NoticeList> notes{};
    // Shared with the parser's lists of the file and with copies of the step.
    std::optional<SharedList<SwiftFunctionTime>> swiftFunctionTimes{};
    std::optional<SharedList<SwiftTypeCheck>> swiftTypeCheckTimes{};
    bool fetchedFromCache = false;
    double compilationEndTimestamp = 0;
    double compilationDuration = 0;
    std::optional<SharedText> clangTimeTraceFile{};
    std::shared_ptr<const LinkerStatistics> linkerStatistics{};  // null: absent

    BuildStep withDocumentURL(SharedText value) const&;
    BuildStep withDocumentURL(SharedText value) &&;
    BuildStep withTitle(SharedText value) const&;
    BuildStep withTitle(SharedText value) &&;
    BuildStep withSignature(SharedText value) const&;
    BuildStep withSignature(SharedText value) &&;
    BuildStep withIdentifier(NumberedText value) const&;
    BuildStep withIdentifier(NumberedText value) &&;
    BuildStep withSubSteps(std::vector<BuildStep> value) const&;
    BuildStep withSubSteps(std::vector<BuildStep> value) &&;
    BuildStep withCompilationTimes(double end, double duration) const&;
    BuildStep withCompilationTimes(double end, double duration) &&;
    BuildStep withoutSubSteps() const;
    // New lists; warningCount and errorCount become their lengths (0 when absent).
    BuildStep withNotices(std::optional<NoticeList> errors, std::optional<NoticeList> notes,
                          std::optional<NoticeList> warnings) const&;
    BuildStep withNotices(std::optional<NoticeList> errors, std::optional<NoticeList> notes,
                          std::optional<NoticeList> warnings) &&;
    // Without a documentURL, the present notice lists become empty; either
    // way the counts are recounted from the lists.
    BuildStep withClearedNoticesIfNoDocument() const&;
    BuildStep withClearedNoticesIfNoDocument() &&;
    // Swift compilations among the direct sub-steps that have sub-steps of
    // their own are replaced by those, appended at the end.
    BuildStep withFlattenedSwiftCompilations() const&;
    BuildStep withFlattenedSwiftCompilations() &&;

    bool isCompilationStep() const;

    // The step and its steps below, depth first, in the three levels below it
    // each entry without sub-steps; the fourth level stays with its parent.
    std::vector<BuildStep> flatten() const;

    // Writes the 31 members in declaration order, leaving out the seven
    // optional ones when absent. Throws activitylog::EncodingError for a
    // non-finite number.
    void encode(Json& container) const;
};

// The steps of the Swift files that target compiled, each file once: a batch
// that was split by its per-file steps and never by itself as well, an
// aggregated compilation by its files. Sub-steps of the target fetched from a
// cache are left out. visit gets each file's step and the aggregated
// compilation that holds it, or null.
void forEachCompiledSwiftFile(const BuildStep& target,
                              const std::function<void(const BuildStep& file, const BuildStep* aggregate)>& visit);
// How many steps forEachCompiledSwiftFile visits.
std::size_t compiledSwiftFileCount(const BuildStep& target);

// The key names of the JSON form, in declaration order.
const std::vector<std::string_view>& buildStepCodingKeys();

// Turns the result text of the log's main section into a build status.
struct BuildStatusSanitizer {
    static std::string sanitize(std::string_view text);
};

}  // namespace lorvane::buildsteps
