#include "lsp/LauncherSupport.h"

#include "platform/StrictJson.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvane::launcher {

ChildProcessSetup childProcessSetup(const LanguageServerConfig& config, const std::string& directory,
                                    std::string program) {
    ChildProcessSetup setup;
    setup.program = std::move(program);
    setup.arguments = config.launchArguments;
    setup.workingDirectory = directory;
    setup.environment = config.environment;
    return setup;
}

OutputChunkLog::OutputChunkLog(const Logger& logger, LogLevel level, std::string prefix)
    : m_logger(logger),
      m_level(level),
      m_prefix(std::move(prefix)),
      m_chunks(DroppedRun::Kind("chunks").kept().prefixed(m_prefix + " ").at(level).whole(wholeChunks)),
      m_unreadable(m_prefix) {
    // Room for the most it holds before it is cut: it never grows.
    m_tail.reserve(3 * tailBytes);
}

OutputChunkLog::~OutputChunkLog() {
    if (!m_ended)
        logEnd(std::nullopt);
}

void OutputChunkLog::log(std::string_view bytes) {
    if (!m_unreadable.check(m_logger, bytes)) {
        keep(bytes);
        return;
    }
    m_unreadable.end();
    bool logged = false;
    m_chunks.addAndEnd(m_logger, 1, bytes.size(), m_level, [&] {
        logged = true;
        return m_prefix + " " + excerptForLog(bytes, loggedBytes);
    });
    // A record below Info is not written by default: its bytes are kept too.
    if (!logged || m_level < LogLevel::Info) {
        keep(bytes);
        return;
    }
    // What came before is told; what the record cut off is not.
    m_tail.clear();
    m_tailCut = false;
    if (bytes.size() > loggedBytes) {
        std::size_t cut = loggedBytes;
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;  // where excerptForLog cuts
        keep(bytes.substr(cut));
    }
}

void OutputChunkLog::keep(std::string_view bytes) {
    if (bytes.size() >= tailBytes) {
        m_tailCut = m_tailCut || !m_tail.empty() || bytes.size() > tailBytes;
        m_tail.assign(bytes.substr(bytes.size() - tailBytes));
        return;
    }
    if (m_tail.size() + bytes.size() > 3 * tailBytes) {
        m_tail.erase(0, m_tail.size() - tailBytes);
        m_tailCut = true;
    }
    m_tail.append(bytes);
}

void OutputChunkLog::logEndOf(ByteSource& source) {
    // The source is the launcher's process's, which goes before this log.
    source.setEndHandler([this](const ChannelEnd& end) { logEnd(end); });
}

void OutputChunkLog::logRest(QueuedByteSource::Rest rest) {
    if (m_ended)
        return;
    if (!rest.bytes.empty())
        log(rest.bytes);
    logEnd(rest.end);
}

void OutputChunkLog::logEnd(const std::optional<ChannelEnd>& end) {
    if (m_ended)
        return;
    m_ended = true;
    m_unreadable.finish();
    m_chunks.finish();
    if (!m_tail.empty()) {
        std::string_view tail(m_tail);
        if (tail.size() > tailBytes) {
            tail.remove_prefix(tail.size() - tailBytes);
            m_tailCut = true;
        }
        // Where it was cut, from a character's beginning.
        if (m_tailCut) {
            for (int i = 0; i < 3 && !tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80; ++i)
                tail.remove_prefix(1);
        }
        m_logger.log(std::max(m_level, LogLevel::Info), m_prefix + " Last " + std::to_string(tail.size()) +
                                  " bytes of the output: " + text::sanitizeUtf8(tail));
        m_tail = std::string();
    }
    if (end && end->reason != ChannelEnd::Reason::failedToStart)
        m_logger.notice(m_prefix + " Reached end of input");
}

bool isExecutableFile(const std::string& path) {
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findExecutableOnPath(std::string_view name, std::string_view pathValue) {
    if (name.empty())
        return std::nullopt;
    std::size_t begin = 0;
    while (begin <= pathValue.size()) {
        std::size_t end = pathValue.find(':', begin);
        if (end == std::string_view::npos)
            end = pathValue.size();
        std::string folder(pathValue.substr(begin, end - begin));
        if (!folder.empty() && folder.front() == '/') {
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            std::string candidate = (folder == "/" ? folder : folder + "/") + std::string(name);
            if (isExecutableFile(candidate))
                return candidate;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

std::string processPath() {
    const QByteArray value = qgetenv("PATH");
    return std::string(value.constData(), std::size_t(value.size()));
}

std::string childPath(const LanguageServerConfig& config) {
    if (!config.environment)
        return processPath();
    const auto path = config.environment->find("PATH");
    // What execvp searches when PATH is unset.
    return path != config.environment->end() ? path->second : std::string("/bin:/usr/bin");
}

std::optional<std::string> interpreterFoundOnPath(const std::string& program, std::string_view pathValue) {
    // The first line, as far as the system reads it.
    char head[256];
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    ssize_t count = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (count < 2 || head[0] != '#' || head[1] != '!')
        return std::nullopt;
    std::string_view line(head + 2, std::size_t(count - 2));
    line = line.substr(0, line.find('\n'));
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t begin = line.find_first_not_of(" \t\r", at);
        if (begin == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", begin), line.size());
        words.push_back(line.substr(begin, end - begin));
        at = end;
    }
    if (words.empty() || words[0].substr(words[0].rfind('/') + 1) != "env")
        return std::nullopt;
    // env's options (those that take a value skip it) and assignments come
    // before the command.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "-u" || word == "-C" || word == "--unset" || word == "--chdir") {
            ++i;
            continue;
        }
        if (word.starts_with('-') || word.find('=') != std::string_view::npos)
            continue;
        if (word.find('/') != std::string_view::npos)
            return std::string(word);
        return findExecutableOnPath(word, pathValue);
    }
    return std::nullopt;
}

}  // namespace lorvane::launcher
