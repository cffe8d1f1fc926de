/*
 * Records, per project folder, which language-server launch settings the user approved, and
 * answers whether given settings may run unasked. An approval is the SHA-256 fingerprint of the
 * server settings together with the program they resolve to. A folder's fingerprints are kept as a
 * string list in the user's QSettings, under a key derived from the folder path. isTrusted accepts
 * default settings whose program does not depend on the folder, or settings whose fingerprint is
 * in that list; approve appends one. When no RunningProgram is passed, the settings are resolved
 * now through LSPServer::launch.
 */
#include "project/ServerTrust.h"

#include "lsp/LSPServer.h"
#include "platform/Log.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ServerTrust");
    return instance;
}

std::string sha256Hex(std::string_view bytes) {
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                                       QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

std::unique_ptr<QSettings> openSettings() {
    return std::make_unique<QSettings>(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"));
}

// One key per folder; the hash keeps the folder path out of the key syntax.
QString folderKey(const ProjectConfig& config) {
    // Two folders share a key only when their path strings are byte for byte equal, so one folder
    // reached by another spelling has separate approvals.
    return QStringLiteral("serverTrust/") + QString::fromStdString(sha256Hex(config.directory));
}

// The program found when the project opened, else the one the settings
// run now.
RunningProgram runningProgram(const ProjectConfig& config, const std::optional<RunningProgram>& program) {
    return program ? *program : RunningProgram::of(config.languageServerConfig, config.directory);
}

}  // namespace

RunningProgram RunningProgram::of(const ProjectConfig::LanguageServerConfig& server, const std::string& directory) {
    return RunningProgram(LSPServer::launch(server, directory));
}

std::string ServerTrust::fingerprint(const ProjectConfig::LanguageServerConfig& server, const RunningProgram& program) {
    // nlohmann::json keeps members sorted, which makes the text canonical.
    // For the pipe servers' absolute executablePath "program" is that path,
    // and one interpreter is its path alone, as in the approvals kept by
    // earlier versions, which stay valid.
    nlohmann::json canonical = nlohmann::json::object();
    canonical["serverType"] = std::string(server.serverType.rawValue());
    canonical["program"] = program.path;
    if (program.interpreters.size() == 1)
        canonical["interpreter"] = program.interpreters.front();
    else if (!program.interpreters.empty())
        canonical["interpreter"] = program.interpreters;
    canonical["arguments"] = server.launchArguments;
    // An absent environment becomes JSON null, which fingerprints differently from an empty
    // environment object.
    canonical["environment"] = server.environment ? nlohmann::json(*server.environment) : nlohmann::json();
    // Indent -1 gives the compact form; replace substitutes invalid UTF-8 in paths or arguments
    // instead of throwing.
    return sha256Hex(canonical.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool ServerTrust::isDefault(const ProjectConfig& config) {
    const std::optional<ProjectConfig> defaults = ProjectManager::defaultConfig(config.directory);
    return defaults && defaults->languageServerConfig == config.languageServerConfig;
}

bool ServerTrust::isTrustedDefault(const ProjectConfig& config, const RunningProgram& program) {
    // The folder test comes first, so the default configuration is not loaded when the program
    // came from the folder.
    return !program.dependsOnFolder && isDefault(config);
}

bool ServerTrust::isApproved(const ProjectConfig& config, const std::optional<RunningProgram>& program) {
    const auto settings = openSettings();
    const QStringList approved = settings->value(folderKey(config)).toStringList();
    const RunningProgram running = runningProgram(config, program);
    return approved.contains(QString::fromStdString(fingerprint(config.languageServerConfig, running)));
}

bool ServerTrust::isTrusted(const ProjectConfig& config, const std::optional<RunningProgram>& program) {
    const RunningProgram running = runningProgram(config, program);
    // Resolved once and handed to both checks, so the launch lookup runs at most once per call.
    return isTrustedDefault(config, running) || isApproved(config, running);
}

void ServerTrust::approve(const ProjectConfig& config, const std::optional<RunningProgram>& program) {
    const auto settings = openSettings();
    const QString key = folderKey(config);
    QStringList approved = settings->value(key).toStringList();
    const RunningProgram running = runningProgram(config, program);
    const QString print = QString::fromStdString(fingerprint(config.languageServerConfig, running));
    // An approval already present is not added twice, and the settings are not rewritten.
    if (approved.contains(print))
        return;
    approved.append(print);
    settings->setValue(key, approved);
    // sync writes at once so that status reports a failure here; the failure is only logged, and
    // the approval may be lost.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        logger().error("Could not store the approval of the language server settings for " + config.directory);
}

}  // namespace lorvane
