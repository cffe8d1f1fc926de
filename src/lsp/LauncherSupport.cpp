/*
 * Shared helpers for starting a language server's child process and following what it writes.
 * childProcessSetup and startFailure turn a ServerLaunch into the child's setup and into the error
 * reported when the child does not start. OutputChunkLog passes each output chunk through its
 * UnreadableChunks and DroppedRun, and keeps the bytes it did not log in a bounded tail. It writes
 * that tail once, guarded by m_ended, from the source's end handler, from logRest or from its
 * destructor. The path helpers check a file before running it, search a PATH value the way execvp
 * does, and join a folder with a relative path.
 */
#include "lsp/LauncherSupport.h"

#include "platform/StrictJson.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace lorvane::launcher {

ChildProcessSetup childProcessSetup(const ServerLaunch& launch) {
    ChildProcessSetup setup;
    setup.program = launch.file;
    setup.arguments = launch.arguments;
    setup.workingDirectory = launch.workingDirectory;
    setup.environment = launch.environment;
    return setup;
}

ServerError startFailure(const ServerLaunch& launch, const std::string& error) {
    // A refusal that the launch gives now replaces error; only without one does the start's own
    // message become the failure.
    if (auto refusal = launch.refusalNow())
        return std::move(*refusal);
    return ServerError::couldNotStart(launch.file, error);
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
    // Neither the source's end handler nor logRest ran, so the end is logged with no ChannelEnd
    // and "Reached end of input" is not written.
    if (!m_ended)
        logEnd(std::nullopt);
}

void OutputChunkLog::log(std::string_view bytes) {
    // When the check refuses the chunk, its bytes only go to the tail; otherwise the current
    // unreadable run is ended before the chunk is counted.
    if (!m_unreadable.check(m_logger, bytes)) {
        keep(bytes);
        return;
    }
    m_unreadable.end();
    bool logged = false;
    // logged turns true only if addAndEnd builds the record text, which tells whether this chunk
    // was written whole or only counted.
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
        // Steps back over UTF-8 continuation bytes, so the kept remainder starts at a character
        // boundary; a three-byte character at offsets 1023 to 1025 gives cut 1023.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;  // where excerptForLog cuts
        keep(bytes.substr(cut));
    }
}

void OutputChunkLog::keep(std::string_view bytes) {
    // A chunk of at least tailBytes replaces the whole tail with its own last bytes; for example,
    // a 5000-byte chunk keeps offsets 1928 to 4999 and marks the tail as cut.
    if (bytes.size() >= tailBytes) {
        m_tailCut = m_tailCut || !m_tail.empty() || bytes.size() > tailBytes;
        m_tail.assign(bytes.substr(bytes.size() - tailBytes));
        return;
    }
    // Trimming to the last tailBytes before a small append keeps the size at most 6143, under the
    // reserved 9216, so the string never reallocates; for example, 8000 plus 2000 becomes 3072
    // plus 2000.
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
    // Without this check the rest would be logged a second time after the end handler or an
    // earlier logRest had already closed the log.
    if (m_ended)
        return;
    if (!rest.bytes.empty())
        log(rest.bytes);
    logEnd(rest.end);
}

void OutputChunkLog::logEnd(const std::optional<ChannelEnd>& end) {
    if (m_ended)
        return;
    // This is set before anything is logged, so the guard above stops every later caller.
    m_ended = true;
    m_unreadable.finish();
    m_chunks.finish();
    if (!m_tail.empty()) {
        std::string_view tail(m_tail);
        // The tail may hold up to three times tailBytes; only its last tailBytes are written.
        if (tail.size() > tailBytes) {
            tail.remove_prefix(tail.size() - tailBytes);
            m_tailCut = true;
        }
        // Where it was cut, from a character's beginning.
        if (m_tailCut) {
            // A UTF-8 lead byte is followed by at most three continuation bytes, so at most three
            // are dropped; a tail that was not cut already starts where a chunk started.
            for (int i = 0; i < 3 && !tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80; ++i)
                tail.remove_prefix(1);
        }
        m_logger.log(std::max(m_level, LogLevel::Info), m_prefix + " Last " + std::to_string(tail.size()) +
                                  " bytes of the output: " + text::sanitizeUtf8(tail));
        m_tail = std::string();
    }
    // An absent end (from the destructor) writes no end-of-input line, and neither does a process
    // that failed to start.
    if (end && end->reason != ChannelEnd::Reason::failedToStart)
        m_logger.notice(m_prefix + " Reached end of input");
}

