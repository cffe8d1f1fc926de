/*
 * Turns one activity-log section into notices. Parsing may first cut the messages down to 99 plus
 * a synthetic truncation warning. It then takes the "[-W...]" flag texts from the section's output
 * and pairs them by position with the messages to make clang notices. Every other message goes
 * through noticesFromMessage, with one SectionContext that caches the output text, the category
 * read from it, the diagnostic blocks and the script-phase detail. Swift notices take their detail
 * from the DiagnosticBlocks block keyed "path:line:column:", and deprecation notices are retyped.
 */
#include "buildsteps/NoticeExtraction.h"

#include "buildsteps/PatternLimit.h"
#include "buildsteps/SectionRules.h"
#include "platform/MemoryLimit.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace lorvane::buildsteps {

using namespace activitylog;

namespace extraction {

namespace {

// A section with more than 100 messages is cut: 99 are kept and one truncation message is added,
// so 250 messages become 100 and the last one reports 151 truncated.
constexpr std::size_t kTruncationThreshold = 100;
constexpr std::size_t kKeptWhenTruncated = 99;

std::string_view sectionURL(const IDEActivityLogSection& section) {
    // A section without a location yields an empty URL, which later comparisons treat as "no URL".
    return section.location() ? section.location()->documentURLString() : std::string_view();
}

std::shared_ptr<IDEActivityLogMessage> truncationMessage(std::size_t dropped) {
    // The message is a plain warning with an empty location, so it is never paired with a
    // document.
    const std::string title = "Warning: " + std::to_string(dropped) + " issues were truncated";
    return std::make_shared<IDEActivityLogMessage>(IDEActivityLogMessage::Fields{
        .title = title,
        .location = std::make_shared<DVTDocumentLocation>(DVTDocumentLocation::Fields{}),
        .categoryIdent = "Warning",
    });
}

std::string_view titleOf(const IDEActivityLogMessage& message) {
    // Analyzer event steps carry their text in description, so deprecation checks read that
    // instead of the title.
    if (auto* step = castOf<IDEActivityLogAnalyzerEventStepMessage>(&message))
        return step->description();
    return message.title();
}

// Saturates rather than wrapping, so UINT64_MAX stays UINT64_MAX instead of becoming 0.
std::uint64_t plusOne(std::uint64_t value) { return value == UINT64_MAX ? value : value + 1; }

void appendNumber(std::string& text, std::uint64_t number) {
    // A uint64 has at most 20 decimal digits, so 24 bytes always suffice. to_chars returns the end
    // of the digits written.
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// Sets key to "path:line:column:" of the notice that message gives, its
// numbers counted from 1 as the notice stores them.
void setPositionKey(std::string& key, const IDEActivityLogMessage& message) {
    constexpr std::string_view scheme = "file://";
    const DVTDocumentLocation* location = message.location().get();
    std::uint64_t line = 0, column = 0;
    // Locations that are not text locations keep line and column 0; only real positions are
    // shifted to count from 1.
    if (auto* text = castOf<DVTTextDocumentLocation>(location)) {
        line = plusOne(text->startingLineNumber());
        column = plusOne(text->startingColumnNumber());
    }
    const std::string_view url = location ? location->documentURLString() : std::string_view();
    // The key buffer is reused across lookups of one section, so it must be emptied first.
    key.clear();
    std::size_t from = 0;
    for (std::size_t at = url.find(scheme); at != std::string_view::npos; at = url.find(scheme, from)) {
        key.append(url.substr(from, at - from));
        from = at + scheme.size();
    }
    key.append(url.substr(from));
    key.push_back(':');
    appendNumber(key, line);
    key.push_back(':');
    appendNumber(key, column);
    key.push_back(':');
}

// The end of the line that begins at start: the next carriage return not
// followed by a line feed, or the end of text.
std::size_t lineEnd(std::string_view text, std::size_t start) {
    while (start < text.size()) {
        const void* found = std::memchr(text.data() + start, '\r', text.size() - start);
        if (!found)
            break;
        const std::size_t at = std::size_t(static_cast<const char*>(found) - text.data());
        // A CR followed by LF is skipped as part of the line. Example: in "a\r\nb\rc", starting at
        // 0, the line ends at 4, the lone CR, so "a\r\nb" is one line.
        if (at + 1 >= text.size() || text[at + 1] != '\n')
            return at;
        start = at + 2;
    }
    return text.size();
}

// Where the key of a block's first line ends: at its first ": error:", else
// its first ": warning:"; none in other lines.
std::size_t keyEnd(std::string_view line) {
    std::size_t warning = std::string_view::npos;
    // An ": error:" anywhere wins over an earlier ": warning:". Example: "x: warning: y: error: z"
    // ends its key at the colon before " error:".
    for (std::size_t at = line.find(':'); at != std::string_view::npos; at = line.find(':', at + 1)) {
        const std::string_view rest = line.substr(at);
        if (rest.starts_with(": error:"))
            return at;
        if (warning == std::string_view::npos && rest.starts_with(": warning:"))
            warning = at;
    }
    return warning;
}

}  // namespace

std::optional<std::vector<std::string>> compilerFlags(std::string_view text, PatternLimit* limit) {
    // Compiled once per process; if compiling fails, every call returns none.
    static const std::optional<Regex> pattern = compilePattern(R"(\[(-W[\w-,]*)\]+)");
    if (!pattern)
        return std::nullopt;
    std::vector<std::string> flags;
    // Every match begins with "[-W"; a text without it has none.
    std::size_t at = text.find("[-W");
    if (at == std::string_view::npos)
        return flags;
    if (text::isAscii(text)) {
        // What the pattern matches in ASCII: "[-W", then letters, digits,
        // '_', '-' and ',', then one ']' or more. The run before the ']'
        // cannot hold a '[', so a failed start leaves none behind.
        const auto inFlag = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == ',';
        };
        // Each search resumes at the end of the last scan, so a run that fails to close with ']'
        // is not scanned again.
        for (; at != std::string_view::npos; at = text.find("[-W", at)) {
            std::size_t end = at + 3;
            while (end < text.size() && inFlag(text[end]))
                ++end;
            if (end == text.size() || text[end] != ']') {
                at = end;
                continue;
            }
            while (end < text.size() && text[end] == ']')
                ++end;
            // The flag keeps its '[' and every closing ']', as the regex's whole match does.
            flags.emplace_back(text.substr(at, end - at));
            at = end;
        }
        return flags;
    }
    // Non-ASCII text goes through the regex on UTF-16, bounded by the caller's PatternLimit, or by
    // a fresh one when none is given.
    PatternLimit ownLimit;
    const std::u16string utf16 = text::toUtf16(text);
    for (const RegexMatch& match : (limit ? *limit : ownLimit).allMatches(*pattern, utf16))
        flags.push_back(substringUtf16(utf16, match.whole()));
    return flags;
}

bool isDeprecatedWarning(NoticeType type, std::string_view title, const std::optional<std::string>& clangFlag) {
    // A flag naming -Wdeprecated makes any type a deprecation; otherwise only the types listed
    // below are checked by title.
    if (clangFlag && clangFlag->find("-Wdeprecated") != std::string::npos)
        return true;
    switch (type) {
    case NoticeType::swiftError:
    case NoticeType::swiftWarning:
    case NoticeType::projectWarning:
    case NoticeType::clangWarning:
    case NoticeType::note:
        break;
    default:
        return false;
    }
    // " deprecated:", "was deprecated in" or "has been deprecated", found
    // from their common word in one pass.
    constexpr std::string_view word = "deprecated";
    // Every occurrence of the word is tried. Example: "'f' is deprecated: use g" matches because "
    // deprecated" is followed by ':'.
    for (std::size_t at = title.find(word); at != std::string_view::npos; at = title.find(word, at + 1)) {
        const std::string_view before = title.substr(0, at);
        const std::string_view after = title.substr(at + word.size());
        if ((before.ends_with(' ') && after.starts_with(':')) || (before.ends_with("was ") && after.starts_with(" in")) ||
            before.ends_with("has been "))
            return true;
    }
    return false;
}

NoticeList clangNotices(const std::optional<std::vector<std::string>>& flags,
                        const std::shared_ptr<IDEActivityLogSection>& sectionPtr) {
    NoticeList notices;
    if (!flags)
        return notices;
    const IDEActivityLogSection& section = *sectionPtr;
    const auto& messages = section.messages();
    // Extra flags or extra messages beyond the shorter list get no clang notice.
    const std::size_t pairs = std::min(flags->size(), messages.size());
    // The notices keep the whole section alive, since their texts point into it.
    const std::shared_ptr<const void> texts = sectionPtr;
    for (std::size_t i = 0; i < pairs; ++i) {
        // A null message still uses up its flag's position, so later pairs stay aligned.
        if (!messages[i])
            continue;
        const std::string& flag = (*flags)[i];
        const NoticeType kind =
            flag.find("-Werror") != std::string::npos ? NoticeType::clangError : NoticeType::clangWarning;
        NoticePtr notice = Notice::fromLogMessage(kind, *messages[i], flag, std::nullopt, texts);
        if (isDeprecatedWarning(kind, notice->title(), notice->clangFlag())) {
            // Deprecation notices are kept only when their document is the section's own; others
            // are dropped rather than kept as warnings.
            if (notice->documentURL() == sectionURL(section))
                notices.push_back(notice->withType(NoticeType::deprecatedWarning));
            continue;
        }
        notices.push_back(std::move(notice));
    }
    return notices;
}

DiagnosticBlocks::DiagnosticBlocks(std::string_view text) {
    // First the blocks' keys and extents (from their first line to the end
    // of their last non-empty one) and the size of their joined text.
    m_blocks.reserve(kScanLimit);
    std::size_t size = 0;
    // Using <= visits the position after a trailing CR. Empty lines are skipped, and lines before
    // the first key line belong to no block.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = lineEnd(text, start);
        if (end > start) {
            const std::string_view line = text.substr(start, end - start);
            if (const std::size_t key = keyEnd(line); key != std::string_view::npos) {
                // The key includes the colon before " error:" or " warning:", matching the
                // trailing colon setPositionKey writes.
                m_blocks.push_back({.key = line.substr(0, key + 1), .begin = start, .end = end, .size = line.size()});
                size += line.size();
            } else if (!m_blocks.empty()) {
                m_blocks.back().end = end;
                // Each continuation line adds its length plus one for the '\n' that will join it.
                m_blocks.back().size += 1 + line.size();
                size += 1 + line.size();
            }
        }
        // Skips the lone CR that ended the line.
        start = end + 1;
    }
    if (m_blocks.empty())
        return;

