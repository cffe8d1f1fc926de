#pragma once

#include "lsp/ChildProcess.h"
#include "lsp/LSPServer.h"
#include "lsp/LauncherSupport.h"
#include "lsp/LanguageServerConfig.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Starts sourcekit-lsp for a Swift project, reached through its standard
// input and output. Its error output is logged. Readiness is reported from
// inside start, right after a successful launch; a launch failure is a server
// error, reported from inside start too.
class SourceKitLSPServer final : public LSPServerStdio {
public:
    // Receives the launch failure. Set before start.
    ErrorCallback doUponErrorThunk;

    // Where Xcode keeps sourcekit-lsp; the last place findExecutablePath offers.
    static constexpr std::string_view defaultExecutablePath =
        "/Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/sourcekit-lsp";

    // Prepares the child that launch runs (by default LSPServer::launch of
    // config in directory: the configured executablePath with the launch
    // arguments, in the project folder). A launch that cannot run is
    // reported by start as its launch failure is.
    SourceKitLSPServer(const LanguageServerConfig& config, const std::string& directory,
                       std::optional<ServerLaunch> launch = std::nullopt);
    ~SourceKitLSPServer() override;

    std::optional<std::int64_t> pid() const override { return m_pid; }
    void start() override;
    std::shared_ptr<ByteSink> stdinPipe() const override { return m_process->input(); }
    std::shared_ptr<ByteSource> stdoutPipe() const override { return m_process->output(); }

    // The sourcekit-lsp program for a Swift project's default configuration:
    // what "xcrun --find sourcekit-lsp" prints when that names an existing
    // file, else the first sourcekit-lsp on the application's PATH, else
    // defaultExecutablePath. Never fails. Blocks while xcrun runs.
    static std::string findExecutablePath();

private:
    void handleStderrData(std::string_view bytes);

    ServerLaunch m_launch;
    std::unique_ptr<ChildProcess> m_process;
    launcher::OutputChunkLog m_errorOutputLog;
    std::optional<std::int64_t> m_pid;
};

}  // namespace lorvane
