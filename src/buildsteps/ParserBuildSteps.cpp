/*
 * Builds a BuildStep tree from an activity log: the main step, its target steps, and detail steps
 * below those, made depth first by makeStep and makeSubSteps. Each step gets categorized notices,
 * whose counts add into per-build and per-target totals, along with timing, formatted dates,
 * architecture and data for its kind. prepareKinds works out detail kinds in parallel beforehand,
 * in the same order makeStep visits sections, and makeStep takes them by index. Swift compile
 * commands gathered during the walk are parsed once at the end, and their times are attached. When
 * the parse holds the only reference to the log, messages and sub-sections are released once their
 * steps are made.
 */
#include "buildsteps/ParserBuildSteps.h"

#include "activitylog/TextArena.h"
#include "buildsteps/CommandScans.h"
#include "buildsteps/SectionRules.h"
#include "platform/InParallel.h"
#include "platform/Log.h"
#include "platform/MemoryLimit.h"
#include "platform/Text.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <typeinfo>

namespace lorvane::buildsteps {

using namespace activitylog;

namespace {

constexpr double kReferenceDateOffset = 978307200;   // 2001-01-01 in seconds since 1970
// timestamps gives a zero duration to any section that stops at or after this point.
constexpr double kNoDurationFrom = 63113904000.0;      // about 2000 years after the reference date

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ParserBuildSteps");
    return instance;
}

// Indexed by the slot given to pattern(), which compiles each entry on first use.
constexpr std::array<const char*, 4> kPatterns = {
    "scheme (.*)",
    "BUILD( AGGREGATE)? TARGET (.*?) OF PROJECT",
    R"(normal (\w+) objective-c)",
    R"(^CompileSwift normal (\w*) )",
};

// Whether everything of the messages that notices take (their texts, their
// locations', their sub-messages') lives in the section's storage, which the
// notices hold: then the message objects themselves may go.
bool textsInSectionStorage(const IDEActivityLogSection& section,
                           const std::vector<std::shared_ptr<IDEActivityLogMessage>>& messages) {
    const TextStorage& storage = section.textStorage();
    // Without section storage nothing can be released.
    if (!storage)
        return false;
    for (const auto& message : messages) {
        if (!message)
            continue;
        const IDEActivityLogMessage& object = *message;
        // Only plain message objects qualify; any other dynamic type fails, since fields beyond
        // these are not checked.
        if (typeid(object) != typeid(IDEActivityLogMessage) || message->textStorage() != storage)
            return false;
        // A location without storage may only have no text.
        if (const DVTDocumentLocation* location = message->location().get()) {
            if (typeid(*location) != typeid(DVTDocumentLocation) && typeid(*location) != typeid(DVTTextDocumentLocation))
                return false;
            // A location is allowed if it shares the section's storage, or if it has no storage
            // and an empty URL.
            if (location->textStorage() != storage &&
                (location->textStorage() || !location->documentURLString().empty()))
                return false;
        }
        // Sub-messages follow the same rule, recursively.
        if (!textsInSectionStorage(section, message->subMessages()))
            return false;
    }
    return true;
}

// categorizeNotices counts every type that is neither a warning here nor a note as an error.
bool isWarning(NoticeType type) {
    switch (type) {
    case NoticeType::swiftWarning:
    case NoticeType::clangWarning:
    case NoticeType::projectWarning:
    case NoticeType::analyzerWarning:
    case NoticeType::interfaceBuilderWarning:
    case NoticeType::deprecatedWarning:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The formatter prints whole milliseconds, so every instant of one second
// prints the same text but for the three digits of its milliseconds, and in
// the zone UTC, which has no offset changes, every instant of one minute the
// same but for the digits of its seconds and milliseconds. Each such span is
// formatted once and its texts are made from that one. A step's start and end
// usually fall in two spans, and the next step's in the same ones: the two
// spans used last are kept.
struct ParserBuildSteps::DateFormatter {
    struct Span {
        // NaN never compares equal, so a fresh span always gets formatted on first use.
        double start = std::nan("");
        std::string text;
        std::size_t secondsAt = std::string::npos;  // where the digits stand in text
        std::size_t millisecondsAt = std::string::npos;
    };
    std::unique_ptr<icu::SimpleDateFormat> formatter;
    // Becomes 60000 when the formatter works in UTC.
    double spanLength = 1000;  // milliseconds
    std::array<Span, 2> spans;
    std::size_t lastUsed = 0;
    std::string formatted;  // the last text made

    std::string formatWithIcu(double milliseconds) const {
        icu::UnicodeString text;
        formatter->format(milliseconds, text);
        std::string utf8;
        text.toUTF8String(utf8);
        return utf8;
    }

    const Span& spanText(double start) {
        // The span used last is checked first. Otherwise the other span is reused if it matches,
        // or is reformatted, replacing the older span.
        if (spans[lastUsed].start == start)
            return spans[lastUsed];
        lastUsed = 1 - lastUsed;
        Span& span = spans[lastUsed];
        if (span.start != start) {
            span.start = start;
            span.text = formatWithIcu(start);
            // The span's own text has ":00.000000" (a minute) or ".000000"
            // (a second) before the zone.
            span.secondsAt = span.millisecondsAt = std::string::npos;
            if (spanLength == 1000) {
                const std::size_t dot = span.text.rfind(".000000");
                if (dot != std::string::npos)
                    span.millisecondsAt = dot + 1;
            } else {
                const std::size_t colon = span.text.rfind(":00.000000");
                if (colon != std::string::npos) {
                    // After ":00.000000" the seconds are the two digits after the colon, and the
                    // milliseconds start after the dot, four characters past the colon.
                    span.secondsAt = colon + 1;
                    span.millisecondsAt = colon + 4;
                }
            }
        }
        return span;
    }

    // Valid until the next call.
    std::string_view format(double milliseconds) {
        // Example with one-minute spans: 125432.7 ms gives start 120000 and within 5432, so the
        // seconds become "05" and the milliseconds "432".
        const double start = std::floor(milliseconds / spanLength) * spanLength;
        const double within = std::floor(milliseconds) - start;
        // NaN and very large values fail this test and are formatted by ICU directly.
        if (!(std::fabs(start) < 1e15) || within < 0 || within >= spanLength)
            return formatted = formatWithIcu(milliseconds);
        const Span& span = spanText(start);
        // A span text without the expected zeros cannot be patched, so each instant in it is
        // formatted directly.
        if (span.millisecondsAt == std::string::npos)
            return formatted = formatWithIcu(milliseconds);
        formatted.assign(span.text);
        const int digits = int(within);
        if (span.secondsAt != std::string::npos) {
            const int second = digits / 1000;
            formatted[span.secondsAt] = char('0' + second / 10);
            formatted[span.secondsAt + 1] = char('0' + second % 10);
        }
        const int millisecond = digits % 1000;
        formatted[span.millisecondsAt] = char('0' + millisecond / 100);
        formatted[span.millisecondsAt + 1] = char('0' + millisecond / 10 % 10);
        formatted[span.millisecondsAt + 2] = char('0' + millisecond % 10);
        return formatted;
    }
};

ParserBuildSteps::ParserBuildSteps(Options options, const MachineNameReader* reader)
    : m_patternLimit(options.patternTimeLimit),
      m_clangCompilerParser(&m_patternLimit),
      m_omitWarningsDetails(options.omitWarningsDetails),
      m_omitNotesDetails(options.omitNotesDetails),
      m_truncLargeIssues(options.truncLargeIssues) {
    // An explicit machine name wins. Otherwise the given reader, or the host reader, is asked,
    // with "unknown" as the fallback.
    if (options.machineName) {
        m_machineName = SharedText(std::move(*options.machineName));
    } else {
        const HostMachineNameReader host;
        m_machineName =
            SharedText((reader ? *reader : static_cast<const MachineNameReader&>(host)).machineName().value_or("unknown"));
    }
}

ParserBuildSteps::~ParserBuildSteps() = default;

BuildStep ParserBuildSteps::parse(const IDEActivityLog& log) {
    std::shared_ptr<IDEActivityLogSection> main = log.mainSection();
    // A log without a main section gets an empty one, so the walk below always has a root.
    if (!main)
        main = std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{});
    // A fresh pool for each parse, holding the texts of that parse's steps.
    m_texts = TextPool();
    // The build identifier is the machine name, "_", and the main section's unique identifier.
    m_buildIdentifier = m_texts.text({m_machineName.view(), "_", main->uniqueIdentifier()});
    m_buildStatus = m_texts.text(BuildStatusSanitizer::sanitize(main->localizedResultString()));
    sections::groupedByTarget(main);
    // Runs after the regrouping, so the kinds it gathers follow the tree makeStep walks.
    prepareKinds(*main);
    BuildStep step = makeStep(main, BuildStepType::main, nullptr, nullptr);
    m_kinds = {};
    // The main step reports the totals of every step in the build, not only its own notices.
    step.warningCount = m_totalWarnings;
    step.errorCount = m_totalErrors;
    // Comes after the whole tree is built, since compile commands are gathered during makeStep.
    step = attachSwiftTimes(std::move(step));
    for (const std::string& pattern : m_patternLimit.patternsPastLimit())
        logger().error("The pattern \"" + pattern + "\" ran past its time limit on a text of the log and found nothing there");
    return step;
}

BuildStep ParserBuildSteps::parse(std::shared_ptr<IDEActivityLog> log) {
    // Resets the release flag on every exit, including exceptions.
    struct Releasing {
        bool& flag;
        ~Releasing() { flag = false; }
    } releasing{m_releaseMessages};
    // A use count of 1 means this call holds the only reference, so message objects may be freed
    // while parsing.
    m_releaseMessages = log.use_count() == 1;
    return parse(*log);
}

ParserBuildSteps::CategorizedNotices
ParserBuildSteps::categorizeNotices(const std::shared_ptr<IDEActivityLogSection>& section, DetailStepType kind) {
    CategorizedNotices sorted;
    NoticeList notices = Notice::parseFromLogSection(section, kind, m_truncLargeIssues, &m_patternLimit);
    std::size_t warnings = 0;
    std::size_t notes = 0;
    for (const NoticePtr& notice : notices) {
        warnings += isWarning(notice->type());
        notes += notice->type() == NoticeType::note;
    }
    // Whatever is neither a warning nor a note is counted as an error.
    const std::size_t errors = notices.size() - warnings - notes;
    // Most sections have notices of one kind only: their list is taken whole.
    if (warnings == notices.size()) {
        sorted.warnings = std::move(notices);
        return sorted;
    }
    if (errors == notices.size()) {
        sorted.errors = std::move(notices);
        return sorted;
    }
    sorted.warnings.reserve(warnings);
    sorted.notes.reserve(notes);
    sorted.errors.reserve(errors);
    for (NoticePtr& notice : notices) {
        if (isWarning(notice->type()))
            sorted.warnings.push_back(std::move(notice));
        else if (notice->type() == NoticeType::note)
            sorted.notes.push_back(std::move(notice));
        else
            sorted.errors.push_back(std::move(notice));
    }
    return sorted;
}

BuildStep ParserBuildSteps::makeStep(const std::shared_ptr<IDEActivityLogSection>& sectionPtr, BuildStepType type,
                                     const BuildStep* parent, const IDEActivityLogSection* parentSection) {
    const IDEActivityLogSection& section = *sectionPtr;
    memory::checkHeap();
    // Counts steps in visiting order; each step's identifier is built from this number.
    ++m_currentIndex;
    DetailStepType kind = DetailStepType::none;
    if (type == BuildStepType::detail) {
        // The precomputed kind is used only if the next entry is this very section; otherwise it
        // is computed now.
        const bool prepared = m_nextKind < m_kinds.size() && m_kinds[m_nextKind].first == &section;
        kind = prepared ? m_kinds[m_nextKind++].second : detailStepTypeFromSignature(section.signature());
    }

    // Texts of the log are shared with it, not copied.
    const TextStorage& storage = section.textStorage();
    BuildStep step;
    if (type == BuildStepType::main) {
        // The scheme is read from the main title, and every other step inherits it from its
        // parent.
        step.schema = m_texts.text(scheme(section.title()));
    } else if (parent) {
        step.parentIdentifier = parent->identifier;
        step.schema = parent->schema;
    }
    if (type == BuildStepType::target) {
        // The target's counters restart before its sub-steps add to them.
        m_targetErrors = 0;
        m_targetWarnings = 0;
    }

    CategorizedNotices notices = categorizeNotices(sectionPtr, kind);
    // Messages are released only after notices are made, and only when all their texts lie in
    // storage the notices keep.
    if (m_releaseMessages && textsInSectionStorage(section, section.messages()))
        sectionPtr->releaseMessages();
    step.errorCount = std::int64_t(notices.errors.size());
    step.warningCount = std::int64_t(notices.warnings.size());
    // Counts are added before details may be omitted, so omitted notices are still counted.
    m_totalErrors += step.errorCount;
    m_targetErrors += step.errorCount;
    m_totalWarnings += step.warningCount;
    m_targetWarnings += step.warningCount;

    step.type = type;
    step.machineName = m_machineName;
    step.buildIdentifier = m_buildIdentifier;
    step.identifier = NumberedText(m_buildIdentifier, m_currentIndex);
    step.domain = SharedText(storage, section.domainType());
    step.title = type == BuildStepType::target ? m_texts.text(targetTitle(section.title()))
                                               : SharedText(storage, section.title());
    step.signature = SharedText(storage, section.signature());
    timestamps(section, step.startTimestamp, step.endTimestamp, step.duration);
    step.startDate = m_texts.text(formatDateView(section.timeStartedRecording()));
    step.endDate = m_texts.text(formatDateView(section.timeStoppedRecording()));
    step.detailStepType = kind;
    step.buildStatus = m_buildStatus;
    step.architecture = m_texts.text(parseArchitecture(section, kind));
    if (const auto& location = section.location())
        step.documentURL = SharedText(location, location->documentURLString());
    step.warnings = m_omitWarningsDetails ? NoticeList() : std::move(notices.warnings);
    step.errors = std::move(notices.errors);
    step.notes = m_omitNotesDetails ? NoticeList() : std::move(notices.notes);
    // A step whose parent was fetched from cache counts as fetched too.
    step.fetchedFromCache = section.wasFetchedFromCache() || (parent && parent->fetchedFromCache);

    step.subSteps = makeSubSteps(section.subSections(), type, step, section);
    // Sections that notices hold stay with them; the others go with their steps made.
    if (m_releaseMessages)
        sectionPtr->setSubSections({});

    if (type == BuildStepType::target) {
        // A target reports its own notices plus those of every step below it.
        step.warningCount = m_targetWarnings;
        step.errorCount = m_targetErrors;
    } else if (type == BuildStepType::detail && !step.subSteps.empty()) {
        step = std::move(step).withFlattenedSwiftCompilations();
    }

    if (kind == DetailStepType::swiftCompilation) {
        // Only compilations that actually ran give commands whose times can be parsed later.
        if (!step.fetchedFromCache)
            m_swiftCompilerParser.addCompilerCommand(sectionPtr);
        // The parent's command description is the fallback when the batch lacks one.
        const std::string_view fallback = parentSection ? parentSection->commandDetailDesc() : std::string_view();
        if (auto perFile =
                sections::splitSwiftBatch(section, step, fallback, m_currentIndex, &m_patternLimit, &m_texts)) {
            // Copies of the batch made before its compilation times are
            // set: they take the times the batch is finished with below.
            step.subSteps.reserve(step.subSteps.size() + perFile->size());
            for (BuildStep& file : *perFile) {
                // The per-file copies get their compilation times here, because the batch's own
                // times are set only after this loop.
                setDetailCompilationTimes(file);
                step.subSteps.push_back(std::move(file));
            }
            step = std::move(step).withClearedNoticesIfNoDocument();
        }
    }

    if (!step.fetchedFromCache) {
        if (kind == DetailStepType::cCompilation)
            step.clangTimeTraceFile =
                m_texts.text({"file://", m_clangCompilerParser.parseTimeTraceFile(section).value_or("")});
        else if (kind == DetailStepType::linker)
            step.linkerStatistics = m_clangCompilerParser.parseLinkerStatistics(section);
    }

    // Compilation times are set last, after the sub-steps they read are complete.
    switch (type) {
    case BuildStepType::main:
        setMainCompilationTimes(step);
        break;
    case BuildStepType::target:
        setTargetCompilationTimes(step);
        break;
    case BuildStepType::detail:
        setDetailCompilationTimes(step);
        break;
    }
    return step;
}

std::vector<BuildStep> ParserBuildSteps::makeSubSteps(const std::vector<std::shared_ptr<IDEActivityLogSection>>& subSections,
                                                      BuildStepType parentType, const BuildStep& parent,
                                                      const IDEActivityLogSection& parentSection) {
    // Children of the main step are targets; every deeper step is a detail step.
    const BuildStepType childType = parentType == BuildStepType::main ? BuildStepType::target : BuildStepType::detail;
    std::vector<BuildStep> steps;
    steps.reserve(subSections.size());
    for (const auto& sub : subSections)
        if (sub)
            steps.push_back(makeStep(sub, childType, &parent, &parentSection));
    return steps;
}

void ParserBuildSteps::prepareKinds(const IDEActivityLogSection& main) {
    // Depth first, as makeStep goes; the sub-sections of main are targets.
    m_kinds.clear();
    m_nextKind = 0;
    // Null sub-sections are skipped here as in makeSubSteps, which keeps the two orders aligned.
    const auto collect = [&](const auto& self, const IDEActivityLogSection& section) -> void {
        for (const auto& sub : section.subSections())
            if (sub) {
                m_kinds.emplace_back(sub.get(), DetailStepType::none);
                self(self, *sub);
            }
    };
    for (const auto& target : main.subSections())
        if (target)
            collect(collect, *target);
    constexpr std::size_t kPiece = 1024;
    // Each piece writes only its own entries. Example: 2500 entries give three pieces, 0-1023,
    // 1024-2047 and 2048-2499.
    inParallel((m_kinds.size() + kPiece - 1) / kPiece, [&](std::size_t piece) {
        for (std::size_t i = piece * kPiece; i < std::min(m_kinds.size(), (piece + 1) * kPiece); ++i)
            m_kinds[i].second = detailStepTypeFromSignature(m_kinds[i].first->signature());
    });
}

// ---- Timing and naming rules ---------------------------------------------------

std::string ParserBuildSteps::formatDate(double secondsSinceReferenceDate) {
    return std::string(formatDateView(secondsSinceReferenceDate));
}

std::string_view ParserBuildSteps::formatDateView(double secondsSinceReferenceDate) {
    // The build is tried once; if it fails, the formatter stays null and every date is empty.
    if (!m_dateFormatterBuilt) {
        m_dateFormatterBuilt = true;
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString("yyyy-MM-dd'T'HH:mm:ss.SSSSSSZZZZZ"), icu::Locale("en_US_POSIX"), status);
        if (U_SUCCESS(status)) {
            std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
            // Only a known UTC zone allows one-minute spans; otherwise the formatter keeps its
            // default zone and one-second spans.
            const bool inUtc = utc && *utc != icu::TimeZone::getUnknown();
            if (inUtc)
                formatter->adoptTimeZone(utc.release());
            m_dateFormatter = std::make_unique<DateFormatter>();
            if (inUtc)
                m_dateFormatter->spanLength = 60000;
            m_dateFormatter->formatter = std::move(formatter);
        }
    }
    if (!m_dateFormatter)
        return {};
    // Converts seconds since 2001 to Unix milliseconds: 0 becomes 978307200000.
    const double milliseconds = (secondsSinceReferenceDate + kReferenceDateOffset) * 1000.0;
    if (!std::isfinite(milliseconds))
        return {};  // the step's timestamps carry the value; the encoder refuses it
    return m_dateFormatter->format(milliseconds);
}

ParserBuildSteps::StepTimes ParserBuildSteps::stepTimes(const IDEActivityLogSection& section) {
    StepTimes times;
    times.startDate = formatDate(section.timeStartedRecording());
    times.endDate = formatDate(section.timeStoppedRecording());
    timestamps(section, times.startTimestamp, times.endTimestamp, times.duration);
    return times;
}

void ParserBuildSteps::timestamps(const IDEActivityLogSection& section, double& start, double& end, double& duration) {
    const double started = section.timeStartedRecording();
    const double stopped = section.timeStoppedRecording();
    start = started + kReferenceDateOffset;
    end = stopped + kReferenceDateOffset;
    // Example: started 100 and stopped 90 give duration 0, because negative differences are
    // clamped below.
    if (stopped >= kNoDurationFrom) {
        duration = 0;
    } else {
        const double difference = stopped - started;
        duration = difference < 0 ? 0 : difference;
    }
}

const Regex* ParserBuildSteps::pattern(PatternSlot slot) {
    // A failed compilation is remembered as null and not retried.
    if (!m_patternsBuilt[slot]) {
        m_patternsBuilt[slot] = true;
        m_patterns[slot] = compilePattern(kPatterns[slot]);
    }
    return m_patterns[slot] ? &*m_patterns[slot] : nullptr;
}

std::string ParserBuildSteps::firstCapture(std::string_view text, const Regex& regex) {
    const std::u16string utf16 = text::toUtf16(text);
    const auto match = m_patternLimit.firstMatch(regex, utf16);
    // Returns group 1 of the first match, or an empty text when there is no match.
    return match ? substringUtf16(utf16, match->group(1)) : std::string();
}

std::string ParserBuildSteps::scheme(std::string_view title) {
    // The fallback removes every "Build ": "Build App" gives "App", and "Build scheme App" matches
    // the pattern and gives "App".
    std::string base = replacingOccurrences(title, "Build ", "");
    const Regex* regex = pattern(schemeSlot);
    if (!regex)
        return base;
    const std::u16string utf16 = text::toUtf16(title);
    const auto match = m_patternLimit.firstMatch(*regex, utf16);
    return match ? substringUtf16(utf16, match->group(1)) : base;
}

std::string ParserBuildSteps::targetTitle(std::string_view title) {
    const Regex* regex = pattern(targetSlot);
    if (!regex)
        return std::string(title);
    const std::u16string utf16 = text::toUtf16(title);
    const auto match = m_patternLimit.firstMatch(*regex, utf16);
    // Both groups must be present. Example: "BUILD TARGET Core OF PROJECT App" gives "Target
    // Core".
    if (!match || match->groups.size() != 3)
        return std::string(title);
    return "Target " + substringUtf16(utf16, match->group(2));
}

std::string ParserBuildSteps::parseArchitecture(const IDEActivityLogSection& section, DetailStepType kind) {
    const Regex* clang = pattern(clangArchSlot);
    const Regex* swiftc = pattern(swiftcArchSlot);
    if (!clang || !swiftc)
        return {};
    // A signature without the patterns' fixed words cannot match them.
    // ASCII signatures are scanned as bytes.
    const std::string_view signature = section.signature();
    // Only Swift compilations with that signature prefix, and C compilations naming objective-c,
    // can have an architecture.
    const bool swift = kind == DetailStepType::swiftCompilation && signature.starts_with("CompileSwift normal ");
    const bool objectiveC = kind == DetailStepType::cCompilation && signature.find(" objective-c") != std::string_view::npos;
    if (!swift && !objectiveC)
        return {};
    // ASCII signatures use the byte scans, and other signatures use the regex on UTF-16.
    if (text::isAscii(signature))
        return std::string(
            (swift ? scans::swiftArchitecture(signature) : scans::clangArchitecture(signature)).value_or(""));
    return firstCapture(signature, swift ? *swiftc : *clang);
}

// The finishing rules change the step in place: a step is large, and the
// parse moves each one as few times as it can.
void ParserBuildSteps::setDetailCompilationTimes(BuildStep& step) {
    // A detail step's compilation span is its own end and duration.
    step.compilationEndTimestamp = step.endTimestamp;
    step.compilationDuration = step.duration;
}

void ParserBuildSteps::setTargetCompilationTimes(BuildStep& step) {
    // Example: target start 10 with compiled sub-steps ending at 14 and 17 gives end 17 and
    // duration 7. With none, the end is the start and the duration 0.
    std::optional<double> latest;
    for (const BuildStep& sub : step.subSteps)
        if (sub.isCompilationStep() && !sub.fetchedFromCache && (!latest || sub.compilationEndTimestamp > *latest))
            latest = sub.compilationEndTimestamp;
    step.compilationEndTimestamp = latest ? *latest : step.startTimestamp;
    step.compilationDuration = latest ? *latest - step.startTimestamp : 0;
}

void ParserBuildSteps::setMainCompilationTimes(BuildStep& step) {
    std::optional<double> latest;
    // Only targets that compiled something, and were not fetched from cache, count.
    for (const BuildStep& target : step.subSteps)
        if (target.compilationDuration > 0 && !target.fetchedFromCache &&
            (!latest || target.compilationEndTimestamp > *latest))
            latest = target.compilationEndTimestamp;
    step.compilationEndTimestamp = latest ? *latest : step.startTimestamp;
    step.compilationDuration = latest ? *latest - step.startTimestamp : 0;
}

BuildStep ParserBuildSteps::finishDetailStep(BuildStep step) {
    setDetailCompilationTimes(step);
    return step;
}

BuildStep ParserBuildSteps::finishTargetStep(BuildStep step) {
    setTargetCompilationTimes(step);
    return step;
}

BuildStep ParserBuildSteps::finishMainStep(BuildStep step) {
    setMainCompilationTimes(step);
    return step;
}

// ---- Swift compile times ---------------------------------------------------------

BuildStep ParserBuildSteps::attachSwiftTimes(BuildStep main) {
    // The commands gathered during makeStep are parsed once here.
    m_swiftCompilerParser.parse();
    if (!m_swiftCompilerParser.hasFunctionTimes() && !m_swiftCompilerParser.hasTypeCheckTimes())
        return main;
    // Detail steps sit under targets; the recursion below reaches deeper ones.
    for (BuildStep& target : main.subSteps)
        for (BuildStep& sub : target.subSteps)
            sub = attachSwiftTimesToStep(std::move(sub));
    return main;
}

BuildStep ParserBuildSteps::attachSwiftTimesToStep(BuildStep step) {
    if (step.detailStepType == DetailStepType::swiftAggregatedCompilation) {
        // An aggregated compilation gets no times of its own; its children do.
        for (BuildStep& sub : step.subSteps)
            sub = attachSwiftTimesToStep(std::move(sub));
        return step;
    }
    if (step.detailStepType != DetailStepType::swiftCompilation)
        return step;
    if (m_swiftCompilerParser.hasFunctionTimes()) {
        // Times are looked up by document URL; a missing entry leaves the step with none.
        const auto* found = m_swiftCompilerParser.findFunctionTimes(step.documentURL);
        step.swiftFunctionTimes = found ? std::optional(*found) : std::nullopt;
    }
    if (m_swiftCompilerParser.hasTypeCheckTimes()) {
        const auto* found = m_swiftCompilerParser.findTypeCheckTimes(step.documentURL);
        step.swiftTypeCheckTimes = found ? std::optional(*found) : std::nullopt;
    }
    // Per-file steps split from a batch sit under the batch and get their own times.
    for (BuildStep& sub : step.subSteps)
        sub = attachSwiftTimesToStep(std::move(sub));
    return step;
}

}  // namespace lorvane::buildsteps
