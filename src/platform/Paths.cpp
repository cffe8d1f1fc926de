/*
 * Turns path texts into absolute, standardized ones. absolutePath expands a leading tilde, puts
 * the current folder in front of a relative path, then lets standardized resolve "." and ".."
 * purely as text. joinPath and lastPathComponent trim trailing separators first.
 */
#include "platform/Paths.h"

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <pwd.h>
#include <vector>

namespace lorvane::paths {

std::string currentDirectory() {
    std::error_code error;
    const auto path = std::filesystem::current_path(error);
    return error ? std::string("/") : path.string();
}

std::string joinPath(const std::string& base, const std::string& component) {
    std::string path = base;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path + "/" + component;
}

std::string standardized(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= runs once more after the last slash, so the final component counts: "/a/./b/../c"
    // gives parts a, then c, that is "/a/c"; a ".." at the root is dropped, so "/.." gives "/".
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string expandingTilde(const std::string& path, const std::string& home) {
    if (path.empty() || path[0] != '~')
        return path;
    const std::size_t slash = path.find('/');
    // The user is the text between "~" and the first slash: "~bob/x" gives "bob", and "~" or "~/x"
    // gives "", meaning home.
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string userHome;
    if (user.empty()) {
        userHome = home;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        // Any lookup failure, a name longer than the buffer included, leaves the path as it was.
        if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            return path;
        userHome = found->pw_dir;
    }
    return slash == std::string::npos ? userHome : joinPath(userHome, path.substr(slash + 1));
}

std::string lastPathComponent(const std::string& path) {
    std::string trimmedPath = path;
    // The size check keeps "/" from being trimmed to nothing; "a/b//" gives "b".
    while (trimmedPath.size() > 1 && trimmedPath.back() == '/')
        trimmedPath.pop_back();
    if (trimmedPath == "/")
        return trimmedPath;
    const std::size_t slash = trimmedPath.rfind('/');
    return slash == std::string::npos ? trimmedPath : trimmedPath.substr(slash + 1);
}

std::string absolutePath(const std::string& path, const std::string& home) {
    std::string absolute = expandingTilde(path, home);
    if (absolute.empty() || absolute[0] != '/')
        absolute = currentDirectory() + "/" + absolute;
    return standardized(absolute);
}

std::string absolutePath(const std::string& path) { return absolutePath(path, QDir::homePath().toStdString()); }

}  // namespace lorvane::paths
