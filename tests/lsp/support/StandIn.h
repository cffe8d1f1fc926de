#pragma once

#include "lsp/LanguageServerConfig.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::test {

// Writes an executable "/bin/sh" script with the given body to path and
// returns the path. Stand-in servers for the launchers.
std::string writeScript(const std::filesystem::path& path, std::string_view body);

// Writes a TypeScript server's install into the folder install: a stand-in
// server script with the given body, and the typescript package beside it
// whose (empty) lib/tsserver.js the server is given. Returns the script's
// path. Keep it out of the project folder and the folders above it.
std::string writeTypescriptInstall(const std::filesystem::path& install, std::string_view body);

// The header of a program (ELF) for machine, 64-bit when wide, little-endian,
// whose one program header names loader as what runs it (PT_INTERP), or
// none when loader is absent (a static one). It goes no further than the
// header: enough for the checks done before anything runs, not to run.
std::string elfProgramHeader(std::uint16_t machine, bool wide, const std::optional<std::string>& loader);

// Server settings that start executable with arguments (and environment when
// given).
LanguageServerConfig serverConfig(LanguageServer type, std::string executable, std::vector<std::string> arguments = {},
                                  std::optional<std::map<std::string, std::string>> environment = std::nullopt);

// Whether no process with this identifier exists (any more).
bool processIsGone(std::int64_t pid);

// Whether a ScopedDelayScale also shortens the time limits that make a slow
// peer an error: only a test of such a limit does, as no other may fail
// because the machine is slow.
enum class Timeouts { whole, scaled };

// Shortens the system's fixed delays for the life of the object.
class ScopedDelayScale {
public:
    explicit ScopedDelayScale(double scale, Timeouts timeouts = Timeouts::whole);
    ~ScopedDelayScale();
    ScopedDelayScale(const ScopedDelayScale&) = delete;
    ScopedDelayScale& operator=(const ScopedDelayScale&) = delete;

private:
    double m_previous;
    double m_previousTimeouts;
};

// Sets an environment variable of this process (unsets it: no value) for the
// life of the object.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

}  // namespace lorvane::test
