/*
 * Launches Solargraph and watches its output, with standard error merged in, for the line that
 * announces its listening port. Each chunk of output is logged and then fed to
 * ListeningAnnouncementScanner, which keeps a bounded tail between chunks so that an announcement
 * split across chunks is still found, and found once. Each valid announcement records the port and
 * pid and calls doUponListeningThunk. A failed launch, an invalid port, an exit before any port
 * and a missed deadline each go through reportError, whose flag stops the exit and timeout checks
 * from reporting a second time. defaultConfig builds the Ruby settings that the launch uses.
 */
#include "lsp/SolargraphServer.h"

#include "lsp/LauncherSupport.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Regex.h"
#include "platform/Text.h"

#include <QDir>
#include <QPointer>

#include <charconv>
#include <filesystem>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.lspServer", "SolargraphServer");
    return instance;
}

// Compiled once, and dereferenced without a check. The named groups are looked up by name in feed.
// The pattern ends at the pid digits, so feed itself requires a byte after the match.
const Regex& announcementRegex() {
    static const Regex regex = *Regex::compile("Solargraph is listening PORT=(?<port>\\d+) PID=(?<pid>\\d+)");
    return regex;
}

// How every announcement begins: searched for as bytes, so that output
// without one costs a search and nothing more.
constexpr std::string_view kAnnouncementStart = "Solargraph is listening PORT=";
// An announcement that is still growing past this is dropped.
constexpr std::size_t kLongestAnnouncement = 4096;

// Whether a byte may belong to an announcement after its start: digits (a
// decimal digit of another script takes several bytes), and " PID=".
bool mayContinueAnnouncement(char c) {
    // Bytes of 0x80 and above are let through so that the regex, which runs on UTF-16, sees a
    // multi-byte digit whole. Such a digit then fails allAsciiDigits, so the port or pid comes out
    // empty.
    const auto byte = static_cast<unsigned char>(c);
    return (c >= '0' && c <= '9') || byte >= 0x80 || c == ' ' || c == 'P' || c == 'I' || c == 'D' || c == '=';
}

