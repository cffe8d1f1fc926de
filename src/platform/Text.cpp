/*
 * Converts, checks, repairs, normalises, case-folds and splits UTF-8 text, mostly through ICU's
 * UTF-16 strings, with ASCII fast paths that skip ICU when no byte is 128 or above. toUnicode and
 * fromUnicode carry text between UTF-8 and ICU. ICU counts lengths in 32 bits, so isValidUtf8 and
 * sanitizeUtf8 hand texts over kMaxIcuPiece bytes to ICU in pieces from detail::utf8Pieces, each
 * cut at a character boundary. appendCaseFoldKey writes keys that sort byte by byte as
 * compareCaseInsensitive orders texts, and the grapheme functions walk ICU character break
 * iterators in the root locale.
 */
#include "platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace lorvane::text {

namespace {

// ICU takes the length as int32_t; sanitizeUtf8 passes at most kMaxIcuPiece bytes at a time, so
// the cast holds on that path.
icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
}

std::string fromUnicode(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

bool isAscii(std::string_view text) {
    // Eight bytes at a time: logs and sources are mostly ASCII.
    const char* p = text.data();
    std::size_t n = text.size();
    // The mask tests the high bit of all eight bytes at once, and memcpy reads the word without an
    // unaligned load. For 13 bytes, one word is tested here and the last 5 bytes one by one below.
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull)
            return false;
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

std::u16string toUtf16(std::string_view utf8) {
    if (isAscii(utf8))  // each byte is its own code unit
        return std::u16string(utf8.begin(), utf8.end());
    const icu::UnicodeString u = toUnicode(utf8);
    // The units are copied out of u's buffer before u goes out of scope.
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
}

std::string toUtf8(std::u16string_view utf16) {
    return fromUnicode(icu::UnicodeString(utf16.data(), int32_t(utf16.size())));
}

QString toQString(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

std::string fromQString(const QString& text) { return text.toStdString(); }

namespace detail {

std::vector<std::string_view> utf8Pieces(std::string_view bytes, std::size_t maxPiece) {
    // A continuation byte has the form 10xxxxxx.
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // With maxPiece 4, "ab€" (a b E2 82 AC) gives cut 4 at AC. Stepping back, 82 also continues
    // and E2 does not, so cut becomes 2 and the pieces are "ab" and "€". The condition cut - back
    // > start keeps every piece non-empty.
    while (bytes.size() - start > maxPiece) {
        std::size_t cut = start + maxPiece;
        // A character is at most four bytes: a byte that continues one has
        // the byte that starts it within three before. Past that it is a stray
        // continuation, which may be cut from what went before.
        for (std::size_t back = 1; back <= 3 && continues(cut) && cut - back > start; ++back) {
            if (!continues(cut - back)) {
                cut -= back;
                break;
            }
        }
        pieces.push_back(bytes.substr(start, cut - start));
        start = cut;
    }
    pieces.push_back(bytes.substr(start));
    return pieces;
}

}  // namespace detail

namespace {

// 2^30 bytes keeps each piece well below INT32_MAX.
constexpr std::size_t kMaxIcuPiece = std::size_t(1) << 30;

bool isValidUtf8Piece(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = int32_t(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // ASCII eight bytes at a time: a server's output is mostly ASCII.
        std::uint64_t word;
        // Runs of ASCII are skipped a word at a time. At the first word with a high bit, U8_NEXT
        // decodes one character at i and advances past it. A negative c marks an ill-formed
        // sequence.
        while (i + 8 <= length && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0))
            i += 8;
        if (i == length)
            break;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    if (bytes.size() <= kMaxIcuPiece)
        return isValidUtf8Piece(bytes);
    for (const std::string_view piece : detail::utf8Pieces(bytes, kMaxIcuPiece))
        if (!isValidUtf8Piece(piece))
            return false;
    return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
    // Text that is already valid is copied unchanged. The ASCII test is the cheaper one, so it
    // runs first.
    if (isAscii(bytes) || isValidUtf8(bytes))
        return std::string(bytes);
    if (bytes.size() <= kMaxIcuPiece)
        return fromUnicode(toUnicode(bytes));
    std::string out;
    for (const std::string_view piece : detail::utf8Pieces(bytes, kMaxIcuPiece))
        out += fromUnicode(toUnicode(piece));
    return out;
}

std::string nfc(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // On any ICU failure the input is returned unchanged rather than reported.
    if (U_FAILURE(status))
        return std::string(utf8);
    const icu::UnicodeString result = normalizer->normalize(toUnicode(utf8), status);
    return U_FAILURE(status) ? std::string(utf8) : fromUnicode(result);
}

std::string lowercased(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = toUnicode(utf8);
    // The root locale keeps language-specific rules, such as Turkish dotless i, out of the result.
    u.toLower(icu::Locale::getRoot());
    return fromUnicode(u);
}

int compareCaseInsensitive(std::string_view a, std::string_view b) {
    // caseCompare returns an int8_t; it is clamped to -1, 0 or 1.
    const int8_t r = toUnicode(a).caseCompare(toUnicode(b), U_FOLD_CASE_DEFAULT);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void appendCaseFoldKey(std::string& out, std::string_view utf8) {
    if (isAscii(utf8)) {
        const std::size_t start = out.size();
        out.append(utf8);
        for (auto it = out.begin() + std::ptrdiff_t(start); it != out.end(); ++it)
            if (*it >= 'A' && *it <= 'Z')
                *it = char(*it - 'A' + 'a');
        return;
    }
    // caseCompare, which compareCaseInsensitive uses, compares exactly these
    // foldings code unit by code unit. Writing each unit as UTF-8 writes a
    // character keeps that order byte by byte: the encoding is prefix-free
    // and orders as the values it encodes.
    icu::UnicodeString u = toUnicode(utf8);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    const char16_t* units = reinterpret_cast<const char16_t*>(u.getBuffer());
    // Each UTF-16 unit becomes one to three bytes. Surrogates fall in the three-byte branch one
    // unit at a time. For example, "É" folds to U+00E9, which is written as C3 A9.
    for (int32_t i = 0; i < u.length(); ++i) {
        const unsigned unit = units[i];
        if (unit < 0x80) {
            out.push_back(char(unit));
        } else if (unit < 0x800) {
            out.push_back(char(0xC0 | (unit >> 6)));
            out.push_back(char(0x80 | (unit & 0x3F)));
        } else {
            out.push_back(char(0xE0 | (unit >> 12)));
            out.push_back(char(0x80 | ((unit >> 6) & 0x3F)));
            out.push_back(char(0x80 | (unit & 0x3F)));
        }
    }
}

std::size_t graphemeCount(std::string_view utf8) {
    // Empty text gives 0 without creating an iterator.
    if (utf8.empty())
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString u = toUnicode(utf8);
    // If no iterator can be made, the count falls back to code points.
    if (U_FAILURE(status) || !it)
        return size_t(u.countChar32());
    it->setText(u);
    std::size_t count = 0;
    // Each next() returns the boundary after one more cluster, so the boundaries counted equal the
    // clusters.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next())
        ++count;
    return count;
}

std::optional<std::string_view> graphemePrefix(std::string_view utf8, std::size_t count) {
    UErrorCode status = U_ZERO_ERROR;
    // Over the UTF-8 bytes themselves, so that the breaks are byte offsets.
    std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUTF8(nullptr, utf8.data(), int64_t(utf8.size()), &status), &utext_close);
    // it is declared after ut, so it is destroyed first and never holds a closed UText.
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it)
        return std::nullopt;
    it->setText(ut.get(), status);
    if (U_FAILURE(status))
        return std::nullopt;
    // first() is offset 0; after count calls to next(), end is the byte offset just past the
    // count-th cluster.
    int32_t end = it->first();
    for (std::size_t n = 0; n < count && end != icu::BreakIterator::DONE; ++n)
        end = it->next();
    // For "abc", count 2 gives end 2 and the prefix "ab". Count 3 gives end 3, equal to the size,
    // so the result is none.
    if (end == icu::BreakIterator::DONE || std::size_t(end) >= utf8.size())
        return std::nullopt;
    return utf8.substr(0, std::size_t(end));
}

// substr clamps to the text, so a prefix longer than the text compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::size_t find(std::string_view text, std::string_view part) {
    // An empty view's data may be null, which memmem must never get.
    if (part.empty())
        return 0;
    // A part longer than the text cannot occur in it, and memmem is not called.
    if (text.size() < part.size())
        return std::string_view::npos;
    const void* at = memmem(text.data(), text.size(), part.data(), part.size());
    // The pointer memmem returns is turned back into an offset from text's start.
    return at ? std::size_t(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

}  // namespace lorvane::text
