/*
 * Reshapes parsed activity-log sections into build steps. It reads a command's target from its
 * detail text and groups a build's commands under one made-up section per target. It also splits a
 * Swift batch compile into one step per source file, hands the batch's notices to those steps, and
 * copies a section with new messages. groupedByTarget rewrites the main section's subsections in
 * place and returns that same section. splitSwiftBatch gives nullopt for a single-file compile,
 * and otherwise builds per-file steps and passes them through distributeBatchNotices. Pattern
 * searches and texts use the caller's PatternLimit and TextPool when given, or ones of their own
 * for the call.
 */
#include "buildsteps/SectionRules.h"

#include "buildsteps/CommandScans.h"

#include "platform/InParallel.h"
#include "platform/Text.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace lorvane::buildsteps::sections {

using namespace activitylog;

namespace {

// Commands named with this target are kept directly under the main section, like commands with no
// target.
constexpr std::string_view kMainTarget = "$MainTarget";
// Only the first 15 subsections decide whether grouping happens. If none of them names a target,
// later ones that do are left ungrouped.
constexpr std::size_t kProbeCount = 15;

}  // namespace

std::optional<std::string_view> targetName(const IDEActivityLogSection& section) {
    constexpr std::string_view targetMarker = "in target '";
    constexpr std::string_view projectMarker = "' from project '";
    // The name is the text between the first "in target '" and the first "' from project '". For
    // "… (in target 'App' from project 'Demo')" it is "App", a view into the section's own detail
    // text.
    const std::string_view text = section.commandDetailDesc();
    const std::size_t target = text::find(text, targetMarker);
    if (target == std::string_view::npos)
        return std::nullopt;
    const std::size_t project = text::find(text, projectMarker);
    if (project == std::string_view::npos)
        return std::nullopt;
    const std::size_t nameStart = target + targetMarker.size();
    // Only the first project marker is looked at. If it comes before the name's start, no name is
    // given, even when a later marker exists.
    if (project < nameStart)
        return std::nullopt;  // the markers overlap: no name
    return text.substr(nameStart, project - nameStart);
}

// The new section takes its times, flags and domain from the target's first command.
// groupedByTarget later moves the stop time and the cache flag as more commands join.
SectionPtr makeTargetSection(std::string_view name, const IDEActivityLogSection& first) {
    const std::string title = "Build target " + std::string(name);
    return std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
        .sectionType = 2,
        .domainType = first.domainType(),
        .title = title,
        .signature = name,
        .timeStartedRecording = first.timeStartedRecording(),
        .timeStoppedRecording = first.timeStoppedRecording(),
        .wasCancelled = first.wasCancelled(),
        .isQuiet = first.isQuiet(),
        .wasFetchedFromCache = first.wasFetchedFromCache(),
        .location = std::make_shared<DVTDocumentLocation>(DVTDocumentLocation::Fields{}),
    });
}

const SectionPtr& groupedByTarget(const SectionPtr& main) {
    std::vector<SectionPtr>& subSections = main->subSections();
    const std::size_t probe = std::min(subSections.size(), kProbeCount);
    if (std::none_of(subSections.begin(), subSections.begin() + std::ptrdiff_t(probe),
                     [](const SectionPtr& s) { return s && targetName(*s); }))
        return main;

    // The names are read on several threads: each is a search through a
    // command that may be long.
    constexpr std::size_t kPiece = 512;
    std::vector<std::optional<std::string_view>> names(subSections.size());
    // Work is split into pieces of 512 subsections. For 1,300 subsections there are 3 pieces:
    // 0–511, 512–1023 and 1024–1299. Each piece writes only its own slots of names, so no two
    // threads write the same slot.
    inParallel((subSections.size() + kPiece - 1) / kPiece, [&](std::size_t piece) {
        for (std::size_t i = piece * kPiece; i < std::min(subSections.size(), (piece + 1) * kPiece); ++i)
            if (subSections[i])
                names[i] = targetName(*subSections[i]);
    });

    // Target sections in order of first appearance, so that equal start
    // times keep a fixed order.
    std::vector<SectionPtr> commandsWithoutTarget;
    std::vector<SectionPtr> targets;
    std::unordered_map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < subSections.size(); ++i) {
        SectionPtr& section = subSections[i];
        // Null subsections are moved nowhere, so they are dropped from the rebuilt list.
        if (!section)
            continue;
        const std::optional<std::string_view> name = names[i];
        if (!name || *name == kMainTarget) {
            commandsWithoutTarget.push_back(std::move(section));
            continue;
        }
        // A repeated name finds its existing index. A new name gets the next index, which is also
        // where its section is pushed just below.
        auto [place, isNew] = byName.emplace(std::string(*name), targets.size());
        if (isNew) {
            targets.push_back(makeTargetSection(*name, *section));
        } else {
            IDEActivityLogSection& target = *targets[place->second];
            // The stop time becomes that of the latest command in list order, not the largest
            // seen. The target counts as fetched from cache only while every one of its commands
            // was.
            target.setTimeStoppedRecording(section->timeStoppedRecording());
            target.setWasFetchedFromCache(target.wasFetchedFromCache() && section->wasFetchedFromCache());
        }
        // The moved-from slots of main's list stay null until setSubSections replaces the list.
        targets[place->second]->subSections().push_back(std::move(section));
    }

    std::vector<SectionPtr> grouped = std::move(commandsWithoutTarget);
    grouped.insert(grouped.end(), std::make_move_iterator(targets.begin()), std::make_move_iterator(targets.end()));
    // The stable sort keeps ties in build order: commands without a target first, then targets in
    // order of first appearance.
    std::stable_sort(grouped.begin(), grouped.end(), [](const SectionPtr& a, const SectionPtr& b) {
        return a->timeStartedRecording() < b->timeStartedRecording();
    });
    main->setSubSections(std::move(grouped));
    return main;
}

