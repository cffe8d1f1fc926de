#pragma once

#include "lsp/ChildProcess.h"
#include "lsp/LSPServer.h"
#include "lsp/LauncherSupport.h"
#include "lsp/LanguageServerConfig.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Finds "Solargraph is listening PORT=<port> PID=<pid>" in output that
// arrives in chunks. Everything fed so far counts, so an announcement split
// across chunks is found, and each announcement is found once. An
// announcement counts once something follows its process identifier (the
// digits might go on in the next chunk). Only a bounded tail is kept.
class ListeningAnnouncementScanner {
public:
    struct Announcement {
        std::string portText;                // the digits as announced
        std::optional<std::int64_t> port;    // none unless 1 to 65535
        std::optional<std::int64_t> pid;     // none unless it fits
    };

    // Feeds one chunk; returns the announcements it completed, in order.
    std::vector<Announcement> feed(std::string_view bytes);

private:
    // The start of an announcement under way, or the last bytes, which may
    // begin one.
    std::string m_kept;
    bool m_underWay = false;
};

// Starts Solargraph for a Ruby project as a server that listens on a TCP port
// of the local machine. Its standard output and error share one channel; the
// launcher logs it and reports readiness for each announcement of a valid
// port. A launch failure, an announced port outside 1 to 65535, a server that
// ends before it announced a port and one that has announced no valid port
// solargraphPortAnnouncementTimeout after its launch are server errors.
class SolargraphServer final : public LSPServerSocket {
public:
    static constexpr std::chrono::duration<double> solargraphPortAnnouncementTimeout{30.0};

    // Receives the server errors above. Set before start.
    ErrorCallback doUponErrorThunk;

    // Prepares the child that launch runs (by default LSPServer::launch of
    // config in directory: the program that findExecutablePath gives, as
    // the configured executablePath is not used, with the launch arguments,
    // in the project folder), without standard input.
    SolargraphServer(const LanguageServerConfig& config, const std::string& directory,
                     std::optional<ServerLaunch> launch = std::nullopt);
    ~SolargraphServer() override;

    // The port and process identifier of the last valid announcement.
    std::optional<std::int64_t> port() const override { return m_port; }
    std::optional<std::int64_t> pid() const override { return m_pid; }
    void start() override;

    // The program that is started: the first "solargraph" in the folders of
    // the PATH that the child has (launcher::childPath of the configured
    // environment), an empty or relative entry taken from the project folder
    // directory (skipped when it is empty; *throughFolder tells whether one
    // found it), else fallbackExecutablePath.
    const std::string& programPath() const { return m_launch.program; }
    static std::string findExecutablePath(const LanguageServerConfig& config, const std::string& directory = {},
                                          bool* throughFolder = nullptr);
    static constexpr std::string_view fallbackExecutablePath = "/usr/local/bin/solargraph";

    // Takes one chunk of the server's output; reports each announcement it
    // completes.
    void parseListeningLine(std::string_view bytes);

    // The default server settings of Ruby projects: "socket" as the argument,
    // PATH with the Ruby folders (those under /opt/homebrew when something
    // exists there, else those under /usr/local) and the system folders, and
    // SOLARGRAPH_CACHE in the user's cache folder.
    static LanguageServerConfig defaultConfig();
    static LanguageServerConfig defaultConfig(bool homebrewPresent, const std::string& homeFolder);

private:
    void handleOutputData(std::string_view bytes);
    void handleFinished(const ChannelEnd& end);
    void reportError(const ServerError& error);

    ServerLaunch m_launch;
    launcher::OutputChunkLog m_outputLog;
    std::unique_ptr<ChildProcess> m_process;
    std::optional<std::int64_t> m_port;
    std::optional<std::int64_t> m_pid;
    ListeningAnnouncementScanner m_scanner;
    bool m_errorReported = false;
};

}  // namespace lorvane
