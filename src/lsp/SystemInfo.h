#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// The processor architecture of the running machine.
enum class CPUArchitecture { arm64, x86_64, other };

// Asks the operating system (uname) afresh at every call; never fails.
CPUArchitecture currentCPUArchitecture();

// The architecture named by a uname machine field: "arm64" and, on Linux,
// "aarch64" give arm64; "x86_64" gives x86_64; anything else (also an empty
// text) gives other.
CPUArchitecture cpuArchitectureForMachine(std::string_view machine);

// The folder where command-line tools such as typescript-language-server are
// installed by default. On macOS Homebrew uses "/opt/homebrew/bin" on arm64
// and "/usr/local/bin" elsewhere; on Linux it is "/usr/local/bin" on every
// architecture.
std::string defaultCommandLineToolsFolder(CPUArchitecture architecture);
std::string defaultCommandLineToolsFolder();

// The application's version (the build's project version), or "<Unknown>"
// when the build has none.
std::string appVersion();

}  // namespace lorvane
