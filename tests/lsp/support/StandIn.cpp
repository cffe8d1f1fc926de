#include "lsp/support/StandIn.h"

#include "platform/MainThread.h"
#include "support/TestUtil.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace lorvane::test {

std::string writeScript(const std::filesystem::path& path, std::string_view body) {
    writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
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

bool processIsGone(std::int64_t pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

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

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value)
    : m_name(name) {
    if (const char* previous = std::getenv(name))
        m_previous = previous;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

}  // namespace lorvane::test