std::optional<std::vector<BuildStep>> splitSwiftBatch(const IDEActivityLogSection& section, const BuildStep& step,
                                                      std::string_view fallback, std::int64_t& counter,
                                                      PatternLimit* limit, TextPool* texts) {
    // Compiled once per process. A pattern that fails to compile is nullopt, and the single-file
    // check is then skipped.
    static const std::optional<Regex> singleFile = compilePattern(R"(^CompileSwift\s\w+\s\w+\s.+\.swift\s)");
    // A path counts only as a whole argument: "module.swift" inside
    // "-emit-module-path /d/module.swiftmodule" names no source file.
    static const std::optional<Regex> filePattern = compilePattern(R"(\s([^\s]+\.swift)(?=\s|$))");
    PatternLimit ownLimit;
    PatternLimit& patterns = limit ? *limit : ownLimit;

    // The single-file pattern is anchored at "CompileSwift", and every file
    // match holds ".swift": texts without them need no search. ASCII texts
    // are scanned as bytes; the paths are then pieces of the text itself.
    const std::string_view detail = section.commandDetailDesc();
    // ASCII text is scanned as bytes, and other text is searched with the UTF-16 pattern. A
    // single-file compile has nothing to split and gives nullopt.
    if (singleFile && detail.starts_with("CompileSwift")) {
        if (text::isAscii(detail) ? scans::compilesOneSwiftFile(detail)
                                  : bool(patterns.firstMatch(*singleFile, text::toUtf16(detail))))
            return std::nullopt;
    }
    if (!filePattern)
        return std::nullopt;

    // This holds the converted paths of non-ASCII text, and the returned views point into it. It
    // must outlive paths, and each call clears it, so only the last call's views stay valid.
    std::vector<std::string> converted;
    const auto filesIn = [&](std::string_view text) {
        std::vector<std::string_view> paths;
        if (text.find(".swift") == std::string_view::npos)
            return paths;
        if (text::isAscii(text))
            return scans::swiftFileArguments(text);
        const std::u16string source = text::toUtf16(text);
        const std::vector<RegexMatch> matches = patterns.allMatches(*filePattern, source);
        converted.clear();
        converted.reserve(matches.size());
        for (const RegexMatch& match : matches)
            converted.push_back(substringUtf16(source, match.group(1)));
        paths.assign(converted.begin(), converted.end());
        return paths;
    };
    // The fallback text is searched only when the detail names no Swift file.
    std::vector<std::string_view> paths = filesIn(detail);
    if (paths.empty())
        paths = filesIn(fallback);
    // No paths gives an empty list, not nullopt: the section is still treated as a batch.
    if (paths.empty())
        return distributeBatchNotices(step, {});

    // Each file's step is the batch's with its own texts; its notices are
    // handed out below, so the batch's lists need not be copied.
    BuildStep batch = step.withoutSubSteps();
    batch.warnings.reset();
    batch.errors.reset();
    batch.notes.reset();
    batch.subSteps = step.subSteps;
    TextPool ownTexts;
    TextPool& pool = texts ? *texts : ownTexts;
    std::vector<BuildStep> perFile;
    perFile.reserve(paths.size());
    for (const std::string_view path : paths) {
        // Such paths are skipped without using a counter number.
        if (path.find("com.apple.xcode.tools.swift") != std::string_view::npos)
            continue;
        // The counter is shared across calls, so numbering continues. From 4, two files get 5 and
        // 6.
        ++counter;
        BuildStep& file = perFile.emplace_back(batch);
        file.identifier = NumberedText(step.buildIdentifier, counter);
        file.documentURL = pool.text({"file://", path});
        file.title = pool.text({"Compile ", path});
        file.signature = pool.text({step.signature, " ", path});
    }
    return distributeBatchNotices(step, std::move(perFile));
}

