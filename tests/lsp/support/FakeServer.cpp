/*
 * Sets up one run of a scripted language server inside its own temporary folder and reads back
 * what that server recorded. The constructor writes the script and empty record files, `config`
 * builds a launch configuration that points at them, and the readers parse the record line by
 * line. `ManagerWatch` hooks a manager's error thunk and its `changed` signal so that errors and
 * status texts are captured as they happen.
 */
#include "lsp/support/FakeServer.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerStatusIndicator.h"
#include "lsp/LauncherSupport.h"
#include "lsp/support/StandIn.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace lorvane::test {

// The member initializers build paths from `m_dir`, so `m_dir` must stay declared before
// `m_script`, `m_record` and `m_sent`.
FakeServer::FakeServer(const nlohmann::json& script)
    : m_script((m_dir / "script.json").string()),
      m_record((m_dir / "received.txt").string()),
      m_sent((m_dir / "sent.txt").string()) {
    // The record files start out empty, so a test that reads them before the server writes
    // anything sees no bodies rather than a missing file.
    writeFile(m_script, script.dump());
    writeFile(m_record, "");
    writeFile(m_sent, "");
    std::filesystem::create_directories(projectDirectory());
}

LanguageServerConfig FakeServer::config(LanguageServer type) const {
    LanguageServerConfig config;
    config.serverType = type;
    if (type == LanguageServer::solargraph) {
        // The launcher finds "solargraph" on the configured PATH and passes it
        // "socket" alone: a script there hands the stand-in its files.
        const auto bin = m_dir / "bin";
        // The wrapper passes the launcher's own arguments on first, then adds the script and
        // record paths after them.
        writeScript(bin / "solargraph", "exec '" + std::string(LORVANE_SOLARGRAPH_STAND_IN) + "' \"$@\" --script '" +
                                            m_script + "' --record '" + m_record + "' --sent '" + m_sent + "'");
        config.launchArguments = {"socket"};
        // `PATH` lists the wrapper's folder ahead of the system folders, so "solargraph" resolves
        // to the wrapper.
        config.environment =
            std::map<std::string, std::string>{{"PATH", bin.string() + ":/usr/bin:/bin"}};
        return config;
    }
    config.executablePath = LORVANE_FAKE_LANGUAGE_SERVER;
    config.launchArguments = {"--script", m_script, "--record", m_record};
    if (type == LanguageServer::typescript) {
        // A TypeScript server starts only from an install that brings its own
        // tsserver: the fake server runs from one, outside the project.
        const auto install = m_dir / "install";
        config.executablePath = writeTypescriptInstall(install, "exec '" + std::string(LORVANE_FAKE_LANGUAGE_SERVER) +
                                                                    "' \"$@\"");
    }
    return config;
}

std::vector<std::string> FakeServer::receivedBodies() const {
    std::vector<std::string> bodies;
    // Each line of the record is one received body.
    std::istringstream in(readFile(m_record));
    for (std::string line; std::getline(in, line);)
        bodies.push_back(line);
    return bodies;
}

std::size_t FakeServer::sentPieces() const {
    const std::string text = readFile(m_sent);
    // The count of lines in the sent file is the number of pieces written.
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

std::vector<nlohmann::json> FakeServer::received() const {
    std::vector<nlohmann::json> bodies;
    // A line that is not JSON, such as a "MALFORMED" line, makes `parse` throw.
    for (const auto& body : receivedBodies())
        bodies.push_back(nlohmann::json::parse(body));
    return bodies;
}

std::vector<std::string> FakeServer::receivedMethods() const {
    std::vector<std::string> methods;
    for (const auto& body : received())
        methods.push_back(body.value("method", std::string("<answer>")));
    return methods;
}

ManagerWatch::ManagerWatch(LanguageServerManager& manager) : m_manager(manager) {
    manager.setDoUponServerErrorThunk([this](const ServerError& error) {
        errors.push_back(error);
        record();
    });
    m_connection = QObject::connect(&manager, &LanguageServerManager::changed, &manager, [this] { record(); });
    // Records the first status before anything has happened.
    record();
}

ManagerWatch::~ManagerWatch() {
    QObject::disconnect(m_connection);
    // Clears the thunk so that the manager no longer calls a lambda holding this destroyed watch.
    m_manager.setDoUponServerErrorThunk(nullptr);
}

void ManagerWatch::record() {
    const std::string status = LanguageServerStatusIndicator::statusText(lastError(), m_manager);
    // A repeated `changed` signal with the same status text adds nothing.
    if (statuses.empty() || statuses.back() != status)
        statuses.push_back(status);
}

std::string ManagerWatch::line() const { return LanguageServerStatusIndicator::text(lastError(), m_manager); }

std::string peersBinDir() { return std::string(LORVANE_PEERS_DIR) + "/node_modules/.bin"; }

std::string nodeFolder() {
    const auto node = launcher::findExecutableOnPath("node", launcher::processPath());
    // Falls back to "/usr/bin" when "node" is not found on the process `PATH`.
    return node ? std::filesystem::path(*node).parent_path().string() : std::string("/usr/bin");
}

}  // namespace lorvane::test
