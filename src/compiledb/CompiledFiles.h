#pragma once

#include "compiledb/FileItem.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lorvane {
struct ProjectConfig;
}

namespace lorvane::activitylog {
class IDEActivityLog;
class IDEActivityLogSection;
}

namespace lorvane::compiledb {

using FileItemSet = std::unordered_set<FileItem>;
using Sections = std::vector<std::shared_ptr<activitylog::IDEActivityLogSection>>;

// How a Swift driver section's signature begins: "SwiftDriver", a backslash,
// a blank, "Compilation", a blank.
inline constexpr std::string_view kSwiftDriverSignaturePrefix = "SwiftDriver\\ Compilation ";

// The compiler command line of a driver section's commandDetailDesc: its last
// line (lines end at a carriage return that no line feed follows), trimmed of
// blanks and tabs, then the part after its last " -- ". Empty when there is
// nothing.
std::string compileCommandOfDriver(std::string_view commandDetailDesc);

// The files that a build compiled, from the top-level sections of its log.
//
// The driver is the last of the sections whose title begins with
// driverTitlePrefix ("Compile " and the project's name) and whose signature
// begins with kSwiftDriverSignaturePrefix; without one nothing is collected.
// Then every leaf section below the sections (a section with sub-sections is
// never itself taken) whose signature begins with "SwiftCompile" and whose
// location names a file gives one item: its file, workingDirectory and the
// driver's command line. A location that is not a decodable "file://" URL is
// skipped, logged and handed to onSkipped when given. Equal items are
// collected once.
void collectCompiledFiles(const Sections& sections, std::string_view driverTitlePrefix,
                          const URL& workingDirectory, FileItemSet& items,
                          const std::function<void(std::string_view location)>& onSkipped = {});

// The title prefix of a project's driver section: "Compile " and its name.
std::string driverTitlePrefix(std::string_view projectName);

// The items whose file is a source file of the project (the project
// source-file test with the file's plain path).
FileItemSet projectSourceFileItems(const FileItemSet& items, const ProjectConfig& config);

// Sorts by the files' plain paths in canonical (NFC) form, compared by code
// points; items with equal paths keep their order.
void sortFileItemsByPath(std::vector<FileItem>& items);

// What a build compiled of the project's source files, for the wizard's list:
// the items of collectCompiledFiles, from folderURL(config.directory), that
// projectSourceFileItems keeps, in the order of sortFileItemsByPath, and
// those with equal paths in the order of their urls. The sections' texts are
// read in place; only the files kept are copied. Large builds are taken in
// pieces on free threads of the global thread pool as well; the sections
// must not change meanwhile.
std::vector<FileItem> projectCompiledFiles(const Sections& sections, std::string_view driverTitlePrefix,
                                           const ProjectConfig& config,
                                           const std::function<void(std::string_view location)>& onSkipped = {});

// The same for the top-level sections of a log that its owner is done with
// but for this: while the files are sorted and copied on other threads, this
// thread frees the log's sections that nothing else holds, from the last,
// until the list is made; the owner frees the rest. The texts of the files
// stay meanwhile.
std::vector<FileItem> projectCompiledFiles(activitylog::IDEActivityLog& log, std::string_view driverTitlePrefix,
                                           const ProjectConfig& config,
                                           const std::function<void(std::string_view location)>& onSkipped = {});

}  // namespace lorvane::compiledb
