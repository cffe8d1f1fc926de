#pragma once

#include "lsp/ChildProcess.h"
#include "lsp/DroppedRun.h"
#include "platform/Log.h"
#include "lsp/LanguageServerConfig.h"
#include "lsp/ServerLaunch.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Pieces the three language-server launchers share.
namespace lorvane::launcher {

// The child process that runs launch: its file with its arguments, in its
// working folder, with its environment only when there is one.
ChildProcessSetup childProcessSetup(const ServerLaunch& launch);

// The server error of launch when its child did not start, error saying why
// as the start put it: the reason that the launch, worked out anew from the
// file that the child runs, gives now (ServerLaunch::refusalNow: an
// interpreter or a loader gone since it was found), else error, of that
// file.
ServerError startFailure(const ServerLaunch& launch, const std::string& error);

// Logs a server's output chunk by chunk: each chunk as "<prefix> <text>",
// the text cut after loggedBytes (see excerptForLog), so that a chunk of a
// megabyte is not a record of a megabyte. A chunk that is not UTF-8 is logged
// as "<prefix> Got data, but couldn't convert it into a string", once for a
// whole run of such chunks: the next line of that kind comes after a chunk
// that could be read again. The log of a server's output is bounded however
// much it writes: after the first wholeChunks chunks, and after the first few
// runs of unreadable ones, the chunks are counted and said now and then with
// their size, and at the end of the output (see DroppedRun). What a server
// writes last is what tells why it ended, so the last tailBytes of what was
// not logged (the chunks counted or unreadable, the end of a chunk cut; every
// chunk when they are logged at debug level, which is not written by
// default) are kept, and logged at the end of the output, at info level at
// least, as "<prefix> Last <n> bytes of the output: <text>", from a
// character's beginning, with what is not UTF-8 replaced. The end is logged
// once, whichever way the output ends: when its channel ends, when its
// launcher goes with the rest of it (logRest), or, for what was said, when
// this log goes.
class OutputChunkLog {
public:
    static constexpr std::size_t loggedBytes = 1024;
    static constexpr std::size_t wholeChunks = 32;
    static constexpr std::size_t tailBytes = 3072;

    OutputChunkLog(const Logger& logger, LogLevel level, std::string prefix);
    // Logs the end, without the end of input, unless it was logged.
    ~OutputChunkLog();
    OutputChunkLog(const OutputChunkLog&) = delete;
    OutputChunkLog& operator=(const OutputChunkLog&) = delete;

    void log(std::string_view bytes);

    // Logs, when source ends, the counts not yet said and the last bytes not
    // logged, then "<prefix> Reached end of input" unless its process never
    // ran.
    void logEndOf(ByteSource& source);

    // For a launcher that goes before the end of its output was logged: logs
    // the rest of the output (see ChildProcess::takeRest) as a chunk, then
    // the end, with the end of input only when the rest reached it. Nothing
    // once the end was logged.
    void logRest(QueuedByteSource::Rest rest);

    // The memory that the bytes kept take: a few times tailBytes at most,
    // however much is kept.
    std::size_t keptMemory() const { return m_tail.capacity(); }

private:
    // Keeps bytes, not logged, at the end of the tail.
    void keep(std::string_view bytes);
    // Logs the counts not yet said and the last bytes not logged, then the
    // end of input when end says that the output reached it.
    void logEnd(const std::optional<ChannelEnd>& end);

    const Logger& m_logger;
    LogLevel m_level;
    std::string m_prefix;
    DroppedRun m_chunks;      // each chunk a run of its own
    UnreadableChunks m_unreadable;
    // The last bytes not logged since the last chunk logged; up to three
    // times tailBytes, so that it is cut now and then, not at every chunk.
    std::string m_tail;
    bool m_tailCut = false;  // bytes before it were dropped
    bool m_ended = false;
};

// Whether path names an existing regular file (symbolic links followed) that
// this process may execute.
bool isExecutableFile(const std::string& path);
// Why path is not such a file, said to follow "which": "doesn't exist", "is
// a folder", "may not be run (Permission denied)" and the like; empty when
// it is one. *missing (when given) tells whether nothing is there (the
// first of these).
std::string whyNotExecutable(const std::string& path, bool* missing = nullptr);

// The first executable file called name in the folders of a PATH value, in
// order, as execvp looks: an empty entry stands for folder, and a relative
// one is taken from it (both are skipped when folder is empty).
// *throughFolder tells whether the file was found through such an entry.
// With runs, a file for which it is false is passed over, as execvp passes
// over one that the system can't run for want of a file or a permission.
std::optional<std::string> findExecutableOnPath(std::string_view name, std::string_view pathValue,
                                                const std::string& folder = {}, bool* throughFolder = nullptr,
                                                const std::function<bool(const std::string&)>& runs = {});

// path as taken from folder: path itself when absolute, else folder/path,
// without "." components or doubled slashes (".." is kept, as a link may
// come before it).
std::string pathFrom(const std::string& folder, std::string_view path);

// The application's own PATH.
std::string processPath();

// The PATH that a child searches whose whole environment is environment
// (absent: the application's): its PATH, or the system's default path
// (/bin:/usr/bin, what execvp searches) when it has none.
std::string childPath(const std::optional<std::map<std::string, std::string>>& environment);

}  // namespace lorvane::launcher
