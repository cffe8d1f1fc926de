#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// A folder held open, so that work in it goes relative to it: names are
// taken from this folder even when something else is put in its place
// meanwhile, and a folder opened below it is never reached through a
// symbolic link.
class OpenFolder {
public:
    OpenFolder() = default;
    // The folder at path ("" is the current folder), links on the way and at
    // its end followed: a path that the user gave. Throws std::system_error
    // with the system's code and path as its text.
    explicit OpenFolder(std::string path);
    // The folder name in parent, never through a symbolic link: a link there
    // fails with ENOTDIR, as anything else that is not a folder does. Its
    // path is shownPath when given, else the parent's joined with name.
    OpenFolder(const OpenFolder& parent, const std::string& name, std::string shownPath = {});
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return m_fd; }
    // The path it was opened by (or is shown as), for messages.
    const std::string& path() const { return m_path; }
    // The path of name in it.
    std::string pathOf(const std::string& name) const;

private:
    int m_fd = -1;
    std::string m_path;
};

// The names in the folder open as folder ("." and ".." left out). Throws
// std::system_error, with path (the folder's) as its text, when it can't be
// read whole.
std::vector<std::string> namesInFolder(int folder, const std::string& path);

// What is at name in folder, a symbolic link not followed; none when nothing
// is. Throws std::system_error, with the path as its text, when it can't be
// told.
std::optional<struct stat> entryIn(const OpenFolder& folder, const std::string& name);

// Removes what the folder open as folder holds, never through a symbolic
// link (a link goes as a link), taking no memory (an interrupt's handling
// runs it with the heap at a memory limit's ceiling); what can't be removed,
// or lies more than 64 folders deep, stays (a folder that can't be opened,
// for want of a descriptor say, goes when it is empty).
void removeFolderContents(int folder, int depth = 0);

}  // namespace lorvane
