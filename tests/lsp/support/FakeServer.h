#pragma once

#include "lsp/LanguageServerManager.h"
#include "lsp/ServerError.h"
#include "project/ProjectConfig.h"
#include "support/TestUtil.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lorvane::test {

// One run of the fake language server (tests/lsp/fake_server), or for a Ruby
// project of the Solargraph stand-in (tests/lsp/solargraph_stand_in): the
// script it follows, and the record of the bodies it received. See the
// programs for the scripts' actions.
class FakeServer {
public:
    explicit FakeServer(const nlohmann::json& script);

    // A project in a folder of its own whose server is the fake server; for
    // solargraph, the stand-in, found as "solargraph" first on the
    // configured PATH.
    ProjectConfig config(ProjectConfig::LanguageServer type) const;
    std::string projectDirectory() const { return (m_dir / "project").string(); }

    // What the server received so far, in order.
    std::vector<std::string> receivedBodies() const;
    std::vector<nlohmann::json> received() const;
    // The methods received so far ("<answer>" for a reply).
    std::vector<std::string> receivedMethods() const;
    // How many pieces of split messages the Solargraph stand-in has written.
    std::size_t sentPieces() const;

private:
    TempDir m_dir;
    std::string m_script;
    std::string m_record;
    std::string m_sent;
};

// Watches a manager: the server errors it reports (kept as the model would
// keep the last one) and each status text it passes through.
class ManagerWatch {
public:
    explicit ManagerWatch(LanguageServerManager& manager);
    ~ManagerWatch();
    ManagerWatch(const ManagerWatch&) = delete;
    ManagerWatch& operator=(const ManagerWatch&) = delete;

    std::vector<ServerError> errors;
    // Each distinct status text in turn, the first before anything happened.
    std::vector<std::string> statuses;

    std::optional<ServerError> lastError() const {
        return errors.empty() ? std::nullopt : std::optional<ServerError>(errors.back());
    }
    std::string line() const;

private:
    void record();
    LanguageServerManager& m_manager;
    QMetaObject::Connection m_connection;
};

// Where tools/setup installs typescript-language-server, and the folder of
// the node program on this machine's PATH.
std::string peersBinDir();
std::string nodeFolder();

}  // namespace lorvane::test
