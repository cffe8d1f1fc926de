#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::text {

// UTF-8 <-> UTF-16. Invalid UTF-8 becomes U+FFFD, never an error.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
QString toQString(std::string_view utf8);
std::string fromQString(const QString& text);

// Whether every byte is below 128.
bool isAscii(std::string_view text);
// Both take texts of any length (ICU counts in 32 bits; longer texts go
// through it in pieces).
bool isValidUtf8(std::string_view bytes);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

namespace detail {
// The bytes in pieces of at most maxPiece bytes (at least 4), each cut before
// a byte that cannot continue a character, so that the whole is valid UTF-8
// exactly when every piece is and repairing the pieces repairs the whole.
std::vector<std::string_view> utf8Pieces(std::string_view bytes, std::size_t maxPiece);
}  // namespace detail

// Unicode normalisation form C.
std::string nfc(std::string_view utf8);

// Full Unicode lower-casing, independent of the user's locale (so "İ" gives
// "i̇" and "ẞ" gives "ß"). ASCII text takes a fast path.
std::string lowercased(std::string_view utf8);

// Case-insensitive ordering by full case folding: negative, zero or positive.
int compareCaseInsensitive(std::string_view a, std::string_view b);
// A sort key of the text, appended to out: its full case folding, each UTF-16
// code unit written as UTF-8 writes a character (so a key is the folded text
// in UTF-8 where no surrogate pair occurs). Two keys compared byte by byte
// order their texts as compareCaseInsensitive does, which compares the
// foldings by UTF-16 code units: a sort that compares many texts folds each
// once. ASCII text takes a fast path.
void appendCaseFoldKey(std::string& out, std::string_view utf8);

// The number of extended grapheme clusters (user-perceived characters).
std::size_t graphemeCount(std::string_view utf8);
// The first count extended grapheme clusters of the text, as a prefix of it;
// none when the text has no more than count. Reads no further than it needs.
std::optional<std::string_view> graphemePrefix(std::string_view utf8, std::size_t count);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
// text.find(part), in one fast pass over a long text: find stops at every
// byte that equals part's first, and compares from there.
std::size_t find(std::string_view text, std::string_view part);

}  // namespace lorvane::text
