/*
 * Reads numbers from build output the same way in every locale. readDouble parses the whole text
 * with strtod_l and a cached C locale, and readFiniteDouble maps a failed or non-finite result to
 * 0. readInteger checks the characters strictly before from_chars does the range check.
 * readGroupedInteger parses with a per-thread ICU "en" decimal formatter that accepts comma
 * grouping and keeps the integer part.
 */
#include "buildsteps/NumberReading.h"

#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/unistr.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <algorithm>
#include <climits>
#include <string>

namespace lorvane::buildsteps::numbers {

namespace {

locale_t cLocale() {
    // Created once and shared by every call.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

bool isSpaceOrNul(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\0'; }

}  // namespace

std::optional<double> readDouble(std::string_view text) {
    // strtod would skip leading white space, so a text starting with it is refused here to require
    // the whole text to be the number.
    if (text.empty() || isSpaceOrNul(text.front()))
        return std::nullopt;
    // strtod_l needs a terminated text; one with an embedded NUL cannot read whole.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    // Anything left unread makes the text invalid.
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return value;
}

double readFiniteDouble(std::string_view text) {
    const auto value = readDouble(text);
    return value && std::isfinite(*value) ? *value : 0.0;
}

std::optional<std::int64_t> readInteger(std::string_view text) {
    // from_chars does not accept '+', so one leading '+' is removed. "+-5" then fails the digit
    // check because '-' is not a digit.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    const std::string_view digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    // An out-of-range value makes from_chars report an error, so "9223372036854775808" gives none.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> readGroupedInteger(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // One formatter per thread: ICU formatters may not be shared while parsing.
    thread_local std::unique_ptr<icu::NumberFormat> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> made(
            icu::NumberFormat::createInstance(icu::Locale("en"), UNUM_DECIMAL, status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    if (!format)
        return std::nullopt;
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(std::min<std::size_t>(text.size(), INT32_MAX))));
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(source, result, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Integer results are returned as they are; only doubles need the range check below.
    if (result.getType() == icu::Formattable::kInt64 || result.getType() == icu::Formattable::kLong)
        return result.getInt64(status);
    const double number = result.getDouble(status);
    if (U_FAILURE(status) || !std::isfinite(number))
        return std::nullopt;
    // The fraction is dropped toward zero: "12.9" gives 12 and "-12.9" gives -12.
    const double whole = std::trunc(number);
    // The bounds are -2^63, included, and 2^63, excluded, both exact as doubles.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
    return std::int64_t(whole);
}

}  // namespace lorvane::buildsteps::numbers
