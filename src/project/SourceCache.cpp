/*
 * Caches the lines of source files by decoded path and cuts out the text that LSP locations point
 * at. A file is read once, up to maximumSourceFileSize, with invalid UTF-8 sanitized. SourceLines
 * keeps the text in one buffer, plus a start offset and a line-end length for each line, using the
 * line ends that lineEndLengthAt recognises. textOfLines returns whole lines with their shared
 * indentation removed. textOfSelection cuts the last line after a count of grapheme clusters. An
 * unreadable file is cached like any other, so it is not read again until removeEntry.
 */
#include "project/SourceCache.h"

#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace lorvane {

namespace {

SourceLines readLines(const std::string& path) {
    BoundedRead read = readRegularFileUpTo(path, maximumSourceFileSize);
    if (!read.bytes)
        return {};
    if (!text::isValidUtf8(*read.bytes))
        *read.bytes = text::sanitizeUtf8(*read.bytes);
    return SourceLines(std::move(*read.bytes));
}

// The length of the line end at i of text (0 when there is none there).
std::size_t lineEndLengthAt(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    const unsigned char c = (unsigned char)text[i];
    if (c >= 0x0A && c <= 0x0D)
        return (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    if (c == 0xC2 && i + 1 < n && (unsigned char)text[i + 1] == 0x85)
        return 2;
    if (c == 0xE2 && i + 2 < n && (unsigned char)text[i + 1] == 0x80 &&
        ((unsigned char)text[i + 2] == 0xA8 || (unsigned char)text[i + 2] == 0xA9))
        return 3;
    return 0;
}

// The byte length of the first count grapheme clusters of line (the whole line
// when it has fewer).
std::size_t graphemePrefixBytes(std::string_view line, std::uint64_t count) {
    // Each cluster takes at least one byte, so a count at or past the byte length takes the whole
    // line.
    if (count >= line.size())
        return line.size();
    // ASCII followed by ASCII always breaks between characters (lines hold no CR LF).
    bool ascii = true;
    // Checking through index count includes the byte after the prefix. If all are below 0x80, each
    // of the first count bytes is its own cluster: "abc" with count 2 checks a, b and c and
    // returns 2.
    for (std::size_t i = 0; i <= count; ++i)
        if ((unsigned char)line[i] >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return std::size_t(count);

    // One iterator per thread, created once; if ICU cannot create it, clusters are counted as
    // bytes.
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
    // When ICU cannot wrap the text, the whole line is returned.
    if (U_FAILURE(status))
        return line.size();
    iterator->setText(text, status);
    std::size_t end = line.size();
    if (U_SUCCESS(status)) {
        int32_t boundary = iterator->first();
        // first() is offset 0 and each next() moves one cluster on, so after count steps boundary
        // ends the count-th cluster. DONE means the line ran out, which keeps the whole line.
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

template <class Lines>
std::string joinLines(const Lines& lines, std::size_t first, std::size_t last) {
    std::size_t size = 0;
    // Each line plus one for its newline: one byte more than the result needs, so appending never
    // reallocates.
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

SourceLines::SourceLines(std::string text) : m_text(std::move(text)) {
    // Text over UINT32_MAX bytes is kept, but no line offsets are recorded, since offsets are
    // 32-bit.
    if (m_text.size() > UINT32_MAX)
        return;
    // Counted first, so that the offsets take no more room than they need.
    std::size_t count = 1;
    for (std::size_t i = 0; i < m_text.size();) {
        const std::size_t end = lineEndLengthAt(m_text, i);
        // Lines are one more than the line ends: "a\nb\r\n" has two ends and so three lines, the
        // last one empty.
        count += end != 0;
        i += end != 0 ? end : 1;
    }
    m_starts.reserve(count);
    m_endLengths.reserve(count);
    m_starts.push_back(0);
    for (std::size_t i = 0; i < m_text.size();) {
        const std::size_t end = lineEndLengthAt(m_text, i);
        if (end == 0) {
            ++i;
            continue;
        }
        m_endLengths.push_back(std::uint8_t(end));
        i += end;
        m_starts.push_back(std::uint32_t(i));
    }
    // The last line has no end; its 0 keeps m_endLengths parallel to m_starts.
    m_endLengths.push_back(0);
}

std::string_view SourceLines::operator[](std::size_t i) const {
    const std::size_t start = m_starts[i];
    const std::size_t end = i + 1 < m_starts.size() ? m_starts[i + 1] - m_endLengths[i] : m_text.size();
    return std::string_view(m_text).substr(start, end - start);
}

std::vector<std::string> SourceCache::splitLines(std::string_view text) {
    const SourceLines lines{std::string(text)};
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.emplace_back(lines[i]);
    return out;
}

void SourceCache::removeCommonIndentation(std::vector<std::string>& lines) {
    std::size_t shared = std::numeric_limits<std::size_t>::max();
    for (const auto& line : lines) {
        const std::size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string::npos)
            continue;  // blanks only: no say in the shared indentation
        shared = std::min(shared, indent);
    }
    // Nothing is stripped when some line starts with text, or when every line is blank.
    if (shared == 0 || shared == std::numeric_limits<std::size_t>::max())
        return;
    for (auto& line : lines)
        line.erase(0, std::min(shared, line.size()));
}

const SourceLines& SourceCache::lines(const Location& location) {
    std::string path = fileurl::decodedPath(location.uri);
    auto it = m_cache.find(path);
    if (it != m_cache.end())
        return it->second;
    SourceLines fileLines = readLines(path);
    return m_cache.emplace(std::move(path), std::move(fileLines)).first->second;
}

std::string SourceCache::textOfLines(const Location& location) {
    const auto& fileLines = lines(location);
    const std::uint64_t first = location.range.start.line;
    // An empty file, a start past the end or a reversed range gives empty text; an end past the
    // file is clamped to the last line.
    if (fileLines.empty() || first >= fileLines.size() || location.range.end.line < first)
        return {};
    const std::size_t last = std::size_t(std::min<std::uint64_t>(location.range.end.line, fileLines.size() - 1));
    std::vector<std::string> selected;
    selected.reserve(last - std::size_t(first) + 1);
    for (std::size_t i = std::size_t(first); i <= last; ++i)
        selected.emplace_back(fileLines[i]);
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
    // Lines before the last are taken whole, each followed by a newline. The last is cut at
    // end.character, counted in grapheme clusters.
    std::string out = first == last ? std::string() : joinLines(fileLines, std::size_t(first), last - 1) + '\n';
    const std::string_view lastLine = fileLines[last];
    out.append(lastLine, 0, graphemePrefixBytes(lastLine, selection.end.character));
    return out;
}

void SourceCache::removeEntry(std::string_view fileUrl) { m_cache.erase(fileurl::decodedPath(fileUrl)); }

bool SourceCache::hasEntry(std::string_view fileUrl) const {
    return m_cache.count(fileurl::decodedPath(fileUrl)) != 0;
}

}  // namespace lorvane
