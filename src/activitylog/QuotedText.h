#pragma once

#include <string>
#include <string_view>

namespace lorvane::activitylog {

// A text between double quotes as a debugging dump shows it: quotes,
// backslashes and control characters escaped, so that it prints on one line
// as it is.
std::string quotedText(std::string_view text);

// The text with its control characters escaped as quotedText escapes them,
// and nothing else changed.
std::string controlsEscaped(std::string_view text);

}  // namespace lorvane::activitylog
