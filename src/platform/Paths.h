#pragma once

#include <string>

// Path texts, handled as texts: nothing here looks at the file system except
// for the current folder and the password database ("~user").
namespace lorvane::paths {

// The process's current folder, or "/" when it cannot be read.
std::string currentDirectory();

// base and component joined by one "/" (trailing separators of base dropped;
// the component keeps its own leading separator, as file URLs do).
std::string joinPath(const std::string& base, const std::string& component);

// An absolute path with its "." and ".." components and redundant separators
// removed ("/" at the least).
std::string standardized(const std::string& path);

// A leading "~" or "~user" replaced by that home folder; anything else, and
// an unknown user, unchanged.
std::string expandingTilde(const std::string& path, const std::string& home);

// The last component ("/" for the root; trailing separators ignored).
std::string lastPathComponent(const std::string& path);

// The path made absolute: a leading tilde expanded, a relative path taken from
// the current folder, then standardized.
std::string absolutePath(const std::string& path, const std::string& home);
// The same with the user's home folder.
std::string absolutePath(const std::string& path);

}  // namespace lorvane::paths
