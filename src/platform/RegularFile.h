#pragma once

#include <optional>
#include <string>

namespace lorvane {

// The bytes of the regular file at path (links followed). None, with why in
// error, when nothing is there or it cannot be read, and for anything that is
// not a regular file: a folder, or a pipe or device, whose opening could wait
// for ever or whose reading may never end.
std::optional<std::string> readRegularFile(const std::string& path, std::string* error = nullptr);

}  // namespace lorvane
