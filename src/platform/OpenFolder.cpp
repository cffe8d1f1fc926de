#include "platform/OpenFolder.h"

#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace lorvane {

OpenFolder::OpenFolder(std::string path) : m_path(std::move(path)) {
    m_fd = ::open(m_path.empty() ? "." : m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), m_path.empty() ? "." : m_path);
}

OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name) : m_path(parent.pathOf(name)) {
    m_fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        throw std::system_error(errno == ELOOP ? ENOTDIR : errno, std::generic_category(), m_path);
}

OpenFolder::~OpenFolder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

std::string OpenFolder::pathOf(const std::string& name) const {
    return m_path.empty() ? name : paths::joinPath(m_path, name);
}

std::vector<std::string> namesInFolder(int folder, const std::string& path) {
    std::vector<std::string> names;
    // Listed from a descriptor of its own, which the listing closes.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        throw std::system_error(errno, std::generic_category(), path);
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        const int error = errno;
        ::close(listed);
        throw std::system_error(error, std::generic_category(), path);
    }
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), path);
    return names;
}

}  // namespace lorvane
