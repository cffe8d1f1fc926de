/*
 * Watches a folder tree on Linux with inotify and hands each change to a callback as a
 * FileSystemEvent whose id grows across the whole process. start() builds a Session that owns the
 * inotify and eventfd descriptors, watches the root at once and starts a thread running
 * Session::run. That thread walks the tree to watch every folder, marks the session ready, then
 * polls both descriptors. handle() turns each read event into created, modified, removed or
 * renamed flags, walking new folders and dropping the watches of removed ones. stop() raises
 * stopping, wakes the poll through the eventfd, and joins the thread, or detaches it when called
 * from the callback.
 */
#include "platform/FileEventWatcher.h"

#include "platform/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lorvane {

namespace {

const Logger& watcherLog() {
    static const Logger logger("com.orrelin.lorvane.main", "FileEventWatcher");
    return logger;
}

// Ids increase over the whole process, across watchers and restarts.
std::atomic<std::uint64_t> nextEventId{1};

// IN_DONT_FOLLOW keeps symbolic links to folders out; IN_ONLYDIR guards against
// a folder replaced by a file between listing it and watching it.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// Text of an errno value through the generic category, used in every logged failure.
std::string errorText(int code) { return std::generic_category().message(code); }

// A slash is added only when folder lacks one, so "/" and "a" give "/a"; an empty name gives
// "folder/", the prefix forgetTree matches descendants with.
std::string joinPath(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Made absolute (or kept as given when that fails), lexically normalised and stripped of trailing
// slashes except a lone "/": from /home/x, "proj/./src/" gives "/home/x/proj/src", the form
// compared with every walked path.
std::string normalizedRoot(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Read only for the log message; "unknown" when the file cannot be read.
std::string watchLimitText() {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    std::string value;
    if (!(in >> value))
        return "unknown";
    return value;
}

}  // namespace

// Held by shared_ptr both by the watcher and by the thread's lambda, so a thread detached by
// stop() keeps it alive until run returns.
struct FileEventWatcher::Session {
    std::string root;
    Callback callback;
    AddWatchFunction addWatch;
    int inotifyFd = -1;
    // The eventfd that requestStop writes to so a blocked poll returns.
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    // Atomic so watchedFolderCount can read it from any thread while the watcher's thread changes
    // the maps.
    std::atomic<std::size_t> watchCount{0};

    std::mutex readyMutex;
    std::condition_variable readyChanged;
    // Set after the first walk or on stop; guarded by readyMutex and signalled through
    // readyChanged.
    bool ready = false;

    // Below: used by the watcher's thread only (and by start() before it runs).
    std::unordered_map<int, std::string> pathOfWatch;
    // Ordered so that every path below a folder lies in one range starting at lower_bound of
    // "folder/", which forgetTree relies on.
    std::map<std::string, int> watchOfPath;
    bool limitReported = false;
    bool rootGone = false;
    // The last event delivered from the current read, to fold the repeated
    // "modified" events of one write (IN_MODIFY, then IN_CLOSE_WRITE) into one.
    std::string lastPath;
    std::uint32_t lastFlags = 0;

    ~Session() {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // An addWatch from the options is called in place of inotify_add_watch with the same
    // arguments; callers read errno after a negative result.
    int addWatchFor(const std::string& path) {
        // The root may itself be a symbolic link to the folder the user chose.
        const std::uint32_t mask = path == root ? kFolderEvents : kFolderEvents | IN_DONT_FOLLOW;
        if (addWatch)
            return addWatch(inotifyFd, path.c_str(), mask);
        return inotify_add_watch(inotifyFd, path.c_str(), mask);
    }

    void remember(int watch, const std::string& path) {
        // Keeps the two maps inverse of each other. Example: watch 5 known at "/r/a" and now seen
        // at "/r/b" loses its "/r/a" entry and maps to "/r/b".
        auto [byWatch, newWatch] = pathOfWatch.try_emplace(watch, path);
        if (!newWatch && byWatch->second != path) {
            // The same folder seen under a new path (moved while events were lost).
            auto old = watchOfPath.find(byWatch->second);
            if (old != watchOfPath.end() && old->second == watch)
                watchOfPath.erase(old);
            byWatch->second = path;
        }
        auto [byPath, newPath] = watchOfPath.try_emplace(path, watch);
        if (!newPath && byPath->second != watch) {
            // Another folder had this path before: that one is gone.
            inotify_rm_watch(inotifyFd, byPath->second);
            pathOfWatch.erase(byPath->second);
            byPath->second = watch;
        }
        // Republished after each change so readers on other threads see the current size.
        watchCount = pathOfWatch.size();
    }

    void forgetWatch(int watch) {
        auto it = pathOfWatch.find(watch);
        if (it == pathOfWatch.end())
            return;
        auto byPath = watchOfPath.find(it->second);
        if (byPath != watchOfPath.end() && byPath->second == watch)
            watchOfPath.erase(byPath);
        pathOfWatch.erase(it);
        watchCount = pathOfWatch.size();
    }

    // Drops the watches of a folder and of everything below it.
    void forgetTree(const std::string& folder) {
        // Watches are gathered first and removed after, since forgetWatch erases from watchOfPath
        // and would invalidate the loop's iterator. The "folder/" prefix keeps "/r/ab" from
        // counting as below "/r/a".
        std::vector<int> watches;
        if (auto it = watchOfPath.find(folder); it != watchOfPath.end())
            watches.push_back(it->second);
        const std::string prefix = joinPath(folder, "");
        for (auto it = watchOfPath.lower_bound(prefix);
             it != watchOfPath.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            watches.push_back(it->second);
        for (int watch : watches) {
            inotify_rm_watch(inotifyFd, watch);
            forgetWatch(watch);
        }
    }

    void forgetAll() {
        for (const auto& [watch, path] : pathOfWatch)
            inotify_rm_watch(inotifyFd, watch);
        pathOfWatch.clear();
        watchOfPath.clear();
        watchCount = 0;
    }

    void reportWatchLimit(const std::string& path) {
        // Only the first time the limit is hit in a session is logged.
        if (limitReported)
            return;
        limitReported = true;
        watcherLog().error("Cannot watch " + path +
                           ": the system's limit of inotify watches is reached (fs.inotify.max_user_watches is " +
                           watchLimitText() + "); changes in the folders left unwatched are not reported");
    }

    // complete is false when a folder could not be watched or read or a stop cut the walk short;
    // visited holds the watch descriptors reached, which queueOverflowed compares with the known
    // ones.
    struct WalkResult {
        bool complete = true;
        std::unordered_set<int> visited;
    };

    // Watches the folder top and every folder below it. With report set, every
    // item found is delivered as created (the folder is new, so its contents
    // are too). Once the watch limit is hit, a reporting walk goes on listing
    // folders without watching them; a silent one stops.
    WalkResult walk(const std::string& top, bool report) {
        WalkResult result;
        bool canWatch = true;
        // A stack, so the walk goes depth first; listFolder pushes each subfolder found.
        std::vector<std::string> pending{top};
        while (!pending.empty()) {
            if (stopping) {
                result.complete = false;
                break;
            }
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            if (canWatch) {
                const int watch = addWatchFor(folder);
                if (watch < 0) {
                    const int code = errno;
                    // The folder vanished or was replaced between being listed and being watched:
                    // nothing to watch and the walk stays complete.
                    if (code == ENOENT || code == ENOTDIR)
                        continue;  // gone again, or not a folder any more
                    result.complete = false;
                    // Watch limit reached: from here no folder gets a watch, but a reporting walk
                    // still lists folders so their items are delivered as created.
                    if (code == ENOSPC) {
                        reportWatchLimit(folder);
                        canWatch = false;
                        if (!report)
                            break;
                    } else {
                        watcherLog().notice("Cannot watch folder " + folder + ": " + errorText(code));
                        continue;
                    }
                } else {
                    // inotify gives the same descriptor for the same folder, so a descriptor seen
                    // twice means the folder was reached by a second path and is not listed again.
                    if (!result.visited.insert(watch).second)
                        continue;  // reached twice (a mount seen through another path)
                    remember(watch, folder);
                }
            }
            // Listed even without a watch when canWatch is false, so a reporting walk still
            // reports every item.
            listFolder(folder, report, pending, result);
        }
        return result;
    }

    void listFolder(const std::string& folder, bool report, std::vector<std::string>& pending, WalkResult& result) {
        // Below the root, O_NOFOLLOW makes a symbolic link fail with ELOOP, which is skipped
        // without being logged.
        const int openFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder == root ? 0 : O_NOFOLLOW);
        const int fd = ::open(folder.c_str(), openFlags);
        if (fd < 0) {
            const int code = errno;
            if (code != ENOENT && code != ENOTDIR && code != ELOOP) {
                result.complete = false;
                watcherLog().notice("Cannot read folder " + folder + ": " + errorText(code));
            }
            return;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        while (dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            // Skips "." and "..".
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems leave d_type unknown; fstatat without following links makes a link
            // to a folder count as a file, so it is not walked.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info;
                isFolder = ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            std::string path = joinPath(folder, name);
            if (report)
                deliver(path, fsevent::kItemCreated | (isFolder ? fsevent::kItemIsDir : fsevent::kItemIsFile));
            if (isFolder)
                pending.push_back(std::move(path));
        }
        ::closedir(dir);
    }

    // Only a modified event identical in path and flags to the last one delivered from the same
    // read is dropped: a file's IN_MODIFY and IN_CLOSE_WRITE both become kItemModified|kItemIsFile
    // and reach the callback once.
    void deliver(const std::string& path, std::uint32_t flags) {
        if (stopping)
            return;
        if ((flags & fsevent::kItemModified) && flags == lastFlags && path == lastPath)
            return;
        lastPath = path;
        lastFlags = flags;
        const FileSystemEvent event{path, flags, nextEventId.fetch_add(1)};
        // A throwing callback is logged and the thread goes on with the next event.
        try {
            callback(event);
        } catch (const std::exception& error) {
            watcherLog().error("File event handler failed for " + path + ": " + error.what());
        } catch (...) {
            watcherLog().error("File event handler failed for " + path);
        }
    }

    // After this no watch remains, so later events of the old watches find no path and are
    // dropped; rootGone keeps queueOverflowed from walking again.
    void rootChanged() {
        forgetAll();
        rootGone = true;
        watcherLog().notice("Stopped watching " + root + ": the folder was removed or moved");
        deliver(root, fsevent::kRootChanged);
    }

    // Stale watches are dropped only after a complete walk: an incomplete one leaves existing
    // folders unvisited, and they would look gone.
    void queueOverflowed() {
        watcherLog().error("File event queue overflowed: changes under " + root +
                           " were lost; reporting them as a folder to scan again");
        if (!rootGone) {
            // Folders created while events were lost have no watch yet: place
            // them before the rescan is asked for, and drop the watches of
            // folders that went away unnoticed.
            WalkResult result = walk(root, false);
            if (result.complete) {
                std::vector<int> stale;
                for (const auto& [watch, path] : pathOfWatch)
                    if (!result.visited.contains(watch))
                        stale.push_back(watch);
                for (int watch : stale) {
                    inotify_rm_watch(inotifyFd, watch);
                    forgetWatch(watch);
                }
            }
        }
        deliver(root, fsevent::kMustScanSubDirs);
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            queueOverflowed();
            return;
        }
        auto known = pathOfWatch.find(event.wd);
        // An event of a watch that forgetWatch or forgetTree already dropped.
        if (known == pathOfWatch.end())
            return;  // a watch already dropped
        const std::string folder = known->second;
        const bool isRoot = folder == root;
        // The root moving or going ends watching. For another folder only IN_IGNORED forgets the
        // watch; its removal or move is handled through its parent's event.
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
            if (isRoot)
                rootChanged();
            else if (event.mask & IN_IGNORED)
                forgetWatch(event.wd);
            return;
        }
        // A nameless event concerns the watched folder itself and carries no item to report.
        if (event.len == 0)
            return;
        // The name is padded with nulls up to len, so strnlen finds its real length.
        const std::string path = joinPath(folder, std::string_view(event.name, ::strnlen(event.name, event.len)));
        const bool isFolder = event.mask & IN_ISDIR;
        const std::uint32_t kind = isFolder ? fsevent::kItemIsDir : fsevent::kItemIsFile;
        if (event.mask & IN_CREATE) {
            deliver(path, fsevent::kItemCreated | kind);
            // A new folder may already hold items made before its watch existed; the reporting
            // walk delivers them as created and watches its subfolders.
            if (isFolder)
                walk(path, true);
        }
        if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE))
            deliver(path, fsevent::kItemModified | kind);
        if (event.mask & IN_DELETE) {
            deliver(path, fsevent::kItemRemoved | kind);
            if (isFolder)
                forgetTree(path);
        }
        // The old path is reported renamed; the new one, if inside the tree, comes as a separate
        // IN_MOVED_TO reported renamed and created, with its folders watched again by the walk.
        if (event.mask & IN_MOVED_FROM) {
            deliver(path, fsevent::kItemRenamed | kind);
            if (isFolder)
                forgetTree(path);
        }
        if (event.mask & IN_MOVED_TO) {
            deliver(path, fsevent::kItemRenamed | fsevent::kItemCreated | kind);
            if (isFolder)
                walk(path, true);
        }
    }

