/*
 * Implements the build-step value: "with" operations that return a changed step, flattening of a
 * tree into a list, JSON encoding, and walks over a target's Swift compilation steps. Each with
 * operation has a const& form that copies the step, subtree included, and runs the && form on the
 * copy, so each change is written once. The && form edits the step in place and moves it out. The
 * file-local helpers setNotices, clearNoticesIfNoDocument and flattenSwiftCompilations do the work
 * behind the notice and flattening operations. The loops over lists and trees call
 * memory::checkHeap once per element.
 */
#include "buildsteps/BuildStep.h"

#include "activitylog/TextArena.h"
#include "platform/MemoryLimit.h"

#include <algorithm>

namespace lorvane::buildsteps {

using activitylog::finiteNumber;

namespace {

// An absent list and an empty list both count as 0.
std::int64_t countOf(const std::optional<NoticeList>& list) { return list ? std::int64_t(list->size()) : 0; }

void setNotices(BuildStep& step, std::optional<NoticeList> errors, std::optional<NoticeList> notes,
                std::optional<NoticeList> warnings) {
    step.errors = std::move(errors);
    step.notes = std::move(notes);
    step.warnings = std::move(warnings);
    // The counts are recomputed from the lists just stored, so they match them. Notes have no
    // count.
    step.warningCount = countOf(step.warnings);
    step.errorCount = countOf(step.errors);
}

// Only the emptying depends on documentURL. The recount runs in both cases, so a step with a URL
// also gets counts that match its lists. Absent lists stay absent; only present ones are emptied.
void clearNoticesIfNoDocument(BuildStep& step) {
    if (step.documentURL.empty())
        for (auto* list : {&step.warnings, &step.errors, &step.notes})
            if (*list)
                (*list)->clear();
    step.warningCount = countOf(step.warnings);
    step.errorCount = countOf(step.errors);
}

void flattenSwiftCompilations(BuildStep& step) {
    // Only a Swift compilation that has children is replaced; a childless one stays where it is.
    const auto replaced = [](const BuildStep& sub) {
        return sub.detailStepType == DetailStepType::swiftCompilation && !sub.subSteps.empty();
    };
    std::size_t size = 0;
    for (const BuildStep& sub : step.subSteps)
        size += replaced(sub) ? sub.subSteps.size() : 1;
    // When no sub-step is replaced, the vector is left untouched and keeps its order.
    if (size == step.subSteps.size() && std::none_of(step.subSteps.begin(), step.subSteps.end(), replaced))
        return;
    // Example: [A, S(x, y), B], where S is a Swift compilation with children x and y, becomes [A,
    // B, x, y]. size is 1 + 2 + 1 = 4: kept steps first, in their order, then the children in
    // their parents' order.
    std::vector<BuildStep> kept;
    kept.reserve(size);
    // The first pass moves only steps that are not replaced, so the replaced ones are still whole
    // when the second pass moves their children out.
    for (BuildStep& sub : step.subSteps)
        if (!replaced(sub))
            kept.push_back(std::move(sub));
    for (BuildStep& sub : step.subSteps)
        if (replaced(sub))
            for (BuildStep& child : sub.subSteps)
                kept.push_back(std::move(child));
    step.subSteps = std::move(kept);
}

template <class Json>
Json noticesJson(const NoticeList& list) {
    Json array = Json::array();
    for (const NoticePtr& notice : list) {
        memory::checkHeap();
        Json object = Json::object();
        notice->encode(object);
        array.push_back(std::move(object));
    }
    return array;
}

template <class T>
Json recordsJson(const SharedList<T>& records) {
    // Same pattern as noticesJson, for records held by value in a shared list.
    Json array = Json::array();
    for (const T& record : records) {
        memory::checkHeap();
        Json object;
        record.encode(object);
        array.push_back(std::move(object));
    }
    return array;
}

}  // namespace

// The const& overload copies the whole step, subtree included, and then sets one field. The &&
// overload assigns into this step and moves it out, leaving the caller's object moved-from.
#define LORVANE_REBUILD(name, Type, field)                        \
    BuildStep BuildStep::name(Type value) const& {                \
        BuildStep step = *this;                                   \
        step.field = std::move(value);                            \
        return step;                                              \
    }                                                             \
    BuildStep BuildStep::name(Type value)&& {                     \
        field = std::move(value);                                 \
        return std::move(*this);                                  \
    }

// The single-field operations; those that set several fields or need a helper are written out
// below.
LORVANE_REBUILD(withDocumentURL, SharedText, documentURL)
LORVANE_REBUILD(withTitle, SharedText, title)
LORVANE_REBUILD(withSignature, SharedText, signature)
LORVANE_REBUILD(withIdentifier, NumberedText, identifier)
LORVANE_REBUILD(withSubSteps, std::vector<BuildStep>, subSteps)

#undef LORVANE_REBUILD

BuildStep BuildStep::withCompilationTimes(double end, double duration) const& {
    // Copy first, then the && overload does the assignment, so it is written only once.
    return BuildStep(*this).withCompilationTimes(end, duration);
}

BuildStep BuildStep::withCompilationTimes(double end, double duration) && {
    // Only the two compilation fields change; duration and the other timestamps are left as they
    // are.
    compilationEndTimestamp = end;
    compilationDuration = duration;
    return std::move(*this);
}

// Every field except subSteps is listed by hand, so the subtree is never copied. A field added to
// the struct must also be added here, or flatten and anything else built on this loses it.
BuildStep BuildStep::withoutSubSteps() const {
    // Every field but the subtree.
    BuildStep step;
    step.type = type;
    step.machineName = machineName;
    step.buildIdentifier = buildIdentifier;
    step.identifier = identifier;
    step.parentIdentifier = parentIdentifier;
    step.domain = domain;
    step.title = title;
    step.signature = signature;
    step.startDate = startDate;
    step.endDate = endDate;
    step.startTimestamp = startTimestamp;
    step.endTimestamp = endTimestamp;
    step.duration = duration;
    step.detailStepType = detailStepType;
    step.buildStatus = buildStatus;
    step.schema = schema;
    step.warningCount = warningCount;
    step.errorCount = errorCount;
    step.architecture = architecture;
    step.documentURL = documentURL;
    step.warnings = warnings;
    step.errors = errors;
    step.notes = notes;
    step.swiftFunctionTimes = swiftFunctionTimes;
    step.swiftTypeCheckTimes = swiftTypeCheckTimes;
    step.fetchedFromCache = fetchedFromCache;
    step.compilationEndTimestamp = compilationEndTimestamp;
    step.compilationDuration = compilationDuration;
    step.clangTimeTraceFile = clangTimeTraceFile;
    step.linkerStatistics = linkerStatistics;
    return step;
}

BuildStep BuildStep::withNotices(std::optional<NoticeList> errors, std::optional<NoticeList> notes,
                                 std::optional<NoticeList> warnings) const& {
    // The parameter order is errors, notes, warnings, which differs from the field order warnings,
    // errors, notes; callers must pass the lists in parameter order.
    return BuildStep(*this).withNotices(std::move(errors), std::move(notes), std::move(warnings));
}

BuildStep BuildStep::withNotices(std::optional<NoticeList> errors, std::optional<NoticeList> notes,
                                 std::optional<NoticeList> warnings) && {
    setNotices(*this, std::move(errors), std::move(notes), std::move(warnings));
    return std::move(*this);
}

BuildStep BuildStep::withClearedNoticesIfNoDocument() const& {
    // Copy, then clear on the copy; the original keeps its lists.
    return BuildStep(*this).withClearedNoticesIfNoDocument();
}

BuildStep BuildStep::withClearedNoticesIfNoDocument() && {
    clearNoticesIfNoDocument(*this);
    return std::move(*this);
}

BuildStep BuildStep::withFlattenedSwiftCompilations() const& {
    // Only direct sub-steps are flattened; deeper levels are moved along unchanged.
    return BuildStep(*this).withFlattenedSwiftCompilations();
}

BuildStep BuildStep::withFlattenedSwiftCompilations() && {
    flattenSwiftCompilations(*this);
    return std::move(*this);
}

bool BuildStep::isCompilationStep() const {
    // Five detail types count as compilations; every other type, none included, does not.
    switch (detailStepType) {
    case DetailStepType::cCompilation:
    case DetailStepType::swiftCompilation:
    case DetailStepType::compileStoryboard:
    case DetailStepType::compileAssetsCatalog:
    case DetailStepType::swiftAggregatedCompilation:
        return true;
    default:
        return false;
    }
}

// The root and the next two levels are added without sub-steps, and each step below those is added
// whole, its subtree included. Example: R → T → D → C → X gives [R, T, D, C], where R, T and D are
// stripped and C still holds X. Each entry comes before its descendants.
std::vector<BuildStep> BuildStep::flatten() const {
    std::vector<BuildStep> list;
    const auto add = [&](BuildStep step) {
        memory::checkHeap();
        list.push_back(std::move(step));
    };
    add(withoutSubSteps());
    for (const BuildStep& sub : subSteps) {
        add(sub.withoutSubSteps());
        for (const BuildStep& detail : sub.subSteps) {
            add(detail.withoutSubSteps());
            for (const BuildStep& deeper : detail.subSteps)
                add(deeper);
        }
    }
    return list;
}

void BuildStep::encode(Json& container) const {
    memory::checkHeap();
    // The caller's Json is replaced by a fresh object first, so anything it held before is
    // dropped.
    container = Json::object();
    container["type"] = std::string(rawValue(type));
    container["machineName"] = machineName.str();
    container["buildIdentifier"] = buildIdentifier.str();
    container["identifier"] = identifier.str();
    container["parentIdentifier"] = parentIdentifier.str();
    container["domain"] = domain.str();
    container["title"] = title.str();
    container["signature"] = signature.str();
    container["startDate"] = startDate.str();
    container["endDate"] = endDate.str();
    container["startTimestamp"] = finiteNumber(startTimestamp, "startTimestamp");
    container["endTimestamp"] = finiteNumber(endTimestamp, "endTimestamp");
    container["duration"] = finiteNumber(duration, "duration");
    container["detailStepType"] = std::string(rawValue(detailStepType));
    container["buildStatus"] = buildStatus.str();
    container["schema"] = schema.str();
    // Sub-steps are encoded recursively, so the JSON nesting follows the tree. The key is always
    // written, as [] when there are no sub-steps.
    Json children = Json::array();
    for (const BuildStep& sub : subSteps) {
        Json child;
        sub.encode(child);
        children.push_back(std::move(child));
    }
    container["subSteps"] = std::move(children);
    container["warningCount"] = warningCount;
    container["errorCount"] = errorCount;
    container["architecture"] = architecture.str();
    container["documentURL"] = documentURL.str();
    // Optional members are left out when absent but written as [] when present and empty, so a
    // reader can tell the two cases apart.
    if (warnings)
        container["warnings"] = noticesJson<Json>(*warnings);
    if (errors)
        container["errors"] = noticesJson<Json>(*errors);
    if (notes)
        container["notes"] = noticesJson<Json>(*notes);
    if (swiftFunctionTimes)
        container["swiftFunctionTimes"] = recordsJson(*swiftFunctionTimes);
    if (swiftTypeCheckTimes)
        container["swiftTypeCheckTimes"] = recordsJson(*swiftTypeCheckTimes);
    container["fetchedFromCache"] = fetchedFromCache;
    container["compilationEndTimestamp"] = finiteNumber(compilationEndTimestamp, "compilationEndTimestamp");
    container["compilationDuration"] = finiteNumber(compilationDuration, "compilationDuration");
    if (clangTimeTraceFile)
        container["clangTimeTraceFile"] = clangTimeTraceFile->str();
    if (linkerStatistics) {
        Json statistics;
        linkerStatistics->encode(statistics);
        container["linkerStatistics"] = std::move(statistics);
    }
}

namespace {

// A Swift compilation that was split holds its per-file steps: they stand
// for it.
void visitSwiftFile(const BuildStep& step, const BuildStep* aggregate,
                    const std::function<void(const BuildStep&, const BuildStep*)>& visit) {
    // A step with any Swift compilation child is not visited itself; each such child is walked
    // recursively and other children are ignored. A batch B with Swift children f1 and f2 visits
    // f1 and f2, never B; a step without such children visits itself.
    bool split = false;
    for (const BuildStep& sub : step.subSteps)
        if (sub.detailStepType == DetailStepType::swiftCompilation) {
            split = true;
            visitSwiftFile(sub, aggregate, visit);
        }
    if (!split)
        visit(step, aggregate);
}

}  // namespace

void forEachCompiledSwiftFile(const BuildStep& target,
                              const std::function<void(const BuildStep& file, const BuildStep* aggregate)>& visit) {
    for (const BuildStep& step : target.subSteps) {
        // Only the target's direct sub-steps are checked for fetchedFromCache; deeper steps are
        // not filtered by it.
        if (step.fetchedFromCache)
            continue;
        if (step.detailStepType == DetailStepType::swiftAggregatedCompilation) {
            // Inside an aggregate, only Swift compilation children are walked, and each carries
            // the aggregate as its second argument.
            for (const BuildStep& file : step.subSteps)
                if (file.detailStepType == DetailStepType::swiftCompilation)
                    visitSwiftFile(file, &step, visit);
        } else if (step.detailStepType == DetailStepType::swiftCompilation) {
            visitSwiftFile(step, nullptr, visit);
        }
    }
}

std::size_t compiledSwiftFileCount(const BuildStep& target) {
    std::size_t count = 0;
    // Counts through the same walk, so it always agrees with forEachCompiledSwiftFile.
    forEachCompiledSwiftFile(target, [&](const BuildStep&, const BuildStep*) { ++count; });
    return count;
}

const std::vector<std::string_view>& buildStepCodingKeys() {
    // 31 names, in the order encode writes them and the struct declares them; a change to either
    // must be matched here.
    static const std::vector<std::string_view> keys = {
        "type",          "machineName",     "buildIdentifier",     "identifier",          "parentIdentifier",
        "domain",        "title",           "signature",           "startDate",           "endDate",
        "startTimestamp", "endTimestamp",   "duration",            "detailStepType",      "buildStatus",
        "schema",        "subSteps",        "warningCount",        "errorCount",          "architecture",
        "documentURL",   "warnings",        "errors",              "notes",               "swiftFunctionTimes",
        "swiftTypeCheckTimes", "fetchedFromCache", "compilationEndTimestamp", "compilationDuration",
        "clangTimeTraceFile", "linkerStatistics",
    };
    return keys;
}

std::string BuildStatusSanitizer::sanitize(std::string_view text) {
    // "Build" is removed before "Clean", and the result is then trimmed of surrounding whitespace.
    const std::string withoutBuild = activitylog::replacingOccurrences(text, "Build", "");
    const std::string withoutClean = activitylog::replacingOccurrences(withoutBuild, "Clean", "");
    return std::string(activitylog::trimmedWhitespace(withoutClean));
}

}  // namespace lorvane::buildsteps
