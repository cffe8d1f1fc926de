#include "platform/NewFile.h"

#include "support/HeapCount.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

std::size_t entriesIn(const fs::path& folder) {
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(NewFile, ReplaceSwapsInTheWholeFileAndLeavesLinkTargetsAlone) {
    test::TempDir dir;
    test::writeFile(dir / "page.html", "old");
    test::writeFile(dir / "elsewhere.txt", "keep");
    fs::create_symlink(dir / "elsewhere.txt", dir / "link.html");
    for (const char* name : {"page.html", "link.html", "new.html"}) {
        SCOPED_TRACE(name);
        NewFile file((dir / name).string());
        file.append("new");
        file.replace();
        EXPECT_EQ(test::readFile(dir / name), "new");
        EXPECT_FALSE(fs::is_symlink(dir / name));
    }
    EXPECT_EQ(test::readFile(dir / "elsewhere.txt"), "keep");
    EXPECT_EQ(entriesIn(dir.path()), 4u) << "no temporary file left";
}

TEST(NewFile, ReplacingAFolderFailsWithTheSystemsErrorAndLeavesNothing) {
    test::TempDir dir;
    test::writeFile(dir / "taken/x", "");
    NewFile file((dir / "taken").string());
    file.append("new");
    try {
        file.replace();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
    }
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// The descriptors this process has open, counted without taking memory.
int openDescriptors() {
    int open = 0;
    for (int fd = 0; fd < 4096; ++fd)
        open += ::fcntl(fd, F_GETFD) != -1;
    return open;
}

// A new file made with the heap at a memory limit's ceiling, to within every
// few bytes: whatever allocation is refused, the refusal is thrown with no
// temporary file left and no descriptor kept, or the file is made (and goes
// with its writer).
TEST(NewFileDeathTest, ANewFileMadeWithTheHeapAtItsCeilingLeavesNoFileNorDescriptorWhenRefused) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "AddressSanitizer's allocator refuses nothing";
    test::TempDir dir;
    const auto everyRoom = [&] {
        const OpenFolder folder(dir.path().string());
        const int descriptors = openDescriptors();
        test::callAtTheCeiling([&] { const NewFile file(folder, "report.json"); }, [&](bool) -> std::string {
            if (entriesIn(dir.path()) != 0 || openDescriptors() != descriptors)
                return std::to_string(entriesIn(dir.path())) + " entries left, " +
                       std::to_string(openDescriptors() - descriptors) + " descriptors more";
            return "";
        });
    };
    EXPECT_EXIT(everyRoom(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
