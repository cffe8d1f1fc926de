/*
 * Helpers with which tests stand in for language servers and their surroundings: shell scripts and
 * a TypeScript install layout to launch, a bare ELF header for checks made before launching, a
 * LanguageServerConfig built from its parts, and a check for whether a process still exists. The
 * two Scoped classes are guards: each constructor saves the current global value before changing
 * it, and each destructor puts that saved value back, so a test's changes end with the object.
 */
#include "lsp/support/StandIn.h"

#include "platform/MainThread.h"
#include "support/TestUtil.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <elf.h>

namespace lorvane::test {

// The bytes are the file header, then the one program header at e_phoff, then the loader path at
// p_offset. For 64-bit, the 64-byte Elf64_Ehdr and 56-byte Elf64_Phdr put the path at offset 120.
// For 32-bit, the sizes are 52 and 32, so the path is at 84.
std::string elfProgramHeader(std::uint16_t machine, bool wide, const std::optional<std::string>& loader) {
    std::string bytes;
    // Copies the record's raw bytes in host layout, so the lambda's note on little-endian order
    // applies to every field.
    const auto append = [&](const auto& record) {
        bytes.append(reinterpret_cast<const char*>(&record), sizeof(record));
    };
    // Written as this (little-endian) machine lays the records out.
    const auto fill = [&](auto header, auto entry) {
        // fill takes header and entry by value, so each starts value-initialised (all fields zero)
        // before these fields are set.
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = wide ? ELFCLASS64 : ELFCLASS32;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_machine = machine;
        header.e_version = EV_CURRENT;
        header.e_ehsize = sizeof(header);
        header.e_phoff = sizeof(header);
        header.e_phentsize = sizeof(entry);
        header.e_phnum = 1;
        append(header);
        // The path always ends in a terminator. Without a loader it is just that one byte, so
        // p_filesz is 1 and the entry is PT_NULL.
        const std::string path = loader.value_or("") + '\0';
        entry.p_type = loader ? PT_INTERP : PT_NULL;
        entry.p_offset = sizeof(header) + sizeof(entry);
        entry.p_filesz = entry.p_memsz = decltype(entry.p_filesz)(path.size());
        append(entry);
        bytes += path;
    };
    // The generic lambda is instantiated once for each class's record types, so the same steps
    // write either layout.
    if (wide)
        fill(Elf64_Ehdr{}, Elf64_Phdr{});
    else
        fill(Elf32_Ehdr{}, Elf32_Phdr{});
    return bytes;
}

std::string writeScript(const std::filesystem::path& path, std::string_view body) {
    writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
    // perm_options::add keeps any bits already set and only adds owner read, write and execute, so
    // the script can be run directly.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return path.string();
}

std::string writeTypescriptInstall(const std::filesystem::path& install, std::string_view body) {
    writeFile(install / "node_modules" / "typescript" / "package.json", R"({"name": "typescript", "version": "5.0.0"})");
    writeFile(install / "node_modules" / "typescript" / "lib" / "tsserver.js", "");
    return writeScript(install / "node_modules" / "stand-in-server" / "server", body);
}

LanguageServerConfig serverConfig(LanguageServer type, std::string executable, std::vector<std::string> arguments,
                                  std::optional<std::map<std::string, std::string>> environment) {
    LanguageServerConfig config;
    config.serverType = type;
    config.executablePath = std::move(executable);
    config.launchArguments = std::move(arguments);
    config.environment = std::move(environment);
    return config;
}

// Signal 0 only checks whether the process exists. Only ESRCH counts as gone, so EPERM (the
// process exists but cannot be signalled) gives false.
bool processIsGone(std::int64_t pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Both scales are saved before either is changed. The destructor restores both, even when only the
// delay scale was set.
ScopedDelayScale::ScopedDelayScale(double scale, Timeouts timeouts)
    : m_previous(delayScale()), m_previousTimeouts(timeoutScale()) {
    setDelayScale(scale);
    if (timeouts == Timeouts::scaled)
        setTimeoutScale(scale);
}
ScopedDelayScale::~ScopedDelayScale() {
    setDelayScale(m_previous);
    setTimeoutScale(m_previousTimeouts);
}

// The previous value is read before setenv or unsetenv, because getenv's pointer may not stay
// valid after the environment changes.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value)
    : m_name(name) {
    if (const char* previous = std::getenv(name))
        m_previous = previous;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// A variable that did not exist before is unset again rather than left set to an empty value.
ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

}  // namespace lorvane::test