    // The buffer is left uninitialized because the copy loop fills every byte counted in size.
    const std::shared_ptr<char[]> joined = std::make_shared_for_overwrite<char[]>(size);
    char* out = joined.get();
    for (Block& block : m_blocks) {
        const char* const first = out;
        for (std::size_t start = block.begin; start < block.end;) {
            const std::size_t end = lineEnd(text, start);
            if (end > start) {
                // A block's first line is never empty, so a '\n' is written only between lines.
                if (out != first)
                    *out++ = '\n';
                out = std::copy(text.begin() + std::ptrdiff_t(start), text.begin() + std::ptrdiff_t(end), out);
            }
            start = end + 1;
        }
        block.text = SharedText(joined, std::string_view(first, block.size));
    }
    // Up to kScanLimit blocks stay unsorted, with duplicates; find scans them backwards so the
    // last block still wins.
    if (m_blocks.size() <= kScanLimit)
        return;
    // By key, and of equal keys the last block alone.
    std::sort(m_blocks.begin(), m_blocks.end(), [](const Block& a, const Block& b) {
        // Keys point into one text, so among equal keys the higher address is the later block.
        // Sorting it first lets unique keep it.
        return a.key < b.key || (a.key == b.key && a.key.data() > b.key.data());
    });
    m_blocks.erase(std::unique(m_blocks.begin(), m_blocks.end(),
                               [](const Block& a, const Block& b) { return a.key == b.key; }),
                   m_blocks.end());
    m_sorted = true;
}