bool allAsciiDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::optional<std::int64_t> parsePort(std::string_view digits) {
    if (!allAsciiDigits(digits))
        return std::nullopt;
    // Leading zeros are stripped before the length check, so "00080" still parses as 80. A lone
    // "0" is kept and later rejected as below 1.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    if (digits.size() > 5)
        return std::nullopt;
    std::int64_t value = 0;
    // At most five digits are left by this point, so the value cannot overflow and the result
    // needs no check. The range check below rejects values such as 65536.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parsePid(std::string_view digits) {
    if (!allAsciiDigits(digits))
        return std::nullopt;
    std::int64_t value = 0;
    // Without stripping or a length cap, a run of digits too large for int64 gives
    // result_out_of_range, and the pid is then none.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::vector<ListeningAnnouncementScanner::Announcement> ListeningAnnouncementScanner::feed(std::string_view bytes) {
    std::vector<Announcement> found;
    if (bytes.empty())
        return found;
    // Digits that come on complete no announcement: only what follows the
    // process identifier's does.
    if (m_underWay && m_kept.size() + bytes.size() <= kLongestAnnouncement && allAsciiDigits(bytes)) {
        m_kept.append(bytes);
        return found;
    }
    // The text searched is what was kept followed by bytes, joined only when
    // an announcement may begin in what was kept.
    std::string joined;
    std::string_view text = bytes;
    if (!m_kept.empty()) {
        // When not under way, m_kept holds at most 28 bytes (one fewer than the 29-byte start). A
        // start that straddles the seam therefore lies within m_kept plus 28 bytes of the chunk,
        // and only the seam is searched. A chunk shorter than the start is always joined.
        bool join = m_underWay || bytes.size() < kAnnouncementStart.size();
        if (!join) {
            std::string seam = m_kept;
            seam.append(bytes.substr(0, kAnnouncementStart.size() - 1));
            join = seam.find(kAnnouncementStart) != std::string::npos;
        }
        if (join) {
            joined = m_kept;
            joined.append(bytes);
            text = joined;
        }
    }

    const Regex& regex = announcementRegex();
    static const int portGroup = regex.groupNumber("port");
    static const int pidGroup = regex.groupNumber("pid");
    std::size_t pos = 0;
    for (;;) {
        const std::size_t start = text.find(kAnnouncementStart, pos);
        if (start == std::string_view::npos) {
            // Only the beginning of an announcement's start can be cut off.
            m_kept.assign(text.substr(text.size() - std::min(text.size() - pos, kAnnouncementStart.size() - 1)));
            m_underWay = false;
            break;
        }
        // What may belong to the announcement, and the byte after it.
        std::size_t end = start + kAnnouncementStart.size();
        while (end < text.size() && mayContinueAnnouncement(text[end]))
            ++end;
        // The region runs from the start through the allowed bytes, plus the one byte that stopped
        // them, if there is one. That extra byte is what lets a match prove that something follows
        // the pid.
        const std::u16string region = text::toUtf16(text.substr(start, end - start + (end < text.size())));
        const auto match = regex.firstMatch(region);
        // A match that reaches the end of the region may still gain pid digits in the next chunk.
        // So it counts only when at least one code unit follows it.
        if (match && std::size_t(match->whole().end()) < region.size()) {
            Announcement announcement;
            announcement.portText = substringUtf16(region, match->group(portGroup));
            announcement.port = parsePort(announcement.portText);
            announcement.pid = parsePid(substringUtf16(region, match->group(pidGroup)));
            found.push_back(std::move(announcement));
            // Converts the matched UTF-16 prefix back to its UTF-8 length and resumes searching
            // just past the pid. Whatever followed the match is searched again for further
            // announcements.
            pos = start + text::toUtf8(std::u16string_view(region).substr(0, std::size_t(match->whole().end()))).size();
            continue;
        }
        // Reaching the end of the text without a match means the rest of the announcement may
        // still come. Up to 4096 bytes from the start are kept as under way. Anything longer is
        // given up, and the search moves one byte on.
        if (end == text.size() && end - start <= kLongestAnnouncement) {
            // The rest may come in the next chunk.
            m_kept.assign(text.substr(start));
            m_underWay = true;
            break;
        }
        pos = start + 1;  // no announcement, or one that grew too long to keep
    }
    return found;
}

SolargraphServer::SolargraphServer(const LanguageServerConfig& config, const std::string& directory,
                                   std::optional<ServerLaunch> launch)
    : m_launch(launch ? std::move(*launch) : LSPServer::launch(config, directory)),
      m_outputLog(logger(), LogLevel::Debug, "[SolargraphServer]") {
    ChildProcessSetup setup = launcher::childProcessSetup(m_launch);
    // No standard input is opened, and error output joins standard output, so the scanner and the
    // log see both streams as one channel.
    setup.inputPipe = false;
    setup.mergeErrorOutput = true;
    m_process = std::make_unique<ChildProcess>(std::move(setup));
    m_process->output()->setReadHandler([this](std::string_view bytes) { handleOutputData(bytes); });
    m_outputLog.logEndOf(*m_process->output());
    m_process->setFinishedHandler([this](const ChannelEnd& end) { handleFinished(end); });
}

SolargraphServer::~SolargraphServer() {
    // What the server said last is logged, however it ended.
    m_outputLog.logRest(m_process->takeRest(*m_process->output()));
    logger().info("[SolargraphServer] Deinit");
    m_process.reset();
}

void SolargraphServer::start() {
    if (m_launch.error) {
        // What was not found when the program was found is not looked for.
        reportError(*m_launch.error);
        return;
    }
    std::string error;
    if (!m_process->start(&error)) {
        logger().error("[SolargraphServer] Error running server process: " + error);
        reportError(launcher::startFailure(m_launch, error));
        return;
    }
    // The process is ours: when it goes, so does the check.
    postToMainAfter(m_process.get(), scaledTimeout(solargraphPortAnnouncementTimeout), [this] {
        if (!m_port && !m_errorReported)
            reportError(ServerError::startFailed("Solargraph did not announce a port within " +
                                                 std::to_string(int(solargraphPortAnnouncementTimeout.count())) +
                                                 " seconds."));
    });
}

