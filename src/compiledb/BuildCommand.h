#pragma once

#include "compiledb/FileItem.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane::compiledb {

// The text as one word of a POSIX shell command (bash, zsh, sh): every ASCII
// character other than letters, digits and _@%+:,./- gets a backslash before
// it (a blank gives "\ "), other characters pass unchanged, and the empty text
// gives ''. None when the text holds a line break or another control
// character, which a backslash cannot quote.
std::optional<std::string> shellWord(std::string_view text);

// Shown in place of a command that would need such a character.
inline constexpr std::string_view kUnquotableCommandMessage =
    "The command cannot be shown: a folder, project file or scheme name holds a line break or another "
    "control character, which a pasted shell command cannot carry. Rename it, then start over.";

// The folder beside the project file into which the wizard's build sends its
// derived data: <folder of the project file>/.orrelin/xcodebuild/derived-data-<buildID>,
// a plain path without a trailing "/". projectFileURL may end with "/" or not.
std::string derivedDataFolderPath(const URL& projectFileURL, std::string_view buildID);

// The plain path of the folder that holds the project file.
std::string projectFolderPath(const URL& projectFileURL);

// The project file's name: the last component of its URL's path.
std::string projectFileName(const URL& projectFileURL);

// The clean-build command in six lines joined by " \" and a line feed:
// xcodebuild, -scheme, -project (the project file's name), -resultBundlePath
// /tmp/xcodescratch-<buildID>, -derivedDataPath, clean build. The scheme, the
// file name and the folder path are written as shell words. None when one of
// them cannot be.
std::optional<std::string> xcodebuildCommand(std::string_view scheme, const URL& projectFileURL,
                                              std::string_view buildID, std::string_view derivedDataPath);

// "cd <folder of the project file> && \", a line feed, then xcodebuildCommand
// with derivedDataFolderPath: the text the user pastes. None as above.
std::optional<std::string> buildCommandLines(std::string_view scheme, const URL& projectFileURL,
                                             std::string_view buildID);

// What the scheme listing runs, as a user would type it in the project folder:
// "xcodebuild -list -project <name> -json". The listing itself runs the
// program with an argument list, never through a shell.
std::optional<std::string> schemeListingCommandText(const URL& projectFileURL);

}  // namespace lorvane::compiledb
