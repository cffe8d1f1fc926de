/*
 * Scans ASCII command signatures byte by byte in place of regular expressions. Small helpers
 * mirror \s, \w and the line ends that "." stops at, and each scan walks positions with find and
 * these helpers. The results are views into the input, so the input must outlive them.
 */
#include "buildsteps/CommandScans.h"

namespace lorvane::buildsteps::scans {

namespace {

// The ASCII members of the patterns' classes \s, \w and the line ends that
// "." stops at.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isWord(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Covers \n, \v, \f and \r, the bytes from 10 to 13.
bool isLineEnd(char c) { return c >= '\n' && c <= '\r'; }

// The end of the run of word characters from position at.
std::size_t wordEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && isWord(text[at]))
        ++at;
    return at;
}

constexpr std::string_view kSwift = ".swift";

}  // namespace

bool compilesOneSwiftFile(std::string_view ascii) {
    constexpr std::string_view prefix = "CompileSwift";
    if (!ascii.starts_with(prefix))
        return false;
    std::size_t at = prefix.size();
    // Runs twice; each pass needs a blank followed by at least one word character, as \s\w+ does.
    for (int word = 0; word < 2; ++word) {
        if (at >= ascii.size() || !isBlank(ascii[at]))
            return false;
        const std::size_t end = wordEnd(ascii, at + 1);
        if (end == at + 1)
            return false;
        at = end;
    }
    if (at >= ascii.size() || !isBlank(ascii[at]))
        return false;
    const std::size_t from = at + 1;
    // ".swift" and the blank after it, with at least one character before it
    // on the line that starts at from.
    std::size_t lineEnd = from;
    // Bounds how far .+ can reach, since it stops at the first line end.
    while (lineEnd < ascii.size() && !isLineEnd(ascii[lineEnd]))
        ++lineEnd;
    // The search starts at from+1 because .+ needs one character before ".swift". For
    // "CompileSwift normal arm64 a.swift ", ".swift" is found at a and followed by a blank, so the
    // result is true.
    for (std::size_t found = ascii.find(kSwift, from + 1); found != std::string_view::npos && found < lineEnd;
         found = ascii.find(kSwift, found + 1))
        if (found + kSwift.size() < ascii.size() && isBlank(ascii[found + kSwift.size()]))
            return true;
    return false;
}

std::vector<std::string_view> swiftFileArguments(std::string_view ascii) {
    std::vector<std::string_view> paths;
    std::size_t at = 0;
    while (at < ascii.size()) {
        // A whole argument: a run of non-blanks that follows a blank.
        while (at < ascii.size() && isBlank(ascii[at]))
            ++at;
        const std::size_t start = at;
        while (at < ascii.size() && !isBlank(ascii[at]))
            ++at;
        const std::string_view argument = ascii.substr(start, at - start);
        // start > 0 means a blank came before the argument, and the size check requires more than
        // ".swift" itself. The argument always ends at a blank or at the end of the text, which
        // matches the lookahead.
        if (start > 0 && argument.size() > kSwift.size() && argument.ends_with(kSwift))
            paths.push_back(argument);
    }
    return paths;
}

std::optional<std::string_view> swiftArchitecture(std::string_view ascii) {
    constexpr std::string_view prefix = "CompileSwift normal ";
    if (!ascii.starts_with(prefix))
        return std::nullopt;
    // \w* may match nothing: "CompileSwift normal  x" yields an empty view, not none.
    const std::size_t end = wordEnd(ascii, prefix.size());
    if (end >= ascii.size() || ascii[end] != ' ')
        return std::nullopt;
    return ascii.substr(prefix.size(), end - prefix.size());
}

std::optional<std::string_view> clangArchitecture(std::string_view ascii) {
    constexpr std::string_view prefix = "normal ";
    constexpr std::string_view suffix = " objective-c";
    // Each occurrence of "normal " is tried in turn; the first one followed by a non-empty word
    // and " objective-c" wins.
    for (std::size_t found = ascii.find(prefix); found != std::string_view::npos;
         found = ascii.find(prefix, found + 1)) {
        const std::size_t start = found + prefix.size();
        const std::size_t end = wordEnd(ascii, start);
        if (end > start && ascii.substr(end).starts_with(suffix))
            return ascii.substr(start, end - start);
    }
    return std::nullopt;
}

}  // namespace lorvane::buildsteps::scans
