/*
 * Defines the notice kinds and the immutable Notice. It maps kinds to and from their raw names,
 * sorts a log message category into a kind, builds a notice from an activity-log message, and
 * encodes, decodes, compares and hashes notices. The raw-name table is indexed by the enum's
 * value, so its order must follow NoticeType's declaration. fromLogMessage, withDetail and
 * withType each build a new shared const Notice from a Fields value and leave any existing notice
 * untouched. decode reads back what encode writes, refusing missing members, wrong JSON types and
 * unknown type names.
 */
#include "buildsteps/Notice.h"

#include "buildsteps/TextMatchers.h"
#include "platform/Text.h"
#include "platform/StrictJson.h"

#include <array>
#include <limits>

namespace lorvane::buildsteps {

using namespace activitylog;

namespace {

// Index i holds the raw value of NoticeType(i), and noticeTypeFromRawValue converts an index back
// to a kind, so reordering either list renames kinds in every encoded report.
constexpr std::array<std::string_view, 14> kNoticeTypeNames = {
    "note",       "swiftWarning",    "clangWarning",      "projectWarning",
    "error",      "swiftError",      "clangError",        "analyzerWarning",
    "interfaceBuilderWarning",       "deprecatedWarning", "linkerError",
    "packageLoadingError",           "scriptPhaseError",  "failedCommandError",
};

// Saturates instead of wrapping, so the largest uint64 maps to itself rather than to 0.
std::uint64_t plusOne(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// Mixes value into seed together with shifted copies of the seed itself, so the result depends on
// the order of the calls.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

// type must be one of the declared enumerators, since the array is indexed without a check.
std::string_view rawValue(NoticeType type) { return kNoticeTypeNames[std::size_t(type)]; }

std::optional<NoticeType> noticeTypeFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kNoticeTypeNames.size(); ++i)
        if (kNoticeTypeNames[i] == text)
            return NoticeType(i);
    return std::nullopt;
}

// The exact comparisons run first, so "Swift Compiler Error" becomes swiftError before the generic
// Error suffix test below can make it error.
NoticeType noticeTypeFromTitle(std::string_view category) {
    if (category == "Swift Compiler Warning")
        return NoticeType::swiftWarning;
    if (category == "Notice")
        return NoticeType::note;
    if (category == "Swift Compiler Error")
        return NoticeType::swiftError;

    // Built once, on the first call that gets past the exact matches above; the order of the tests
    // below decides which kind a category that fits several tests receives.
    static const Prefix lexical("Lexical");
    static const Suffix semanticIssue("Semantic Issue");
    static const Suffix deprecations("Deprecations");
    static const Suffix error("Error");
    static const Suffix notice("Notice");
    static const Prefix ibWarnings("/* com.apple.ibtool.document.warnings */");
    static const Contains scriptPhase("Command PhaseScriptExecution");
    static const Prefix swiftcError("error: Swiftc");
    static const Suffix nonzeroExit("failed with a nonzero exit code");

    // Lowered once so that every matcher tests the same text; the == comparisons still use the
    // original category, so they are case-sensitive.
    const std::string lowered = text::lowercased(category);
    if (lexical.matchesLowercased(lowered))
        return NoticeType::clangError;
    if (semanticIssue.matchesLowercased(lowered) || category == "Parse Issue" || category == "Uncategorized")
        return NoticeType::clangError;
    if (deprecations.matchesLowercased(lowered))
        return NoticeType::deprecatedWarning;
    if (category == "Warning" || category == "Apple Mach-O Linker Warning" || category == "Target Integrity")
        return NoticeType::projectWarning;
    // Every test after this one only sees categories that the Error and Notice suffix tests did
    // not take.
    if (error.matchesLowercased(lowered))
        return NoticeType::error;
    if (notice.matchesLowercased(lowered))
        return NoticeType::note;
    if (ibWarnings.matchesLowercased(lowered))
        return NoticeType::interfaceBuilderWarning;
    if (category == "Package Loading")
        return NoticeType::packageLoadingError;
    if (scriptPhase.matchesLowercased(lowered))
        return NoticeType::scriptPhaseError;
    if (swiftcError.matchesLowercased(lowered))
        return NoticeType::swiftError;
    if (nonzeroExit.matchesLowercased(lowered))
        return NoticeType::failedCommandError;
    // Any category that no test takes becomes a note, so every text receives a kind.
    return NoticeType::note;
}

NoticePtr Notice::fromLogMessage(std::optional<NoticeType> type, const IDEActivityLogMessage& message,
                                 std::optional<std::string> clangFlag, std::optional<SharedText> detail,
                                 const std::shared_ptr<const void>& texts) {
    // A message with no type yields no notice, and the caller gets nullptr.
    if (!type)
        return nullptr;
    // With texts, each SharedText points into the message's storage and keeps texts alive; without
    // texts, it holds its own copy.
    const auto text = [&](std::string_view value) {
        return texts ? SharedText(texts, value) : SharedText(std::string(value));
    };
    Fields fields;
    fields.type = *type;
    fields.clangFlag = std::move(clangFlag);
    fields.detail = std::move(detail);
    // Analyzer step messages use their description as the title instead of the message title.
    if (auto* step = castOf<IDEActivityLogAnalyzerEventStepMessage>(&message))
        fields.title = text(step->description());
    else
        fields.title = text(message.title());
    fields.severity = message.severity();
    const DVTDocumentLocation* location = message.location().get();
    // A message without a location keeps an empty documentURL and all its numbers at zero.
    if (location)
        fields.documentURL = text(location->documentURLString());
    if (auto* textLocation = castOf<DVTTextDocumentLocation>(location)) {
        fields.startingLineNumber = plusOne(textLocation->startingLineNumber());
        fields.endingLineNumber = plusOne(textLocation->endingLineNumber());
        fields.startingColumnNumber = plusOne(textLocation->startingColumnNumber());
        fields.endingColumnNumber = plusOne(textLocation->endingColumnNumber());
        fields.characterRangeEnd = textLocation->characterRangeEnd();
        fields.characterRangeStart = textLocation->characterRangeStart();
    } else if (auto* member = castOf<IBDocumentMemberLocation>(location)) {
        // A member location without a member identifier leaves interfaceBuilderIdentifier absent.
        if (member->memberIdentifier())
            fields.interfaceBuilderIdentifier = std::string(member->memberIdentifier()->memberIdentifier());
    }
    return std::make_shared<const Notice>(std::move(fields));
}

NoticePtr Notice::withDetail(std::optional<SharedText> detail) const {
    Fields fields = m;
    fields.detail = std::move(detail);
    return std::make_shared<const Notice>(std::move(fields));
}

NoticePtr Notice::withType(NoticeType type) const {
    Fields fields = m;
    fields.type = type;
    return std::make_shared<const Notice>(std::move(fields));
}

bool operator==(const Notice& a, const Notice& b) {
    // Numbers first, then texts, which notices of one section often share.
    const auto sameText = [](std::string_view x, std::string_view y) {
        // The sizes are compared first and shared storage next, so two views into the same section
        // text are equal without reading any bytes.
        return x.size() == y.size() && (x.data() == y.data() || x == y);
    };
    const Notice::Fields& x = a.m;
    const Notice::Fields& y = b.m;
    // Whether detail is present is compared before the detail text, so *y.detail is only read when
    // both notices hold one.
    return x.type == y.type && x.startingLineNumber == y.startingLineNumber &&
           x.startingColumnNumber == y.startingColumnNumber && x.endingLineNumber == y.endingLineNumber &&
           x.endingColumnNumber == y.endingColumnNumber && x.characterRangeStart == y.characterRangeStart &&
           x.characterRangeEnd == y.characterRangeEnd && x.detail.has_value() == y.detail.has_value() &&
           sameText(x.title, y.title) && sameText(x.documentURL, y.documentURL) &&
           (!x.detail || sameText(*x.detail, *y.detail));
}

// Covers the same fields as operator==, so equal notices hash equal; the presence flag makes a
// missing detail and an empty detail hash differently.
std::size_t Notice::hash() const {
    std::size_t seed = 0;
    const std::hash<std::uint64_t> number;
    const std::hash<std::string_view> text;
    combine(seed, number(m.characterRangeEnd));
    combine(seed, number(m.characterRangeStart));
    combine(seed, number(m.detail ? 1 : 0));
    if (m.detail)
        combine(seed, text(m.detail->view()));
    combine(seed, text(m.documentURL.view()));
    combine(seed, number(m.endingColumnNumber));
    combine(seed, number(m.endingLineNumber));
    combine(seed, number(m.startingColumnNumber));
    combine(seed, number(m.startingLineNumber));
    combine(seed, text(m.title.view()));
    combine(seed, text(rawValue(m.type)));
    return seed;
}

void Notice::encode(Json& container) const {
    // An object already in container keeps its other members, while a container of any other kind
    // is replaced by a fresh object.
    if (!container.is_object())
        container = Json::object();
    container["type"] = std::string(rawValue(m.type));
    container["title"] = m.title.str();
    if (m.clangFlag)
        container["clangFlag"] = *m.clangFlag;
    container["documentURL"] = m.documentURL.str();
    container["severity"] = m.severity;
    container["startingLineNumber"] = m.startingLineNumber;
    container["endingLineNumber"] = m.endingLineNumber;
    container["startingColumnNumber"] = m.startingColumnNumber;
    container["endingColumnNumber"] = m.endingColumnNumber;
    container["characterRangeEnd"] = m.characterRangeEnd;
    container["characterRangeStart"] = m.characterRangeStart;
    if (m.interfaceBuilderIdentifier)
        container["interfaceBuilderIdentifier"] = *m.interfaceBuilderIdentifier;
    if (m.detail)
        container["detail"] = m.detail->str();
}

namespace {

using strictjson::DecodeError;

std::uint64_t requireUnsigned(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = strictjson::requireMember(object, key, "");
    // nlohmann stores a parsed non-negative integer as unsigned, so negative, fractional and
    // non-numeric values all fail here.
    if (!value.is_number_unsigned())
        throw DecodeError("The member \"" + std::string(key) + "\" must be a non-negative integer.");
    return value.get<std::uint64_t>();
}

std::int64_t requireSigned(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& value = strictjson::requireMember(object, key, "");
    // Non-negative values arrive as unsigned and are range-checked first: 9223372036854775807
    // passes, while 9223372036854775808 is refused.
    if (value.is_number_unsigned()) {
        const std::uint64_t unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError("The member \"" + std::string(key) + "\" must be a signed 64-bit integer.");
        return std::int64_t(unsignedValue);
    }
    // What remains must be a negative integer; a floating-point value is refused.
    if (!value.is_number_integer())
        throw DecodeError("The member \"" + std::string(key) + "\" must be an integer.");
    return value.get<std::int64_t>();
}

std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = strictjson::optionalMember(object, key);
    if (!value)
        return std::nullopt;
    // An absent member gives none, but a present member that is not a string throws.
    return strictjson::requireString(*value, key);
}

}  // namespace