void SolargraphServer::handleOutputData(std::string_view bytes) {
    m_outputLog.log(bytes);
    parseListeningLine(bytes);
}

void SolargraphServer::parseListeningLine(std::string_view bytes) {
    // A callback below may destroy this launcher. The guard is checked after each announcement,
    // and the loop stops without touching any member again.
    const QPointer<ChildProcess> alive(m_process.get());
    for (const auto& announcement : m_scanner.feed(bytes)) {
        if (!announcement.port) {
            reportError(ServerError::connectionFailed("Solargraph announced the port " + announcement.portText +
                                                      ", which is not a valid TCP port."));
        } else {
            // Each valid announcement overwrites the last, so port() and pid() follow the most
            // recent one, even after an invalid port was reported.
            m_port = announcement.port;
            m_pid = announcement.pid;
            if (auto callback = doUponListeningThunk)
                callback(*this);
        }
        if (!alive)
            return;  // A callback destroyed this launcher.
    }
}

void SolargraphServer::handleFinished(const ChannelEnd& end) {
    logger().notice("[SolargraphServer] Process terminated");
    // An exit after a port has been announced is only logged here. An exit before one is reported,
    // unless an earlier error was already reported.
    if (!m_port && !m_errorReported) {
        reportError(ServerError::processExited("The language server process " + end.description() +
                                               " before it announced its port."));
    }
}

void SolargraphServer::reportError(const ServerError& error) {
    // The flag is set before the callback runs, which keeps the timeout and exit checks quiet
    // afterwards. The callback is called through a local copy, which stays valid if it reassigns
    // doUponErrorThunk or destroys the launcher.
    m_errorReported = true;
    logger().error("[SolargraphServer] " + error.message());
    if (auto callback = doUponErrorThunk)
        callback(error);
}

std::string SolargraphServer::findExecutablePath(const LanguageServerConfig& config, const std::string& directory,
                                                 bool* throughFolder) {
    // Cleared first, so the caller reads false whenever the search falls back or fails.
    if (throughFolder)
        *throughFolder = false;
    if (auto found = launcher::findExecutableOnPath("solargraph", launcher::childPath(config.environment), directory,
                                                    throughFolder))
        return *found;
    return std::string(fallbackExecutablePath);
}

LanguageServerConfig SolargraphServer::defaultConfig() {
    std::error_code error;
    // The error_code overload does not throw. When the check fails, the result is false, and the
    // /usr/local folders are chosen.
    const bool homebrewPresent = std::filesystem::exists("/opt/homebrew", error);
    return defaultConfig(homebrewPresent, text::fromQString(QDir::homePath()));
}

LanguageServerConfig SolargraphServer::defaultConfig(bool homebrewPresent,
                                                                    const std::string& homeFolder) {
    const std::string rubyFolders = homebrewPresent
                                        ? "/opt/homebrew/lib/ruby/gems/3.1.0/bin:/opt/homebrew/opt/ruby/bin"
                                        : "/usr/local/lib/ruby/gems/3.1.0/bin:/usr/local/opt/ruby/bin";
    LanguageServerConfig config;
    config.serverType = LanguageServer::solargraph;
    config.launchArguments = {"socket"};
    config.environment = std::map<std::string, std::string>{
        {"PATH", rubyFolders + ":/usr/bin:/bin:/usr/sbin:/sbin"},
        {"SOLARGRAPH_CACHE", homeFolder + "/.cache/solargraph"},
    };
    // No directory is passed, so empty and relative PATH entries are skipped. The search uses the
    // PATH just set in the environment.
    config.executablePath = findExecutablePath(config);
    return config;
}

}  // namespace lorvane
