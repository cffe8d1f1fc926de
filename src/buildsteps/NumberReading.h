#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Numbers of compiler and linker output, read the same in every locale.
namespace lorvane::buildsteps::numbers {

// The whole text as a C-locale floating-point number (the forms strtod
// accepts: decimal, hexadecimal, infinity, not-a-number); none for an empty
// text, one that begins with white space or NUL, or one with characters left
// over.
std::optional<double> readDouble(std::string_view text);

// readDouble, with 0 for a text that does not read and for a result that is
// not finite (JSON has no infinity or not-a-number).
double readFiniteDouble(std::string_view text);

// An optional sign and at least one digit, nothing else, within the signed
// 64-bit range.
std::optional<std::int64_t> readInteger(std::string_view text);

// A decimal number in the "en" style, digit grouping with commas allowed
// ("1,234,567"), which must use the whole text; its integer part, or none
// when the text does not read or the part is outside the signed 64-bit range.
// Thread-safe.
std::optional<std::int64_t> readGroupedInteger(std::string_view text);

}  // namespace lorvane::buildsteps::numbers
