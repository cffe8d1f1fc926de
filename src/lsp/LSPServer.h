#pragma once

#include "lsp/ByteChannel.h"
#include "lsp/LanguageServerConfig.h"
#include "lsp/ServerError.h"
#include "lsp/ServerLaunch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lorvane {

// A server process that could not be launched; the message says why. When
// the program itself is not there, missingFilePath names the path tried.
class ServerStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    static ServerStartError missingFile(const std::string& path, const std::string& message) {
        ServerStartError error(message);
        error.m_missingFilePath = path;
        return error;
    }

    const std::optional<std::string>& missingFilePath() const { return m_missingFilePath; }

private:
    std::optional<std::string> m_missingFilePath;
};

// A language-server launcher: created from a project's configuration (which
// prepares the child process without launching it) and started once. Each
// kind also gives its default server configuration (a static defaultConfig or
// findExecutablePath). Lives on the main thread; its callbacks run there and
// never after the launcher is destroyed. Destroying it ends the server process.
class LSPServer {
public:
    using ErrorCallback = std::function<void(const ServerError& error)>;

    LSPServer() = default;
    LSPServer(const LSPServer&) = delete;
    LSPServer& operator=(const LSPServer&) = delete;
    virtual ~LSPServer() = default;

    // The server's process identifier, once known.
    virtual std::optional<std::int64_t> pid() const = 0;

    // Launches the server. The TypeScript launcher reports a launch failure
    // by throwing ServerStartError; the others as a server error, through
    // their error callback, before start returns.
    virtual void start() = 0;

    // The program that the launcher of config.serverType starts for these
    // settings in the project folder directory, as an absolute path:
    // Solargraph's is looked up as SolargraphServer::findExecutablePath says
    // (*throughFolder tells whether it was found through a relative or
    // empty PATH entry); the others run executablePath, a relative one taken
    // from the application's current directory (empty stays empty).
    static std::string programPath(const LanguageServerConfig& config, const std::string& directory,
                                   bool* throughFolder = nullptr);
    // How the launcher of config.serverType starts it in directory: its
    // program (programPath) and the interpreters that the system looks up
    // for it, found once. What asks the user to run settings names these,
    // an approval covers them, and the launcher given this runs them.
    static ServerLaunch launch(const LanguageServerConfig& config, const std::string& directory);

protected:
    // The configured executablePath, made absolute as above.
    static std::string configuredProgramPath(const LanguageServerConfig& config);
};

// A server reached through its standard input and output.
class LSPServerStdio : public LSPServer {
public:
    using ListeningCallback = std::function<void(LSPServerStdio& server)>;

    // Called once the server can be talked to. Set before start.
    ListeningCallback doUponListeningThunk;

    // What the client writes into: the server's standard input.
    virtual std::shared_ptr<ByteSink> stdinPipe() const = 0;
    // What the client reads from: the server's standard output. Its end tells
    // that the server process has ended.
    virtual std::shared_ptr<ByteSource> stdoutPipe() const = 0;
};

// A server reached through a TCP port on the local machine.
class LSPServerSocket : public LSPServer {
public:
    using ListeningCallback = std::function<void(LSPServerSocket& server)>;

    // Called each time the server announces its port. Set before start.
    ListeningCallback doUponListeningThunk;

    // The port the server announced; always set when the callback runs.
    virtual std::optional<std::int64_t> port() const = 0;
};

}  // namespace lorvane
