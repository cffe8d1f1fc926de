/*
 * Builds escaped forms of a text byte by byte through one shared helper: quotedText wraps the
 * result in double quotes and also escapes quotes and backslashes, while controlsEscaped only
 * escapes control characters. Bytes of 0x80 and above pass through unchanged, so UTF-8 sequences
 * stay intact.
 */
#include "activitylog/QuotedText.h"

#include <cstdio>

namespace lorvane::activitylog {

namespace {

// Appends c, escaped when it is a control character or, with quoting, a
// quote or a backslash.
void appendEscaped(std::string& result, char c, bool quoting) {
    switch (c) {
    case '\0': result += "\\0"; return;
    case '\t': result += "\\t"; return;
    case '\n': result += "\\n"; return;
    case '\r': result += "\\r"; return;
    case '"':
    case '\'':
    case '\\':
        // Without quoting, quotes and backslashes are kept as they are.
        if (quoting)
            result += '\\';
        result += c;
        return;
    default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%X}", static_cast<unsigned>(c));
            result += escaped;
        } else {
            result.push_back(c);
        }
    }
}

}  // namespace

std::string quotedText(std::string_view text) {
    std::string result = "\"";
    for (const char c : text)
        appendEscaped(result, c, true);
    return result + "\"";
}

std::string controlsEscaped(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
        appendEscaped(result, c, false);
    return result;
}

}  // namespace lorvane::activitylog
