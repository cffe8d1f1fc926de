#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvane::text {

// UTF-8 <-> UTF-16. Invalid UTF-8 becomes U+FFFD, never an error.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
QString toQString(std::string_view utf8);
std::string fromQString(const QString& text);

bool isValidUtf8(std::string_view bytes);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// Unicode normalisation form C.
std::string nfc(std::string_view utf8);

// Full Unicode lower-casing, independent of the user's locale (so "İ" gives
// "i̇" and "ẞ" gives "ß"). ASCII text takes a fast path.
std::string lowercased(std::string_view utf8);

// Case-insensitive ordering by full case folding: negative, zero or positive.
int compareCaseInsensitive(std::string_view a, std::string_view b);

// The number of extended grapheme clusters (user-perceived characters).
std::size_t graphemeCount(std::string_view utf8);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);

}  // namespace lorvane::text
