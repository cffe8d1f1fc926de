#include "project/SourceCache.h"

#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace lorvane {

namespace {

std::vector<std::string> readLines(const std::string& path) {
    std::optional<std::string> bytes = readRegularFile(path);
    if (!bytes)
        return {};
    if (!text::isValidUtf8(*bytes))
        *bytes = text::sanitizeUtf8(*bytes);
    return SourceCache::splitLines(*bytes);
}

// The byte length of the first count grapheme clusters of line (the whole line
// when it has fewer).
std::size_t graphemePrefixBytes(const std::string& line, std::uint64_t count) {
    if (count >= line.size())
        return line.size();
    // ASCII followed by ASCII always breaks between characters (lines hold no CR LF).
    bool ascii = true;
    for (std::size_t i = 0; i <= count; ++i)
        if ((unsigned char)line[i] >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return std::size_t(count);

    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(created);
    }();
    if (!iterator)
        return std::size_t(count);
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, line.data(), int64_t(line.size()), &status);
    if (U_FAILURE(status))
        return line.size();
    iterator->setText(text, status);
    std::size_t end = line.size();
    if (U_SUCCESS(status)) {
        int32_t boundary = iterator->first();
        for (std::uint64_t i = 0; i < count && boundary != icu::BreakIterator::DONE; ++i)
            boundary = iterator->next();
        if (boundary != icu::BreakIterator::DONE)
            end = std::size_t(boundary);
    }
    // Detach the iterator from the text before closing it.
    iterator->setText(icu::UnicodeString());
    utext_close(text);
    return std::min(end, line.size());
}

std::string joinLines(const std::vector<std::string>& lines, std::size_t first, std::size_t last) {
    std::size_t size = 0;
    for (std::size_t i = first; i <= last; ++i)
        size += lines[i].size() + 1;
    std::string out;
    out.reserve(size);
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first)
            out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::vector<std::string> SourceCache::splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const unsigned char c = (unsigned char)text[i];
        std::size_t endLength = 0;
        if (c >= 0x0A && c <= 0x0D)
            endLength = (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        else if (c == 0xC2 && i + 1 < n && (unsigned char)text[i + 1] == 0x85)
            endLength = 2;
        else if (c == 0xE2 && i + 2 < n && (unsigned char)text[i + 1] == 0x80 &&
                 ((unsigned char)text[i + 2] == 0xA8 || (unsigned char)text[i + 2] == 0xA9))
            endLength = 3;
        if (endLength == 0) {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += endLength;
        start = i;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

void SourceCache::removeCommonIndentation(std::vector<std::string>& lines) {
    std::size_t shared = std::numeric_limits<std::size_t>::max();
    for (const auto& line : lines) {
        const std::size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string::npos)
            continue;  // blanks only: no say in the shared indentation
        shared = std::min(shared, indent);
    }
    if (shared == 0 || shared == std::numeric_limits<std::size_t>::max())
        return;
    for (auto& line : lines)
        line.erase(0, std::min(shared, line.size()));
}

const std::vector<std::string>& SourceCache::lines(const Location& location) {
    std::string path = fileurl::decodedPath(location.uri);
    auto it = m_cache.find(path);
    if (it != m_cache.end())
        return it->second;
    std::vector<std::string> fileLines = readLines(path);
    return m_cache.emplace(std::move(path), std::move(fileLines)).first->second;
}

std::string SourceCache::textOfLines(const Location& location) {
    const auto& fileLines = lines(location);
    const std::uint64_t first = location.range.start.line;
    if (fileLines.empty() || first >= fileLines.size() || location.range.end.line < first)
        return {};
    const std::size_t last = std::size_t(std::min<std::uint64_t>(location.range.end.line, fileLines.size() - 1));
    std::vector<std::string> selected(fileLines.begin() + std::ptrdiff_t(first),
                                      fileLines.begin() + std::ptrdiff_t(last) + 1);
    removeCommonIndentation(selected);
    return joinLines(selected, 0, selected.size() - 1);
}

std::string SourceCache::textOfSelection(const Location& location) {
    if (!location.selectionRange)
        return textOfLines(location);
    const LSPRange& selection = *location.selectionRange;
    const auto& fileLines = lines(location);
    const std::uint64_t first = selection.start.line;
    if (fileLines.empty() || first >= fileLines.size() || selection.end.line < first)
        return {};
    if (selection.end.line >= fileLines.size())
        return joinLines(fileLines, std::size_t(first), fileLines.size() - 1);  // clamped: the last line stays whole
    const std::size_t last = std::size_t(selection.end.line);
    std::string out = first == last ? std::string() : joinLines(fileLines, std::size_t(first), last - 1) + '\n';
    const std::string& lastLine = fileLines[last];
    out.append(lastLine, 0, graphemePrefixBytes(lastLine, selection.end.character));
    return out;
}

void SourceCache::removeEntry(std::string_view fileUrl) { m_cache.erase(fileurl::decodedPath(fileUrl)); }

bool SourceCache::hasEntry(std::string_view fileUrl) const {
    return m_cache.count(fileurl::decodedPath(fileUrl)) != 0;
}

}  // namespace lorvane
