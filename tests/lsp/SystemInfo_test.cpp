/*
 * Checks the mapping from machine names to CPUArchitecture, the architecture of the running build,
 * the command-line tools folder on Linux and the version string the app reports.
 */
#include "lsp/SystemInfo.h"

#include <gtest/gtest.h>

using lorvane::CPUArchitecture;

TEST(SystemInfo, MachineNamesMapToArchitectures) {
    struct Case { const char* machine; CPUArchitecture expected; };
    // Only exact names map: a different letter case or a trailing space gives other.
    const Case cases[] = {
        {"x86_64", CPUArchitecture::x86_64},
        {"arm64", CPUArchitecture::arm64},
        {"aarch64", CPUArchitecture::arm64},  // Linux's name for arm64
        {"", CPUArchitecture::other},
        {"i686", CPUArchitecture::other},
        {"ARM64", CPUArchitecture::other},
        {"x86_64 ", CPUArchitecture::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lorvane::cpuArchitectureForMachine(c.machine), c.expected) << '"' << c.machine << '"';
}

// On any other architecture the test checks nothing.
TEST(SystemInfo, CurrentArchitectureMatchesTheBuild) {
#if defined(__x86_64__)
    EXPECT_EQ(lorvane::currentCPUArchitecture(), CPUArchitecture::x86_64);
#elif defined(__aarch64__)
    EXPECT_EQ(lorvane::currentCPUArchitecture(), CPUArchitecture::arm64);
#endif
}

TEST(SystemInfo, ToolsFolderIsUsrLocalBinOnLinuxForEveryArchitecture) {
    for (auto arch : {CPUArchitecture::arm64, CPUArchitecture::x86_64, CPUArchitecture::other})
        EXPECT_EQ(lorvane::defaultCommandLineToolsFolder(arch), "/usr/local/bin");
    EXPECT_EQ(lorvane::defaultCommandLineToolsFolder(), "/usr/local/bin");
}

TEST(SystemInfo, AppVersionIsTheProjectVersion) {
    // The version in the top CMakeLists.txt; change both together.
    EXPECT_EQ(lorvane::appVersion(), "0.1.0");
}
