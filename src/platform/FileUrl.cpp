#include "platform/FileUrl.h"

#include "platform/Text.h"

namespace lorvane::fileurl {

namespace {

bool pathAllowed(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case '-': case '.': case '/': case ':': case '=': case '@': case '_': case '~':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentDecodeBytes(std::string_view text) {
    // Text with no '%' has nothing to decode and is returned as it is.
    if (text.find('%') == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the '%': for "%4" (size 2, i 0), 0 + 2 >= 2 rejects
        // it, while "%41" passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The two hex digits make one byte, for example "%2F" gives 2 * 16 + 15 = 47, which is
        // '/'.
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string percentEncodePath(std::string_view path) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (pathAllowed(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            // The high and low four bits each pick an uppercase hex digit, so byte 0xE9 is written
            // as "%E9".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::optional<std::string> out = percentDecodeBytes(text);
    if (out && !text::isValidUtf8(*out))
        return std::nullopt;
    return out;
}

std::string fileUrlFromPath(std::string_view path, bool isDirectory) {
    std::string url = "file://" + percentEncodePath(path);
    if (isDirectory && (url.empty() || url.back() != '/'))
        url.push_back('/');
    return url;
}

std::string withoutFileScheme(std::string_view uri) {
    std::string stripped;
    stripped.reserve(uri.size());
    static constexpr std::string_view scheme = "file://";
    size_t pos = 0;
    while (true) {
        const size_t found = uri.find(scheme, pos);
        if (found == std::string_view::npos) {
            stripped.append(uri.substr(pos));
            break;
        }
        stripped.append(uri.substr(pos, found - pos));
        pos = found + scheme.size();
    }
    return stripped;
}

std::string decodedPath(std::string_view uri) {
    std::string stripped = withoutFileScheme(uri);
    // A file's name need not be UTF-8: the bytes are the file's.
    if (auto decoded = percentDecodeBytes(stripped))
        return *decoded;
    return stripped;
}

}  // namespace lorvane::fileurl