namespace {

// The notices of list that name documentURL, in order.
std::optional<NoticeList> noticesOfFile(const std::optional<NoticeList>& list, std::string_view documentURL) {
    // An absent list stays absent rather than becoming an empty one.
    if (!list)
        return std::nullopt;
    const auto ofFile = [&](const NoticePtr& notice) { return notice->documentURL() == documentURL; };
    NoticeList result;
    // Counting first lets the result be reserved at its exact size, at the cost of a second pass.
    result.reserve(std::size_t(std::count_if(list->begin(), list->end(), ofFile)));
    std::copy_if(list->begin(), list->end(), std::back_inserter(result), ofFile);
    return result;
}

// Keeps a notice once per value: a short scan over the kept ones while they
// are few, a hash set of them beyond.
class FirstOfEqual {
public:
    // The class holds a reference to the list being built and never adds to it itself. The caller
    // pushes a notice only when isNew returns true.
    explicit FirstOfEqual(const NoticeList& kept) : m_kept(kept) {}

    bool isNew(const NoticePtr& notice) {
        if (m_set)
            return m_set->insert(notice).second;
        // Below the limit, values are compared one by one against the kept notices.
        if (std::any_of(m_kept.begin(), m_kept.end(), [&](const NoticePtr& kept) { return *kept == *notice; }))
            return false;
        // When 16 notices are already kept, the set is built from them plus this one, and from
        // then on it answers alone. The 17th distinct notice is the first to go into a set.
        if (m_kept.size() >= kScanLimit)
            m_set.emplace(m_kept.begin(), m_kept.end()).insert(notice);
        return true;
    }

private:
    static constexpr std::size_t kScanLimit = 16;
    using NoticeSet = std::unordered_set<NoticePtr, NoticeValueHash, NoticeValueEqual>;
    const NoticeList& m_kept;
    std::optional<NoticeSet> m_set;
};

// The first step's list: the batch's notices of its own file or of no step's
// file, each once, in the batch's order. A notice equal to one of a step's
// file names that file too, so the files alone tell what is claimed.
NoticeList withUnclaimed(const std::optional<NoticeList>& batch, const std::vector<BuildStep>& perFile) {
    NoticeList result;
    if (!batch)
        return result;
    // perFile must not be empty; distributeBatchNotices only calls this after checking that.
    const std::string_view own = perFile.front().documentURL;
    const auto claimedByAnother = [&](std::string_view url) {
        // A URL equal to the first step's own file is never counted as claimed, even when a later
        // step names the same file.
        return url != own && std::any_of(perFile.begin() + 1, perFile.end(),
                                         [&](const BuildStep& file) { return file.documentURL == url; });
    };
    FirstOfEqual kept(result);
    for (const NoticePtr& notice : *batch)
        if (!claimedByAnother(notice->documentURL()) && kept.isNew(notice))
            result.push_back(notice);
    return result;
}

}  // namespace

std::vector<BuildStep> distributeBatchNotices(const BuildStep& batch, std::vector<BuildStep> perFile) {
    // Every step first gets the batch notices whose URL matches its file exactly, duplicates
    // included.
    for (BuildStep& file : perFile) {
        auto notes = noticesOfFile(batch.notes, file.documentURL);
        auto warnings = noticesOfFile(batch.warnings, file.documentURL);
        auto errors = noticesOfFile(batch.errors, file.documentURL);
        file = std::move(file).withNotices(std::move(errors), std::move(notes), std::move(warnings));
    }
    // With no steps, the batch's notices go nowhere.
    if (perFile.empty())
        return perFile;
    NoticeList warnings = withUnclaimed(batch.warnings, perFile);
    NoticeList errors = withUnclaimed(batch.errors, perFile);
    NoticeList notes = withUnclaimed(batch.notes, perFile);
    // The first step's lists are replaced with its own file's notices plus the unclaimed ones,
    // each kept once, in place of what the loop gave it.
    BuildStep& first = perFile.front();
    first = std::move(first).withNotices(std::move(errors), std::move(notes), std::move(warnings));
    return perFile;
}

// Every field is copied except messages, which are replaced wholesale. The copied list of
// subsections shares the same section objects as the original.
SectionPtr withMessages(const SectionPtr& section, std::vector<std::shared_ptr<IDEActivityLogMessage>> messages) {
    const IDEActivityLogSection& s = *section;
    // The copy's texts point into the original, which the storage keeps alive.
    return std::make_shared<IDEActivityLogSection>(
        IDEActivityLogSection::Fields{
            .sectionType = s.sectionType(),
            .domainType = s.domainType(),
            .title = s.title(),
            .signature = s.signature(),
            .timeStartedRecording = s.timeStartedRecording(),
            .timeStoppedRecording = s.timeStoppedRecording(),
            .subSections = s.subSections(),
            .text = s.text(),
            .messages = std::move(messages),
            .wasCancelled = s.wasCancelled(),
            .isQuiet = s.isQuiet(),
            .wasFetchedFromCache = s.wasFetchedFromCache(),
            .subtitle = s.subtitle(),
            .location = s.location(),
            .commandDetailDesc = s.commandDetailDesc(),
            .uniqueIdentifier = s.uniqueIdentifier(),
            .localizedResultString = s.localizedResultString(),
            .xcbuildSignature = s.xcbuildSignature(),
            .unknown = s.unknown(),
        },
        TextStorage(section));
}

}  // namespace lorvane::buildsteps::sections
