/*
 * Runs sourcekit-lsp as a child process whose standard input and output carry the protocol, while
 * its error output is passed chunk by chunk to a log. The constructor either takes the launch it
 * is given or derives one from the configuration and directory. It then builds the child from that
 * launch and attaches the error-output reader and the finish notice, all before anything runs.
 * start reports the stored launch error or a start failure through doUponErrorThunk; on success it
 * records the process id and calls doUponListeningThunk. The destructor logs whatever error output
 * is left before the child is released, and findExecutablePath is a separate static lookup.
 */
#include "lsp/SourceKitLSPServer.h"

#include "lsp/LauncherSupport.h"
#include "lsp/Shell.h"
#include "platform/Log.h"

namespace lorvane {

namespace {

// A function-local static, so it is built on first use and shared by every server and by the
// finish handler, which captures nothing.
const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.lspServer", "SourceKitLSPServer");
    return instance;
}

// Only spaces, tabs, carriage returns and newlines are stripped, from both ends;
// "/usr/bin/sourcekit-lsp\n" becomes "/usr/bin/sourcekit-lsp", and text made only of these
// characters becomes empty.
std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// The order of the members matters: m_launch is declared before m_process, so the child setup
// reads a launch that is already built.
SourceKitLSPServer::SourceKitLSPServer(const LanguageServerConfig& config, const std::string& directory,
                                       std::optional<ServerLaunch> launch)
    : m_launch(launch ? std::move(*launch) : LSPServer::launch(config, directory)),
      m_process(std::make_unique<ChildProcess>(launcher::childProcessSetup(m_launch))),
      m_errorOutputLog(logger(), LogLevel::Default, "[SourceKit-LSP stderr]") {
    // Every chunk the child writes to its error output goes to m_errorOutputLog through
    // handleStderrData.
    m_process->errorOutput()->setReadHandler([this](std::string_view bytes) { handleStderrData(bytes); });
    m_errorOutputLog.logEndOf(*m_process->errorOutput());
    m_process->setFinishedHandler([](const ChannelEnd&) { logger().notice("[SourceKit-LSP] Process terminated"); });
}

SourceKitLSPServer::~SourceKitLSPServer() {
    // What the server said last is logged, however it ended.
    m_errorOutputLog.logRest(m_process->takeRest(*m_process->errorOutput()));
    logger().info("[SourceKit-LSP] Deinit");
    // The child is released only after its remaining error output has been taken from it.
    m_process.reset();
}

void SourceKitLSPServer::start() {
    if (m_launch.error) {
        // What was not found when the program was found is not looked for.
        logger().error("[SourceKit-LSP] " + m_launch.error->message());
        // The handler is copied before the call, so it stays valid even if calling it replaces
        // doUponErrorThunk; an empty handler is skipped.
        if (auto callback = doUponErrorThunk)
            callback(*m_launch.error);
        return;
    }
    std::string error;
    if (!m_process->start(&error)) {
        logger().error("[SourceKit-LSP] Error running server process: " + error);
        if (auto callback = doUponErrorThunk)
            callback(launcher::startFailure(m_launch, error));
        return;
    }
    m_pid = m_process->processId();
    // A process without an id is logged as PID 0.
    logger().notice("Running with PID " + std::to_string(m_pid.value_or(0)));
    if (doUponListeningThunk) {
        auto callback = doUponListeningThunk;
        callback(*this);
    }
}

void SourceKitLSPServer::handleStderrData(std::string_view bytes) {
    m_errorOutputLog.log(bytes);
}

std::string SourceKitLSPServer::findExecutablePath() {
    try {
        const ShellOutput output = Shell::run("xcrun --find sourcekit-lsp");
        logger().info("`xcrun --find sourcekit-lsp`\nstdout: " + output.standardOutput +
                      "\nstderr: " + output.standardError);
        const std::string path = trimmed(output.standardOutput);
        // A blank or non-executable answer from xcrun falls through to the PATH search.
        if (launcher::isExecutableFile(path))
            return path;
    } catch (const std::exception& error) {
        // Failing to run xcrun is logged only at info level, and the lookup goes on to PATH and
        // then to defaultExecutablePath.
        logger().info(std::string("`xcrun --find sourcekit-lsp` could not run: ") + error.what());
    }
    if (auto onPath = launcher::findExecutableOnPath("sourcekit-lsp", launcher::processPath()))
        return *onPath;
    return std::string(defaultExecutablePath);
}

}  // namespace lorvane
