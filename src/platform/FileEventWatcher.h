#pragma once

#include "platform/FileSystemEvent.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lorvane {

// Watches a folder and everything below it with inotify and reports each
// change as a FileSystemEvent:
//   created            item created (IN_CREATE)
//   modified           item written (IN_MODIFY, IN_CLOSE_WRITE)
//   removed            item deleted (IN_DELETE)
//   renamed            item moved away (IN_MOVED_FROM)
//   renamed | created  item moved here (IN_MOVED_TO), so an editor's atomic
//                      save reads as a new file
//   root changed       the watched folder itself was removed or moved; nothing
//                      more is reported after it
//   must-scan-subdirs  the kernel's event queue overflowed and changes were
//                      lost; the path is the watched folder
// Each item event also carries is-file or is-dir. Event ids increase over the
// whole process.
//
// Folders that appear (created or moved in) are watched at once, and what they
// already hold when they are read is reported as created, so files written
// right after a folder was made are not lost. Folders that go away drop their
// watches. Symbolic links to folders are not followed; hidden folders are
// watched like any other.
//
// The watcher runs on a thread of its own and calls the callback there, one
// event at a time, in order. stop() (and the destructor) wakes the thread and
// joins it: once it returns, the callback is not called again. A stopped
// watcher can be started again; it then reports changes from that moment on.
class FileEventWatcher {
public:
    using Callback = std::function<void(const FileSystemEvent&)>;
    // Stands in for inotify_add_watch(2) (tests simulate the watch limit with it).
    using AddWatchFunction = std::function<int(int fd, const char* path, std::uint32_t mask)>;

    struct Options {
        AddWatchFunction addWatch;
    };

    FileEventWatcher(std::string rootPath, Callback callback, Options options = {});
    ~FileEventWatcher();
    FileEventWatcher(const FileEventWatcher&) = delete;
    FileEventWatcher& operator=(const FileEventWatcher&) = delete;

    // Watches the root folder, then places the watches below it on the
    // watcher's thread. Returns false (and logs why, filling error when given)
    // when the root cannot be watched. Does nothing when already running.
    bool start(std::string* error = nullptr);
    // Stops reporting and joins the thread. May be called from the callback;
    // the thread then ends as soon as the callback returns.
    void stop();
    bool isRunning() const { return m_session != nullptr; }

    // Blocks until the watches below the root are placed (or the watcher
    // stopped); false when the timeout passed first or the watcher is not
    // running.
    bool waitUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // The number of folders watched at the moment.
    std::size_t watchedFolderCount() const;

    // The root folder as reported in events: absolute, without a trailing slash.
    const std::string& rootPath() const { return m_rootPath; }

private:
    struct Session;

    std::string m_rootPath;
    Callback m_callback;
    Options m_options;
    std::shared_ptr<Session> m_session;
    std::thread m_thread;
};

}  // namespace lorvane
