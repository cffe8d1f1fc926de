#include "platform/NewFile.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