const SharedText* DiagnosticBlocks::find(std::string_view key) const {
    // Unsorted blocks are scanned from the back, so the last block with the key is returned.
    if (!m_sorted) {
        const auto last = std::find_if(m_blocks.rbegin(), m_blocks.rend(), [&](const Block& block) { return block.key == key; });
        return last != m_blocks.rend() ? &last->text : nullptr;
    }
    // Sorted blocks hold one block per key, so a binary search finds the only match.
    const auto found = std::lower_bound(m_blocks.begin(), m_blocks.end(), key,
                                        [](const Block& block, std::string_view key) { return block.key < key; });
    return found != m_blocks.end() && found->key == key ? &found->text : nullptr;
}

void noticesFromMessage(const IDEActivityLogMessage& message, SectionContext& context, NoticeList& notices) {
    // An analyzer result yields one analyzerWarning per event-step sub-message and no notice of
    // its own.
    if (castOf<IDEActivityLogAnalyzerResultMessage>(&message)) {
        for (const auto& sub : message.subMessages())
            if (sub && dynamic_cast<const IDEActivityLogAnalyzerEventStepMessage*>(sub.get()))
                notices.push_back(Notice::fromLogMessage(NoticeType::analyzerWarning, *sub, std::nullopt, std::nullopt,
                                                         context.texts));
        return;
    }

    const IDEActivityLogSection& section = *context.section;
    NoticeType kind;
    // A non-empty category decides the type. Otherwise the section's output is read as a category,
    // once per section.
    if (!message.categoryIdent().empty()) {
        kind = noticeTypeFromTitle(message.categoryIdent());
    } else {
        if (!context.textKind)
            context.textKind = noticeTypeFromTitle(section.text());
        kind = *context.textKind;
    }
    if (!context.text)
        context.text = SharedText(context.texts, section.text());
    // By default every notice's detail is the whole section output.
    std::optional<SharedText> detail = *context.text;
    std::optional<NoticeType> finalKind;

    // Swift notices in output not starting with "error:" keep only their own diagnostic block as
    // detail, or none when no block matches.
    if ((kind == NoticeType::swiftError || kind == NoticeType::swiftWarning) && !section.text().starts_with("error:")) {
        const std::string_view url = sectionURL(section);
        const std::string_view noticeURL = message.location() ? message.location()->documentURLString() : std::string_view();
        // When the section has a document, Swift notices about other documents are dropped.
        if (!url.empty() && url != noticeURL)
            return;
        // Blocks are built only on the first Swift notice, then reused for the section's later
        // messages.
        if (!context.blocks)
            context.blocks.emplace(section.text());
        setPositionKey(context.key, message);
        const SharedText* block = context.blocks->find(context.key);
        detail = block ? std::optional<SharedText>(*block) : std::nullopt;
    }

    // The deprecation check comes first, so a deprecated notice is never retyped as a linker
    // error.
    if (isDeprecatedWarning(kind, titleOf(message), std::nullopt))
        finalKind = NoticeType::deprecatedWarning;
    else if (kind == NoticeType::error && context.stepKind == DetailStepType::linker)
        finalKind = NoticeType::linkerError;
    else if (kind == NoticeType::scriptPhaseError) {
        // Every script error of the section has the same detail, made once.
        if (!context.scriptPhaseDetail)
            context.scriptPhaseDetail = SharedText(std::string(detail ? detail->view() : std::string_view()) + " " +
                                                   std::string(section.signature()));
        detail = *context.scriptPhaseDetail;
    }
    notices.push_back(
        Notice::fromLogMessage(finalKind.value_or(kind), message, std::nullopt, std::move(detail), context.texts));
}

}  // namespace extraction

