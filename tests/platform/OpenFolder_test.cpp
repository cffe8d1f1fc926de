#include "platform/OpenFolder.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

using namespace lorvane;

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
    } cases[] = {
        {"a file", file, 0, ENOTDIR},
        {"no descriptor", -1, 0, EBADF},
        {"no descriptor left to list it", folder.fd(), rlim_t(lowestFree), EMFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.openFiles) {
            const struct rlimit fewer = {c.openFiles, limit.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
        }
        try {
            namesInFolder(c.fd, "the/folder");
            ADD_FAILURE() << "listed";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error);
            EXPECT_EQ(std::string(error.what()).rfind("the/folder: ", 0), 0u) << error.what();
        }
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ::close(file);
}
