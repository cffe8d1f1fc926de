#include "buildsteps/NoticeExtraction.h"

#include "buildsteps/PatternLimit.h"
#include "buildsteps/SectionRules.h"
#include "platform/Text.h"

#include <cstdint>
#include <unordered_set>

namespace lorvane::buildsteps {

using namespace activitylog;

namespace extraction {

namespace {

constexpr std::size_t kTruncationThreshold = 100;
constexpr std::size_t kKeptWhenTruncated = 99;

std::string_view sectionURL(const IDEActivityLogSection& section) {
    return section.location() ? section.location()->documentURLString() : std::string_view();
}

std::shared_ptr<IDEActivityLogMessage> truncationMessage(std::size_t dropped) {
    const std::string title = "Warning: " + std::to_string(dropped) + " issues were truncated";
    return std::make_shared<IDEActivityLogMessage>(IDEActivityLogMessage::Fields{
        .title = title,
        .location = std::make_shared<DVTDocumentLocation>(DVTDocumentLocation::Fields{}),
        .categoryIdent = "Warning",
    });
}

std::string_view titleOf(const IDEActivityLogMessage& message) {
    if (auto* step = dynamic_cast<const IDEActivityLogAnalyzerEventStepMessage*>(&message))
        return step->description();
    return message.title();
}

std::uint64_t plusOne(std::uint64_t value) { return value == UINT64_MAX ? value : value + 1; }

// "path:line:column:" of the notice that message gives, its numbers counted
// from 1 as the notice stores them.
std::string positionKey(const IDEActivityLogMessage& message) {
    const DVTDocumentLocation* location = message.location().get();
    std::uint64_t line = 0, column = 0;
    if (auto* text = dynamic_cast<const DVTTextDocumentLocation*>(location)) {
        line = plusOne(text->startingLineNumber());
        column = plusOne(text->startingColumnNumber());
    }
    const std::string_view url = location ? location->documentURLString() : std::string_view();
    return activitylog::replacingOccurrences(url, "file://", "") + ":" + std::to_string(line) + ":" +
           std::to_string(column) + ":";
}

}  // namespace

std::optional<std::vector<std::string>> compilerFlags(std::string_view text, PatternLimit* limit) {
    static const std::optional<Regex> pattern = compilePattern(R"(\[(-W[\w-,]*)\]+)");
    if (!pattern)
        return std::nullopt;
    std::vector<std::string> flags;
    // Every match begins with "[-W"; a text without it has none.
    if (text.find("[-W") == std::string_view::npos)
        return flags;
    PatternLimit ownLimit;
    const std::u16string utf16 = text::toUtf16(text);
    for (const RegexMatch& match : (limit ? *limit : ownLimit).allMatches(*pattern, utf16))
        flags.push_back(substringUtf16(utf16, match.whole()));
    return flags;
}

bool isDeprecatedWarning(NoticeType type, std::string_view title, const std::optional<std::string>& clangFlag) {
    if (clangFlag && clangFlag->find("-Wdeprecated") != std::string::npos)
        return true;
    switch (type) {
    case NoticeType::swiftError:
    case NoticeType::swiftWarning:
    case NoticeType::projectWarning:
    case NoticeType::clangWarning:
    case NoticeType::note:
        return title.find(" deprecated:") != std::string_view::npos ||
               title.find("was deprecated in") != std::string_view::npos ||
               title.find("has been deprecated") != std::string_view::npos;
    default:
        return false;
    }
}

NoticeList clangNotices(const std::optional<std::vector<std::string>>& flags,
                        const std::shared_ptr<IDEActivityLogSection>& sectionPtr) {
    NoticeList notices;
    if (!flags)
        return notices;
    const IDEActivityLogSection& section = *sectionPtr;
    const auto& messages = section.messages();
    const std::size_t pairs = std::min(flags->size(), messages.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        if (!messages[i])
            continue;
        const std::string& flag = (*flags)[i];
        const NoticeType kind =
            flag.find("-Werror") != std::string::npos ? NoticeType::clangError : NoticeType::clangWarning;
        NoticePtr notice = Notice::fromLogMessage(kind, *messages[i], flag, std::nullopt, sectionPtr);
        if (isDeprecatedWarning(kind, notice->title(), notice->clangFlag())) {
            if (notice->documentURL() == sectionURL(section))
                notices.push_back(notice->withType(NoticeType::deprecatedWarning));
            continue;
        }
        notices.push_back(std::move(notice));
    }
    return notices;
}

DiagnosticBlocks diagnosticBlocks(std::string_view text) {
    // The lines of the blocks, each block's first line and the lines after
    // it; then the blocks are joined into one text that they all share.
    std::vector<std::string_view> lines;
    std::vector<std::size_t> firstLines;
    std::size_t size = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !(text[end] == '\r' && (end + 1 >= text.size() || text[end + 1] != '\n')))
            ++end;
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty()) {
            if (line.find(": error:") != std::string_view::npos || line.find(": warning:") != std::string_view::npos) {
                firstLines.push_back(lines.size());
                lines.push_back(line);
                size += line.size();
            } else if (!firstLines.empty()) {
                lines.push_back(line);
                size += 1 + line.size();
            }
        }
        start = end + 1;
    }
    DiagnosticBlocks map;
    if (firstLines.empty())
        return map;
    auto joined = std::make_shared<std::string>();
    joined->reserve(size);
    firstLines.push_back(lines.size());
    for (std::size_t block = 0; block + 1 < firstLines.size(); ++block) {
        const std::size_t begin = joined->size();
        for (std::size_t line = firstLines[block]; line < firstLines[block + 1]; ++line) {
            if (line != firstLines[block])
                joined->push_back('\n');
            joined->append(lines[line]);
        }
        // Only a block's first line holds either marker, and its key, the
        // text before the marker, is a piece of the output itself.
        const std::string_view first = lines[firstLines[block]];
        std::size_t at = first.find(": error:");
        if (at == std::string_view::npos)
            at = first.find(": warning:");
        map.insert_or_assign(first.substr(0, at + 1),
                             SharedText(joined, std::string_view(*joined).substr(begin, joined->size() - begin)));
    }
    return map;
}

