/*
 * Turns a project file URL, a scheme and a build identifier into shell text: the project's folder
 * and file name from a standardized path, a derived-data folder under the project folder, and an
 * xcodebuild invocation with one option per continued line after a cd into the folder. The scheme,
 * project name and folders go through shellWord, and a word it refuses makes the whole command
 * none.
 */
#include "compiledb/BuildCommand.h"

#include <array>
#include <vector>

namespace lorvane::compiledb {

namespace {

// ASCII letters, digits and these marks are written by shellWord without a backslash.
bool isSafeInShell(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '_': case '@': case '%': case '+': case ':': case ',': case '.': case '/': case '-':
        return true;
    default:
        return false;
    }
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// The plain path of the URL, or its text when it is not a file URL.
std::string pathOf(const URL& url) {
    return filePath(url).value_or(url);
}

// "." and ".." resolved, separators not doubled, no trailing "/".
std::string standardizedPath(const std::string& path) {
    // Example: "/a/./b//../c/" keeps a, keeps b, drops b at "..", keeps c, giving "/a/c"; ".." at
    // the top is dropped and the result always begins with "/".
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    std::string out;
    for (const auto part : parts)
        out.append("/").append(part);
    return out.empty() ? "/" : out;
}

// Space, backslash, newline: the shell reads the next line as part of the same command.
constexpr std::string_view kLineSeparator = " \\\n";

}  // namespace

std::optional<std::string> shellWord(std::string_view text) {
    // Two single quotes, so the shell still sees one empty argument.
    if (text.empty())
        return "''";
    std::string out;
    // At most one backslash per byte, so twice the length is enough.
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
        if (byte < 0x80 && !isSafeInShell(byte))
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string projectFolderPath(const URL& projectFileURL) {
    const std::string path = standardizedPath(pathOf(projectFileURL));
    const std::size_t slash = path.rfind('/');
    // "/Users/me/Shop.xcodeproj" gives "/Users/me"; a file directly under the root gives "/".
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string projectFileName(const URL& projectFileURL) {
    const std::string path = standardizedPath(pathOf(projectFileURL));
    // The part after the last slash, e.g. "Shop.xcodeproj".
    return path.substr(path.rfind('/') + 1);
}

std::string derivedDataFolderPath(const URL& projectFileURL, std::string_view buildID) {
    std::string folder = projectFolderPath(projectFileURL);
    // Only the root folder ends with "/", so this avoids a doubled separator there.
    if (folder.back() != '/')
        folder += '/';
    return folder + ".orrelin/xcodebuild/derived-data-" + std::string(buildID);
}

std::optional<std::string> xcodebuildCommand(std::string_view scheme, const URL& projectFileURL,
                                              std::string_view buildID, std::string_view derivedDataPath) {
    const auto schemeWord = shellWord(scheme);
    const auto projectWord = shellWord(projectFileName(projectFileURL));
    const auto derivedDataWord = shellWord(derivedDataPath);
    if (!schemeWord || !projectWord || !derivedDataWord)
        return std::nullopt;
    // Joined with kLineSeparator, so each option sits on its own continued line.
    return joined({"xcodebuild", "-scheme " + *schemeWord, "-project " + *projectWord,
                   "-resultBundlePath /tmp/xcodescratch-" + std::string(buildID), "-derivedDataPath " + *derivedDataWord,
                   "clean build"},
                  kLineSeparator);
}

std::optional<std::string> buildCommandLines(std::string_view scheme, const URL& projectFileURL,
                                             std::string_view buildID) {
    const auto folderWord = shellWord(projectFolderPath(projectFileURL));
    // Both are built before the check, and a refusal in either gives none.
    const auto command =
        xcodebuildCommand(scheme, projectFileURL, buildID, derivedDataFolderPath(projectFileURL, buildID));
    if (!folderWord || !command)
        return std::nullopt;
    return "cd " + *folderWord + " &&" + std::string(kLineSeparator) + *command;
}

std::optional<std::string> schemeListingCommandText(const URL& projectFileURL) {
    const auto name = shellWord(projectFileName(projectFileURL));
    if (!name)
        return std::nullopt;
    // A single line, with only the project file name escaped.
    return "xcodebuild -list -project " + *name + " -json";
}

}  // namespace lorvane::compiledb
