#pragma once

#include "lsp/Location.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorvane {

// The lines of one file: its text in one buffer, and where each line starts
// and how long its line end is. Line ends are those of SourceCache::lines.
class SourceLines {
public:
    SourceLines() = default;
    // A text of 4 GiB or more has no lines.
    explicit SourceLines(std::string text);

    // The number of lines: 0 for no text at all, 1 for an empty text.
    std::size_t size() const { return m_starts.size(); }
    bool empty() const { return m_starts.empty(); }
    // Line i without its line end; valid while this object lives.
    std::string_view operator[](std::size_t i) const;

private:
    std::string m_text;
    std::vector<std::uint32_t> m_starts;
    std::vector<std::uint8_t> m_endLengths;  // 0 for the last line
};

// One project's cache of source lines. A file is read once and served from
// memory until the file-change handler drops its entry. Character counts here
// are user-perceived characters (grapheme clusters). Main thread only.
//
// Files are keyed by their decoded path, so the URL made from a path and the
// one a server writes into a location (escaped differently, perhaps) name the
// same entry. A file that cannot be read, or that is larger than
// maximumSourceFileSize, has no lines; that is remembered until the entry is
// dropped. A file is kept as one buffer with the offsets of its lines.
class SourceCache {
public:
    // The lines of the location's file, without line ends. CR LF is one line
    // end, as are LF, CR, VT, FF, NEL, LS and PS; a final line end leaves an
    // empty last line. The reference stays valid until the entry is dropped.
    const SourceLines& lines(const Location& location);

    // The whole lines of location.range, their shared indentation removed,
    // joined with "\n". Lines past the end of the file are left out.
    std::string textOfLines(const Location& location);

    // With a selection range: its lines from the start of the first line up
    // to the selection's end, indentation kept; otherwise textOfLines.
    std::string textOfSelection(const Location& location);

    // Drops the entry of a file (its file URL or a location's uri), so that
    // the next request reads the file again.
    void removeEntry(std::string_view fileUrl);
    bool hasEntry(std::string_view fileUrl) const;

    static std::vector<std::string> splitLines(std::string_view text);
    // Removes the blanks and tabs that all lines with other content share in
    // front; lines of blanks only lose as many (or become empty).
    static void removeCommonIndentation(std::vector<std::string>& lines);

private:
    std::unordered_map<std::string, SourceLines> m_cache;
};

}  // namespace lorvane
