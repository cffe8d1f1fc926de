/*
 * Works out the processor family from the machine field that uname reports, and from it the
 * default folder for command-line tools. It also reports the version set by the build, if there is
 * one.
 */
#include "lsp/SystemInfo.h"

#include <sys/utsname.h>

#include <cstring>

namespace lorvane {

CPUArchitecture cpuArchitectureForMachine(std::string_view machine) {
    if (machine == "x86_64")
        return CPUArchitecture::x86_64;
    if (machine == "arm64")
        return CPUArchitecture::arm64;
#if defined(__linux__)
    // Linux names 64-bit ARM "aarch64" where macOS says "arm64".
    if (machine == "aarch64")
        return CPUArchitecture::arm64;
#endif
    return CPUArchitecture::other;
}

CPUArchitecture currentCPUArchitecture() {
    struct utsname info;
    // Zero-filling makes a failed uname leave an empty machine field.
    std::memset(&info, 0, sizeof info);
    uname(&info);  // On failure the record stays zero-filled: "other".
    // strnlen stops at the field's size even if the text is not terminated.
    const std::size_t length = strnlen(info.machine, sizeof info.machine);
    return cpuArchitectureForMachine(std::string_view(info.machine, length));
}

std::string defaultCommandLineToolsFolder(CPUArchitecture architecture) {
#if defined(__APPLE__)
    // Only builds for the Apple platform use the architecture; every other build ignores it.
    if (architecture == CPUArchitecture::arm64)
        return "/opt/homebrew/bin";
#endif
    return "/usr/local/bin";
}

std::string defaultCommandLineToolsFolder() {
    return defaultCommandLineToolsFolder(currentCPUArchitecture());
}

std::string appVersion() {
#if defined(LORVANE_VERSION)
    const std::string_view version = LORVANE_VERSION;
    // A version macro that is defined but empty also gives "<Unknown>".
    if (!version.empty())
        return std::string(version);
#endif
    return "<Unknown>";
}

}  // namespace lorvane
