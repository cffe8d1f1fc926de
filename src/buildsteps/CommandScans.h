#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// Byte scans over ASCII command texts that find what the steps' patterns find
// in them, without a regular expression engine or a UTF-16 copy. Each takes
// ASCII text only (text::isAscii); other texts go through the patterns.
namespace lorvane::buildsteps::scans {

// Whether the command compiles one Swift file: "CompileSwift", a blank, a
// word, a blank, a word, a blank, then on that line a file name ending in
// ".swift" followed by a blank. The pattern:
//   ^CompileSwift\s\w+\s\w+\s.+\.swift\s
bool compilesOneSwiftFile(std::string_view ascii);

// The whole-argument paths ending in ".swift" (each after a blank, with more
// than ".swift" in it, and followed by a blank or the end), in order. The
// pattern, group 1:
//   \s([^\s]+\.swift)(?=\s|$)
std::vector<std::string_view> swiftFileArguments(std::string_view ascii);

// The architecture of "CompileSwift normal <arch> ...": the word after the
// prefix when a space follows it (possibly empty). The pattern, group 1:
//   ^CompileSwift normal (\w*) 
std::optional<std::string_view> swiftArchitecture(std::string_view ascii);

// The architecture of the first "normal <arch> objective-c". The pattern,
// group 1:
//   normal (\w+) objective-c
std::optional<std::string_view> clangArchitecture(std::string_view ascii);

}  // namespace lorvane::buildsteps::scans