    // The header is copied to read len without trusting alignment; an event whose name runs past
    // the read bytes ends the loop. Resetting lastPath and lastFlags limits folding to one read.
    void handleBuffer(const char* data, std::size_t size) {
        lastPath.clear();
        lastFlags = 0;
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= size && !stopping) {
            inotify_event header;
            std::memcpy(&header, data + offset, sizeof header);
            const std::size_t length = sizeof(inotify_event) + header.len;
            if (length > size - offset)
                break;
            handle(*reinterpret_cast<const inotify_event*>(data + offset));
            offset += length;
        }
    }

    void markReady() {
        std::lock_guard lock(readyMutex);
        ready = true;
        readyChanged.notify_all();
    }

    // ready is set only after the first full walk, which waitUntilReady waits for.
    void run() {
        walk(root, false);
        markReady();
        // Heap memory is aligned for inotify_event.
        std::vector<char> buffer(64 * 1024);
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopping) {
            // Waits with no timeout: only inotify events or the eventfd written by requestStop end
            // the wait.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                watcherLog().error("Cannot wait for file events: " + errorText(errno));
                break;
            }
            if (stopping)
                break;
            if (fds[0].revents & POLLIN) {
                const ssize_t count = ::read(inotifyFd, buffer.data(), buffer.size());
                if (count < 0) {
                    if (errno == EAGAIN || errno == EINTR)
                        continue;
                    watcherLog().error("Cannot read file events: " + errorText(errno));
                    break;
                }
                handleBuffer(buffer.data(), std::size_t(count));
            } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                watcherLog().error("Cannot read file events of " + root);
                break;
            }
        }
    }

    // stopping is set before the write, so the woken loop sees it; markReady releases
    // waitUntilReady callers, which then return false.
    void requestStop() {
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
        markReady();
    }
};

