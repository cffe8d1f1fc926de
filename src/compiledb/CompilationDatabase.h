#pragma once

#include "compiledb/CreateSwiftCompilationDatabaseFeature.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace lorvane::compiledb {

// The items of files whose url is selected, in the order of files.
std::vector<FileItem> fileItemsInSelection(const std::vector<FileItem>& files, const URLSet& selectedFiles);

// The text of "compile_commands.json" for the selected files: a JSON array,
// pretty-printed, slashes not escaped, one object per item with "directory"
// (the plain path of workingDirectory), "command" and "file" (the plain path
// of url). Throws nlohmann::json::exception when a text is not UTF-8 (the
// first such in list order). Long lists are written in pieces on free
// threads of the global thread pool as well.
std::string compilationDatabaseJSON(const std::vector<FileItem>& files, const URLSet& selectedFiles);

// The same text as the bytes of the file, made without clearing its memory
// first.
QByteArray compilationDatabaseBytes(const std::vector<FileItem>& files, const URLSet& selectedFiles);

// What the write would produce for the state: compilationDatabaseJSON of the
// loaded files and the selection; "" unless the files are loaded. When the
// encoding fails, the failure is logged and the text is the one-line JSON
// object {"error": "<description>"}.
std::string compilationDatabasePreview(const CreateSwiftCompilationDatabaseFeature::State& state);

}  // namespace lorvane::compiledb
