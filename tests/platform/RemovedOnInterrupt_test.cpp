#include "platform/RemovedOnInterrupt.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// A program whose writing fails because the interrupt's handling removed its
// folder ends on its own while the handling still runs: it must not end
// first, with its own status and half of the folder left.
TEST(RemovedOnInterruptDeathTest, AProgramEndingDuringTheHandlingWaitsForItAndEndsWithTheSignalsStatus) {
    test::TempDir dir;
    const fs::path first = dir / "first";
    const fs::path folder = dir / "folder";
    test::writeFile(first, "");
    fs::create_directories(folder);
    for (int i = 0; i < 5000; ++i)
        test::writeFile(folder / std::to_string(i), "");

    const auto interruptedThenEnding = [&] {
        removeOnInterrupt();
        const RemovedOnInterrupt firstGuard(first.string());
        const RemovedOnInterrupt folderGuard(folder.string());
        std::raise(SIGTERM);
        // The paths go in the order they were guarded: once the first is
        // gone, the folder is being removed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (fs::exists(first) && std::chrono::steady_clock::now() < deadline) {
        }
        std::exit(1);
    };
    EXPECT_EXIT(interruptedThenEnding(), ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