NoticeList Notice::parseFromLogSection(const std::shared_ptr<IDEActivityLogSection>& original, DetailStepType stepKind,
                                       bool truncLargeIssues, PatternLimit* limit) {
    // The caller's section is left untouched; truncation works on a replacement.
    std::shared_ptr<IDEActivityLogSection> section = original;
    const auto& messages = original->messages();
    if (truncLargeIssues && messages.size() > extraction::kTruncationThreshold) {
        std::vector<std::shared_ptr<IDEActivityLogMessage>> kept(messages.begin(),
                                                                 messages.begin() + extraction::kKeptWhenTruncated);
        kept.push_back(extraction::truncationMessage(messages.size() - extraction::kKeptWhenTruncated));
        section = sections::withMessages(original, std::move(kept));
    }
    NoticeList notices;
    // A section without messages gives no notices, even if its output has flags.
    if (section->messages().empty())
        return notices;

    // Clang notices are made first so their titles can exclude the same messages below.
    notices = extraction::clangNotices(extraction::compilerFlags(section->text(), limit), section);
    // The views point into the titles of the notices in notices, which outlive this set.
    std::unordered_set<std::string_view> clangTitles;
    for (const NoticePtr& notice : notices)
        clangTitles.insert(notice->title());

    notices.reserve(notices.size() + section->messages().size());
    // Notices hold the section through texts, which keeps their text views valid.
    extraction::SectionContext context{.section = section, .texts = section, .stepKind = stepKind};
    for (const auto& message : section->messages()) {
        memory::checkHeap();
        // A message is skipped when its title equals that of any clang notice, so it is not
        // reported a second time.
        if (!message || clangTitles.contains(message->title()))
            continue;
        extraction::noticesFromMessage(*message, context, notices);
    }
    return notices;
}

}  // namespace lorvane::buildsteps
