#pragma once

#include "lsp/ChildProcess.h"
#include "lsp/LSPServer.h"
#include "lsp/LauncherSupport.h"
#include "lsp/LanguageServerConfig.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Recognises, in error output that arrives in chunks, the words with which a
// shell ("node: No such file or directory") or GNU env ("env: 'node': No such
// file or directory", with plain or typographic quotes) says that it could
// not find the node program. Everything fed so far counts, so words split
// across chunks are found; only a short tail is kept between chunks. A chunk
// costs what one search of it does: it is not copied, and searched once.
class MissingNodeDetector {
public:
    // Feeds one chunk; returns found().
    bool feed(std::string_view bytes);
    bool found() const { return m_found; }

private:
    std::string m_tail;
    bool m_found = false;
};

// Starts typescript-language-server for a TypeScript or JavaScript project,
// reached through its standard input and output. Readiness is reported
// readinessDelay after the launch unless the error output said by then that
// the node program is missing, which is reported as a server error instead. A
// server that ends before that moment is a server error too, never ready.
class TypescriptLSPServer final : public LSPServerStdio {
public:
    enum class NoNodeFoundStatus { notStarted, noNodeFound, presumedFound };

    static constexpr std::chrono::duration<double> readinessDelay{1.0};

    // Receives the missing-node report and the end of a server that never
    // became ready. Set before start.
    ErrorCallback doUponErrorThunk;

    // Prepares the child that launch runs (by default LSPServer::launch of
    // config in directory: the configured executablePath with the launch
    // arguments, in the project folder). A launch whose interpreter was not
    // found starts nothing and is reported as a missing node program is; one
    // that cannot run otherwise is a launch failure.
    TypescriptLSPServer(const LanguageServerConfig& config, const std::string& directory,
                        std::optional<ServerLaunch> launch = std::nullopt);
    ~TypescriptLSPServer() override;

    std::optional<std::int64_t> pid() const override { return m_pid; }
    // Launches the child and schedules checkNodeFound; throws
    // ServerStartError when the launch fails.
    void start() override;
    std::shared_ptr<ByteSink> stdinPipe() const override { return m_process->input(); }
    std::shared_ptr<ByteSource> stdoutPipe() const override { return m_process->output(); }

    // The readiness check: reports the missing node program, or readiness.
    // Only its first run (and only before the server ended) reports anything.
    void checkNodeFound();
    NoNodeFoundStatus noNodeFound() const { return m_noNodeFound; }

    // The default server settings of TypeScript and JavaScript projects: the
    // command-line tools folder's typescript-language-server with "--stdio",
    // and PATH as the only variable (on Linux the tools folder followed by
    // ":/usr/bin:/bin", where the system's node lives).
    static LanguageServerConfig defaultConfig();

    // The tsserver.js that the server at executablePath brings: node's module
    // resolution of "typescript" from the real path of that program (a
    // ".bin" link followed to the package's file), walking up through the
    // node_modules folders of its install. A copy inside projectFolder, or in
    // the node_modules folder of projectFolder or of any folder above it, is
    // the project's own and never counts: the server would find that one by
    // itself and run whatever the project put there. Gives the real path of
    // an existing file, or none with the reason in *reason.
    static std::optional<std::string> findTsserver(const std::string& executablePath,
                                                   const std::string& projectFolder, std::string* reason);

private:
    void handleStderrData(std::string_view bytes);
    void handleFinished(const ChannelEnd& end);

    ServerLaunch m_launch;
    std::unique_ptr<ChildProcess> m_process;
    launcher::OutputChunkLog m_errorOutputLog;
    std::optional<std::int64_t> m_pid;
    NoNodeFoundStatus m_noNodeFound = NoNodeFoundStatus::notStarted;
    MissingNodeDetector m_missingNode;
    // Readiness or an error was reported: nothing more is.
    bool m_outcomeReported = false;
};

}  // namespace lorvane