bool isExecutableFile(const std::string& path) { return whyNotExecutable(path).empty(); }

std::string whyNotExecutable(const std::string& path, bool* missing) {
    if (missing)
        *missing = false;
    struct stat info;
    // An empty path counts as missing without calling stat; an errno other than ENOENT or ENOTDIR,
    // such as EACCES on a parent folder, is reported as unreachable and leaves *missing false.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        if (!path.empty() && errno != ENOENT && errno != ENOTDIR)
            return "can't be reached (" + std::generic_category().message(errno) + ")";
        if (missing)
            *missing = true;
        return "doesn't exist";
    }
    if (S_ISDIR(info.st_mode))
        return "is a folder";
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    // The stat mode bits do not say whether this process may run the file, so access with X_OK
    // settles it.
    if (::access(path.c_str(), X_OK) != 0)
        return "may not be run (" + std::generic_category().message(errno) + ")";
    return {};
}

std::optional<std::string> findExecutableOnPath(std::string_view name, std::string_view pathValue,
                                                const std::string& folder, bool* throughFolder,
                                                const std::function<bool(const std::string&)>& runs) {
    if (name.empty())
        return std::nullopt;
    std::size_t begin = 0;
    // The comparison is <= so that an empty value, or a trailing ':', still yields a last empty
    // entry; "/bin:" gives "/bin" and then "".
    while (begin <= pathValue.size()) {
        std::size_t end = pathValue.find(':', begin);
        if (end == std::string_view::npos)
            end = pathValue.size();
        const std::string_view entry = pathValue.substr(begin, end - begin);
        // For example, the entry "tools" with folder "/p" gives the candidate "/p/tools/<name>".
        const bool fromFolder = entry.empty() || entry.front() != '/';
        if (!fromFolder || !folder.empty()) {
            const std::string candidate =
                pathFrom(folder, entry.empty() ? std::string(name) : std::string(entry) + "/" + std::string(name));
            if (isExecutableFile(candidate) && (!runs || runs(candidate))) {
                if (throughFolder)
                    *throughFolder = fromFolder;
                return candidate;
            }
        }
        // After the last entry begin becomes size + 1, which ends the loop.
        begin = end + 1;
    }
    return std::nullopt;
}

std::string pathFrom(const std::string& folder, std::string_view path) {
    const std::string whole =
        folder.empty() || (!path.empty() && path.front() == '/') ? std::string(path) : folder + "/" + std::string(path);
    const bool absolute = !whole.empty() && whole.front() == '/';
    std::string result = absolute ? "/" : "";
    std::size_t begin = 0;
    while (begin < whole.size()) {
        std::size_t end = whole.find('/', begin);
        if (end == std::string::npos)
            end = whole.size();
        const std::string_view component = std::string_view(whole).substr(begin, end - begin);
        // Empty components from doubled slashes and "." components are dropped; for example,
        // folder "/a/" and path "./b//c" give "/a/b/c".
        if (!component.empty() && component != ".") {
            if (!result.empty() && result.back() != '/')
                result += '/';
            result += component;
        }
        begin = end + 1;
    }
    // Only a relative input with no kept component, such as "./", reaches the empty result.
    return result.empty() ? std::string(".") : result;
}

std::string processPath() {
    const QByteArray value = qgetenv("PATH");
    return std::string(value.constData(), std::size_t(value.size()));
}

std::string childPath(const std::optional<std::map<std::string, std::string>>& environment) {
    // What execvp searches when PATH is unset.
    const std::string systemDefault = "/bin:/usr/bin";
    if (!environment)
        return qEnvironmentVariableIsSet("PATH") ? processPath() : systemDefault;
    const auto path = environment->find("PATH");
    return path != environment->end() ? path->second : systemDefault;
}

}  // namespace lorvane::launcher
