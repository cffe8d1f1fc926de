#include "platform/OpenFolder.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// While at least 0: how many more names readdir gives before it fails with
// EIO, as a failing disk or a lost network mount makes it fail part-way.
std::atomic<int> g_namesBeforeAReadError{-1};

// Whether openat refuses to open a symbolic link without following it with
// ELOOP, as open(2) has it, where Linux says ENOTDIR for a folder wanted.
std::atomic<bool> g_linksRefusedWithELOOP{false};

}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
    using Openat = int (*)(int, const char*, int, ...);
    static const auto next = reinterpret_cast<Openat>(::dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    struct stat info;
    if (g_linksRefusedWithELOOP && (flags & O_NOFOLLOW) && ::fstatat(folder, path, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    return next(folder, path, flags, mode);
}

// The C library's readdir, which fails as g_namesBeforeAReadError says.
extern "C" dirent* readdir(DIR* dir) {
    using Readdir = dirent* (*)(DIR*);
    static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    int left = g_namesBeforeAReadError.load();
    if (left == 0) {
        errno = EIO;
        return nullptr;
    }
    dirent* entry = next(dir);
    if (entry && left > 0)
        g_namesBeforeAReadError.compare_exchange_strong(left, left - 1);
    return entry;
}

// A folder inside a held one is opened only when a folder is at its name:
// a symbolic link there is never followed (it fails as what is not a
// folder does, whichever error the system gives), so nothing is written
// through a link put in its place.
TEST(OpenFolder, OpensAFolderInsideAnotherOnlyWhenAFolderIsAtTheName) {
    test::TempDir dir;
    fs::create_directory(dir / "inner");
    test::writeFile(dir / "file", "");
    fs::create_directory_symlink(dir / "inner", dir / "link");
    fs::create_symlink("missing", dir / "dangling");
    const OpenFolder parent(dir.path().string());
    EXPECT_EQ(OpenFolder(parent, "inner").path(), (dir / "inner").string());
    const std::pair<const char*, int> refused[] = {
        {"link", ENOTDIR}, {"dangling", ENOTDIR}, {"file", ENOTDIR}, {"missing", ENOENT}};
    for (const bool eloop : {false, true}) {
        g_linksRefusedWithELOOP = eloop;
        for (const auto& [name, code] : refused) {
            SCOPED_TRACE(std::string(name) + (eloop ? ", ELOOP" : ""));
            try {
                OpenFolder folder(parent, name);
                ADD_FAILURE() << "opened";
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code().value(), code);
                EXPECT_EQ(std::string(error.what()).rfind((dir / name).string() + ": ", 0), 0u) << error.what();
            }
        }
    }
    g_linksRefusedWithELOOP = false;
}

// A folder's names are listed whole, or not at all: a folder that can't be
// listed is an error, never an empty folder, since the report writer takes
// an empty folder for one it may write into.
TEST(OpenFolder, ListsAFoldersNamesOrSaysItCantBeListed) {
    test::TempDir dir;
    test::writeFile((dir / "a").string(), "");
    test::writeFile((dir / "b").string(), "");
    const OpenFolder folder(dir.path().string());
    std::vector<std::string> names = namesInFolder(folder.fd(), folder.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    const int file = ::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The lowest free descriptor: with that many allowed, none is left.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    const struct Case {
        const char* name;
        int fd;
        rlim_t openFiles;  // how many descriptors a process may have; 0: as it is
        int error;
        int namesBeforeAReadError = -1;
    } cases[] = {
        {"a file", file, 0, ENOTDIR},
        {"no descriptor", -1, 0, EBADF},
        {"no descriptor left to list it", folder.fd(), rlim_t(lowestFree), EMFILE},
        {"a read error after a name", folder.fd(), 0, EIO, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.openFiles) {
            const struct rlimit fewer = {c.openFiles, limit.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
        }
        g_namesBeforeAReadError = c.namesBeforeAReadError;
        try {
            namesInFolder(c.fd, "the/folder");
            ADD_FAILURE() << "listed";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error);
            EXPECT_EQ(std::string(error.what()).rfind("the/folder: ", 0), 0u) << error.what();
        }
        g_namesBeforeAReadError = -1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ::close(file);
}