FileEventWatcher::FileEventWatcher(std::string rootPath, Callback callback, Options options)
    : m_rootPath(normalizedRoot(rootPath)), m_callback(std::move(callback)), m_options(std::move(options)) {}

FileEventWatcher::~FileEventWatcher() { stop(); }

// Calling it again while running does nothing. On any failure m_session stays empty and the new
// session's destructor closes whatever descriptors it opened.
bool FileEventWatcher::start(std::string* error) {
    if (m_session)
        return true;
    auto fail = [&](int code) {
        const std::string message = "Cannot start watching " + m_rootPath + ": " + errorText(code);
        watcherLog().error(message);
        if (error)
            *error = message;
        return false;
    };
    auto session = std::make_shared<Session>();
    session->root = m_rootPath;
    session->callback = m_callback;
    session->addWatch = m_options.addWatch;
    session->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (session->inotifyFd < 0)
        return fail(errno);
    session->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (session->wakeFd < 0)
        return fail(errno);
    // The root is watched before start returns, so changes made right after
    // it in the root folder are reported; the folders below follow on the thread.
    const int rootWatch = session->addWatchFor(m_rootPath);
    if (rootWatch < 0)
        return fail(errno);
    // remember runs here before the thread exists, the only time the maps are touched off the
    // watcher's thread.
    session->remember(rootWatch, m_rootPath);
    try {
        m_thread = std::thread([session] { session->run(); });
    } catch (const std::system_error& threadError) {
        return fail(threadError.code().value());
    }
    m_session = std::move(session);
    return true;
}

void FileEventWatcher::stop() {
    if (!m_session)
        return;
    // m_session is moved out first, so the destructor or a second stop returns at once.
    auto session = std::move(m_session);
    session->requestStop();
    // Joining from the watcher's own thread would throw; detached, the thread runs until its loop
    // sees stopping, with the session kept by the lambda's copy.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // called from the callback: the thread ends when it returns
    else if (m_thread.joinable())
        m_thread.join();
}

// False with no session, on timeout, or when a stop released the wait.
bool FileEventWatcher::waitUntilReady(std::chrono::milliseconds timeout) const {
    const auto session = m_session;
    if (!session)
        return false;
    std::unique_lock lock(session->readyMutex);
    return session->readyChanged.wait_for(lock, timeout, [&] { return session->ready; }) && !session->stopping;
}

std::size_t FileEventWatcher::watchedFolderCount() const { return m_session ? m_session->watchCount.load() : 0; }

}  // namespace lorvane
