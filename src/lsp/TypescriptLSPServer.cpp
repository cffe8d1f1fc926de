#include "lsp/TypescriptLSPServer.h"

#include "lsp/LauncherSupport.h"
#include "lsp/SystemInfo.h"
#include "platform/Log.h"
#include "platform/MainThread.h"


#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.lspServer", "TypescriptLSPServer");
    return instance;
}

constexpr std::array<std::string_view, 3> kMissingNodeTexts = {
    "node: No such file or directory",
    "env: 'node': No such file or directory",
    "env: \u2018node\u2019: No such file or directory",
};

}  // namespace

bool MissingNodeDetector::feed(std::string_view bytes) {
    if (m_found || bytes.empty())
        return m_found;
    std::string window = m_tail;
    window.append(bytes);
    for (const auto text : kMissingNodeTexts) {
        if (window.find(text) != std::string::npos) {
            m_found = true;
            m_tail.clear();
            return true;
        }
    }
    std::size_t longest = 0;
    for (const auto text : kMissingNodeTexts)
        longest = std::max(longest, text.size());
    const std::size_t keep = std::min(window.size(), longest - 1);
    m_tail = window.substr(window.size() - keep);
    return false;
}

TypescriptLSPServer::TypescriptLSPServer(const LanguageServerConfig& config, const std::string& directory)
    : m_process(std::make_unique<ChildProcess>(
          launcher::childProcessSetup(config, directory, config.executablePath))) {
    m_process->errorOutput()->setReadHandler([this](std::string_view bytes) { handleStderrData(bytes); });
    launcher::logEndOfInput(*m_process->errorOutput(), logger(), "[TypescriptServer stderr]");
    m_process->setFinishedHandler([this](const ChannelEnd& end) { handleFinished(end); });
}

TypescriptLSPServer::~TypescriptLSPServer() {
    logger().info("[TypescriptServer] Deinit");
    m_process.reset();
}

void TypescriptLSPServer::start() {
    std::string error;
    if (!m_process->start(&error)) {
        logger().error("[TypescriptServer] Error running server process: " + error);
        const std::string& program = m_process->setup().program;
        const std::string message = "Could not run \"" + program + "\": " + error;
        std::error_code ignored;
        if (!std::filesystem::exists(program, ignored))
            throw ServerStartError::missingFile(program, message);
        throw ServerStartError(message);
    }
    m_pid = m_process->processId();
    logger().notice("Running with PID " + std::to_string(m_pid.value_or(0)));
    // The process is ours: when it goes, so does the check.
    postToMainAfter(m_process.get(), scaledDelay(readinessDelay), [this] { checkNodeFound(); });
}

void TypescriptLSPServer::checkNodeFound() {
    if (m_outcomeReported)
        return;
    m_outcomeReported = true;
    if (m_noNodeFound == NoNodeFoundStatus::noNodeFound) {
        if (auto callback = doUponErrorThunk)
            callback(ServerError::dependencyNotFound("node"));
        return;
    }
    m_noNodeFound = NoNodeFoundStatus::presumedFound;
    if (auto callback = doUponListeningThunk)
        callback(*this);
}

void TypescriptLSPServer::handleStderrData(std::string_view bytes) {
    launcher::logOutputChunk(logger(), LogLevel::Info, "[TypescriptServer stderr]", bytes);
    if (m_missingNode.feed(bytes))
        m_noNodeFound = NoNodeFoundStatus::noNodeFound;
}

void TypescriptLSPServer::handleFinished(const ChannelEnd& end) {
    logger().notice("[Typescript] Process terminated");
    if (m_outcomeReported)
        return;
    // The server ended before the readiness check: it will never answer.
    m_outcomeReported = true;
    const ServerError error =
        m_noNodeFound == NoNodeFoundStatus::noNodeFound
            ? ServerError::dependencyNotFound("node")
            : ServerError::processExited("The language server process " + end.description() +
                                         " before it was ready.");
    logger().error("[TypescriptServer] " + error.message());
    if (auto callback = doUponErrorThunk)
        callback(error);
}

LanguageServerConfig TypescriptLSPServer::defaultConfig() {
    const std::string tools = defaultCommandLineToolsFolder();
#if defined(__linux__)
    const std::string path = tools + ":/usr/bin:/bin";
#else
    const std::string path = tools;
#endif
    LanguageServerConfig config;
    config.serverType = LanguageServer::typescript;
    config.executablePath = tools + "/typescript-language-server";
#if defined(__linux__)
    // Where the tools folder has none, the one the application itself would
    // run (as the other servers are found); else the tools folder's path, so
    // that a missing server is still named.
    if (!launcher::isExecutableFile(config.executablePath)) {
        if (auto found = launcher::findExecutableOnPath("typescript-language-server", launcher::processPath()))
            config.executablePath = *found;
    }
#endif
    config.launchArguments = {"--stdio"};
    config.environment = std::map<std::string, std::string>{{"PATH", path}};
    return config;
}

}  // namespace lorvane
