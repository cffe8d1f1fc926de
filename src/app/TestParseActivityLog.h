#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lorvane {

// The developer test of the compiled-file walk that the compilation-database
// assistant performs: parses the build log at logPath, collects the files
// compiled under the driver section titled "Compile Lorvane", keeps the Swift
// source files of the project folder at projectFolder, and prints their
// paths, sorted, to out: the number of elements, then one quoted path per
// line. Each problem (a log that cannot be read or parsed, a file location
// that is not a file URL) is one line on err. Returns the printed paths; none
// printed on a failed parse.
std::vector<std::string> testParseActivityLog(const std::string& logPath, const std::string& projectFolder,
                                              std::ostream& out, std::ostream& err);

// A list of texts the way a debugging dump prints it: "▿ 2 elements", then
// each text quoted and escaped on a line of its own after "  - ".
std::string dumpedTexts(const std::vector<std::string>& texts);

}  // namespace lorvane