NoticePtr Notice::decode(const nlohmann::json& value) {
    const nlohmann::json& object = strictjson::requireObject(value, "notice");
    Fields fields;
    const std::string typeText = strictjson::requireStringMember(object, "type", "");
    // Only an exact raw name is accepted, with case and spelling as in kNoticeTypeNames.
    const auto type = noticeTypeFromRawValue(typeText);
    if (!type)
        throw DecodeError("The member \"type\" must be a notice type, not \"" + typeText + "\".");
    fields.type = *type;
    fields.title = strictjson::requireStringMember(object, "title", "");
    fields.clangFlag = optionalString(object, "clangFlag");
    fields.documentURL = strictjson::requireStringMember(object, "documentURL", "");
    fields.severity = requireSigned(object, "severity");
    fields.startingLineNumber = requireUnsigned(object, "startingLineNumber");
    fields.endingLineNumber = requireUnsigned(object, "endingLineNumber");
    fields.startingColumnNumber = requireUnsigned(object, "startingColumnNumber");
    fields.endingColumnNumber = requireUnsigned(object, "endingColumnNumber");
    fields.characterRangeEnd = requireUnsigned(object, "characterRangeEnd");
    fields.characterRangeStart = requireUnsigned(object, "characterRangeStart");
    fields.interfaceBuilderIdentifier = optionalString(object, "interfaceBuilderIdentifier");
    // A decoded detail has no section behind it, so it is stored as owned text.
    if (auto detail = optionalString(object, "detail"))
        fields.detail = SharedText(std::move(*detail));
    return std::make_shared<const Notice>(std::move(fields));
}

NoticePtr Notice::readJson(std::string_view jsonText) { return decode(strictjson::parse(jsonText)); }

}  // namespace lorvane::buildsteps
