#include "activitylog/QuotedText.h"

#include <cstdio>

namespace lorvane::activitylog {

std::string quotedText(std::string_view text) {
    std::string result = "\"";
    for (const char c : text) {
        switch (c) {
        case '\0': result += "\\0"; break;
        case '\t': result += "\\t"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '"': result += "\\\""; break;
        case '\'': result += "\\'"; break;
        case '\\': result += "\\\\"; break;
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
    return result + "\"";
}

}  // namespace lorvane::activitylog