NoticeList noticesFromMessage(const IDEActivityLogMessage& message, SectionContext& context) {
    NoticeList result;
    if (dynamic_cast<const IDEActivityLogAnalyzerResultMessage*>(&message)) {
        for (const auto& sub : message.subMessages())
            if (sub && dynamic_cast<const IDEActivityLogAnalyzerEventStepMessage*>(sub.get()))
                result.push_back(Notice::fromLogMessage(NoticeType::analyzerWarning, *sub, std::nullopt, std::nullopt,
                                                        context.section));
        return result;
    }

    const IDEActivityLogSection& section = *context.section;
    NoticeType kind;
    if (!message.categoryIdent().empty()) {
        kind = noticeTypeFromTitle(message.categoryIdent());
    } else {
        if (!context.textKind)
            context.textKind = noticeTypeFromTitle(section.text());
        kind = *context.textKind;
    }
    if (!context.text)
        context.text = SharedText(context.section, section.text());
    std::optional<SharedText> detail = context.text;
    std::optional<NoticeType> finalKind;

    if ((kind == NoticeType::swiftError || kind == NoticeType::swiftWarning) && !section.text().starts_with("error:")) {
        const std::string_view url = sectionURL(section);
        const std::string_view noticeURL = message.location() ? message.location()->documentURLString() : std::string_view();
        if (!url.empty() && url != noticeURL)
            return result;
        if (!context.blocks)
            context.blocks = diagnosticBlocks(section.text());
        const auto block = context.blocks->find(positionKey(message));
        detail = block == context.blocks->end() ? std::nullopt : std::optional<SharedText>(block->second);
    }

    if (isDeprecatedWarning(kind, titleOf(message), std::nullopt))
        finalKind = NoticeType::deprecatedWarning;
    else if (kind == NoticeType::error && context.stepKind == DetailStepType::linker)
        finalKind = NoticeType::linkerError;
    else if (kind == NoticeType::scriptPhaseError)
        detail = SharedText(std::string(detail ? detail->view() : std::string_view()) + " " +
                            std::string(section.signature()));
    NoticePtr notice =
        Notice::fromLogMessage(finalKind.value_or(kind), message, std::nullopt, std::move(detail), context.section);
    result.push_back(std::move(notice));
    return result;
}

}  // namespace extraction

NoticeList Notice::parseFromLogSection(const std::shared_ptr<IDEActivityLogSection>& original, DetailStepType stepKind,
                                       bool truncLargeIssues, PatternLimit* limit) {
    std::shared_ptr<IDEActivityLogSection> section = original;
    const auto& messages = original->messages();
    if (truncLargeIssues && messages.size() > extraction::kTruncationThreshold) {
        std::vector<std::shared_ptr<IDEActivityLogMessage>> kept(messages.begin(),
                                                                 messages.begin() + extraction::kKeptWhenTruncated);
        kept.push_back(extraction::truncationMessage(messages.size() - extraction::kKeptWhenTruncated));
        section = sections::withMessages(original, std::move(kept));
    }
    NoticeList notices;
    if (section->messages().empty())
        return notices;

    notices = extraction::clangNotices(extraction::compilerFlags(section->text(), limit), section);
    std::unordered_set<std::string_view> clangTitles;
    for (const NoticePtr& notice : notices)
        clangTitles.insert(notice->title());

    extraction::SectionContext context{.section = section, .stepKind = stepKind};
    for (const auto& message : section->messages()) {
        if (!message || clangTitles.contains(message->title()))
            continue;
        for (NoticePtr& notice : extraction::noticesFromMessage(*message, context))
            notices.push_back(std::move(notice));
    }
    return notices;
}

}  // namespace lorvane::buildsteps
