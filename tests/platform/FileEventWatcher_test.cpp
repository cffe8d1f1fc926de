/*
 * Tests of FileEventWatcher on a real tree. Each test builds folders under a temporary root,
 * starts a watcher whose callback stores events in a Recorder, changes the tree, and polls until
 * the expected path-and-flags pairs appear in order. Later tests pass their own add-watch function
 * in the watcher's options, making it fail with ENOSPC or EACCES to reach the limit and permission
 * paths without changing system settings. Other tests check how the watcher stops, restarts,
 * recovers from a queue overflow and fails to start.
 */
#include "platform/FileEventWatcher.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace lorvane;
using namespace lorvane::fsevent;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The category the watcher's log lines must carry; log checks compare it with each record's
// category.
constexpr auto kCategory = "com.orrelin.lorvane.main.FileEventWatcher";

// One event a test waits for. It matches only an event whose path and flags are both exactly
// equal.
struct Expected {
    std::string relative;  // "" for the watched folder itself
    std::uint32_t flags;
};

// Collects the events delivered on the watcher's thread.
class Recorder {
public:
    // The callback runs on the watcher's thread while the test thread reads, hence the lock. It
    // captures this, so the Recorder must outlive every watcher that holds the callback.
    FileEventWatcher::Callback callback() {
        return [this](const FileSystemEvent& event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        };
    }
    // Returns a copy, so callers can iterate without holding the lock while the watcher keeps
    // appending.
    std::vector<FileSystemEvent> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    bool any(const std::function<bool(const FileSystemEvent&)>& test) const {
        for (const auto& event : events())
            if (test(event))
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<FileSystemEvent> m_events;
};

// Used in failure messages: one line per event with its path, its flags in hex and its id. A
// missing flags or id value prints as 0.
std::string describe(const std::vector<FileSystemEvent>& events) {
    std::string text;
    for (const auto& event : events) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "%#x", event.flags.value_or(0));
        text += event.path + " " + flags + " #" + std::to_string(event.id.value_or(0)) + "\n";
    }
    return text;
}

// Opening truncates or creates the file, and writing one byte makes it a change as well, so a new
// file gets a creation event.
void touch(const fs::path& path) { std::ofstream(path).put('x'); }

class FileEventWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root); }

    // Waits until the watcher is ready, so changes made right after this call fall within the
    // watch.
    void startWatching(FileEventWatcher::Options options = {}) {
        watcher = std::make_unique<FileEventWatcher>(root.string(), recorder.callback(), std::move(options));
        ASSERT_TRUE(watcher->start());
        ASSERT_TRUE(watcher->waitUntilReady());
    }

    // Turns an Expected path into the absolute path events carry. "" is the root itself, as
    // root-level events such as kRootChanged report it.
    std::string at(const std::string& relative) const {
        return relative.empty() ? root.string() : (root / relative).string();
    }

    // Whether the expected events were delivered, in this order (others may lie between).
    bool delivered(const std::vector<Expected>& expected) const {
        // Greedy in-order match. With expected [A, B], the events A, X, B give next = 2 (true).
        // The events B, A give only A, so next = 1 (false).
        std::size_t next = 0;
        for (const auto& event : recorder.events())
            if (next < expected.size() && event.path == at(expected[next].relative) &&
                event.flags == expected[next].flags)
                ++next;
        return next == expected.size();
    }
    bool waitFor(const std::vector<Expected>& expected) const {
        return test::waitUntil([&] { return delivered(expected); });
    }
    bool deliveredFor(const std::string& relative) const {
        return recorder.any([&](const FileSystemEvent& event) { return event.path == at(relative); });
    }

    test::TempDir temp;
    // root and outside share one temporary folder, so fs::rename between them stays within one
    // file system and is a real move.
    const fs::path root = temp / "project";
    const fs::path outside = temp / "outside";
    Recorder recorder;
    // Declared after recorder, so it is destroyed first and the callback never outlives the
    // Recorder it captured.
    std::unique_ptr<FileEventWatcher> watcher;
};

TEST_F(FileEventWatcherTest, ChangesAreReportedWithTheirFlags) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::function<void(const fs::path&)> act;
        std::vector<Expected> expected;
    };
    const auto none = [](const fs::path&) {};
    // Made before the watcher starts, so its own creation is not part of what the case expects.
    const auto existingFile = [](const fs::path& r) { test::writeFile(r / "a.ts", "old"); };
    // A rename shows up twice: the old name gets kItemRenamed, and the new name gets kItemRenamed
    // plus kItemCreated.
    const Case cases[] = {
        {"create file", none, [](const fs::path& r) { test::writeFile(r / "a.ts", "x"); },
         {{"a.ts", kItemCreated | kItemIsFile}, {"a.ts", kItemModified | kItemIsFile}}},
        {"modify file", existingFile, [](const fs::path& r) { std::ofstream(r / "a.ts", std::ios::app) << "more"; },
         {{"a.ts", kItemModified | kItemIsFile}}},
        {"delete file", existingFile, [](const fs::path& r) { fs::remove(r / "a.ts"); },
         {{"a.ts", kItemRemoved | kItemIsFile}}},
        {"rename file", existingFile, [](const fs::path& r) { fs::rename(r / "a.ts", r / "b.ts"); },
         {{"a.ts", kItemRenamed | kItemIsFile}, {"b.ts", kItemRenamed | kItemCreated | kItemIsFile}}},
        {"atomic save", existingFile,
         [](const fs::path& r) {
             // The editor-style save: a hidden swap file is written, then renamed over the
             // existing file, which is reported as a renamed-in creation of a.ts.
             test::writeFile(r / ".a.ts.swp", "new");
             fs::rename(r / ".a.ts.swp", r / "a.ts");
         },
         {{".a.ts.swp", kItemCreated | kItemIsFile},
          {".a.ts.swp", kItemRenamed | kItemIsFile},
          {"a.ts", kItemRenamed | kItemCreated | kItemIsFile}}},
        {"file deep in an existing folder", [](const fs::path& r) { fs::create_directories(r / "src/deep/er"); },
         [](const fs::path& r) { test::writeFile(r / "src/deep/er/x.ts", "x"); },
         {{"src/deep/er/x.ts", kItemCreated | kItemIsFile}}},
        {"file in a hidden folder", [](const fs::path& r) { fs::create_directories(r / ".git/objects"); },
         [](const fs::path& r) { test::writeFile(r / ".git/objects/ab", "x"); },
         {{".git/objects/ab", kItemCreated | kItemIsFile}}},
        {"create folder", none, [](const fs::path& r) { fs::create_directory(r / "d"); },
         {{"d", kItemCreated | kItemIsDir}}},
        {"remove folder", [](const fs::path& r) { test::writeFile(r / "d/e/f.ts", "x"); },
         [](const fs::path& r) { fs::remove_all(r / "d"); },
         {{"d/e/f.ts", kItemRemoved | kItemIsFile}, {"d/e", kItemRemoved | kItemIsDir}, {"d", kItemRemoved | kItemIsDir}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty root, so files left by one case cannot satisfy the next.
        fs::remove_all(root);
        fs::create_directories(root);
        c.prepare(root);
        startWatching();
        // Changes from before the start are not reported: the first event is
        // that of a marker made after it.
        touch(root / "marker");
        ASSERT_TRUE(waitFor({{"marker", kItemCreated | kItemIsFile}})) << describe(recorder.events());
        // The marker being the very first event proves nothing from prepare slipped through.
        EXPECT_EQ(recorder.events().front().path, at("marker")) << describe(recorder.events());
        c.act(root);
        EXPECT_TRUE(waitFor(c.expected)) << describe(recorder.events());
        // The watcher goes before clear, so no callback can append to the recorder after it is
        // emptied.
        watcher.reset();
        recorder.clear();
    }
}

TEST_F(FileEventWatcherTest, EventsComeInOrderWithIncreasingIds) {
    startWatching();
    std::vector<Expected> expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".ts";
        touch(root / name);
        expected.push_back({name, kItemCreated | kItemIsFile});
    }
    ASSERT_TRUE(waitFor(expected)) << describe(recorder.events());
    watcher.reset();

    auto events = recorder.events();
    // Ids must rise strictly across all 300 or more events, not merely be distinct.
    for (std::size_t i = 1; i < events.size(); ++i)
        ASSERT_GT(events[i].id.value(), events[i - 1].id.value()) << describe(events);

    // Ids keep increasing for the next watcher.
    Recorder next;
    // A second watcher on the same root with its own recorder. Its first id must exceed the last
    // id of the watcher just destroyed.
    FileEventWatcher again(root.string(), next.callback());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitUntilReady());
    touch(root / "g.ts");
    ASSERT_TRUE(test::waitUntil([&] { return !next.events().empty(); }));
    EXPECT_GT(next.events().front().id.value(), events.back().id.value());
}

TEST_F(FileEventWatcherTest, NewFoldersAreWatchedAndWhatTheyHoldIsReported) {
    // Written outside the root before watching, so the only way x.ts can be reported is through
    // the folder being moved in.
    test::writeFile(outside / "sub/x.ts", "x");
    startWatching();

    // Files written right after their folders were made, before a watch can be placed.
    std::vector<Expected> created;
    // Each pass makes three nested folders at once and writes into the deepest before a watch can
    // be placed on it. The watcher must still report the file.
    for (int i = 0; i < 20; ++i) {
        const std::string folder = "n" + std::to_string(i) + "/a/b";
        fs::create_directories(root / folder);
        touch(root / folder / "f.ts");
        created.push_back({folder + "/f.ts", kItemCreated | kItemIsFile});
    }
    // A folder moved in brings its contents.
    fs::rename(outside, root / "moved");
    created.push_back({"moved", kItemRenamed | kItemCreated | kItemIsDir});
    created.push_back({"moved/sub/x.ts", kItemCreated | kItemIsFile});
    for (const auto& event : created)
        EXPECT_TRUE(waitFor({event})) << event.relative << "\n" << describe(recorder.events());
    // The intermediate folders are reported as created folders too, not only the file.
    EXPECT_TRUE(delivered({{"n0", kItemCreated | kItemIsDir}, {"n0/a", kItemCreated | kItemIsDir}}));

    // They are watched from then on.
    std::vector<Expected> modified;
    for (int i = 0; i < 20; ++i) {
        const std::string file = "n" + std::to_string(i) + "/a/b/f.ts";
        std::ofstream(root / file, std::ios::app) << "more";
        modified.push_back({file, kItemModified | kItemIsFile});
    }
    std::ofstream(root / "moved/sub/x.ts", std::ios::app) << "more";
    modified.push_back({"moved/sub/x.ts", kItemModified | kItemIsFile});
    for (const auto& event : modified)
        EXPECT_TRUE(waitFor({event})) << event.relative << "\n" << describe(recorder.events());
    // The root, plus 20 passes each adding n_i, a and b (60), plus moved and moved/sub (2), gives
    // 63.
    EXPECT_EQ(watcher->watchedFolderCount(), 1u + 20 * 3 + 2);
}

TEST_F(FileEventWatcherTest, MovedAndRemovedFoldersDropTheirWatches) {
    test::writeFile(root / "a/b/f.ts", "x");
    test::writeFile(root / "gone/g/h.ts", "x");
    startWatching();
    // The root, a, a/b, gone and gone/g: five folders, and files take no watch.
    EXPECT_EQ(watcher->watchedFolderCount(), 5u);

    // Within the tree: reported under the new path from then on.
    fs::rename(root / "a", root / "c");
    ASSERT_TRUE(waitFor({{"a", kItemRenamed | kItemIsDir},
                         {"c", kItemRenamed | kItemCreated | kItemIsDir},
                         {"c/b/f.ts", kItemCreated | kItemIsFile}}))
        << describe(recorder.events());
    std::ofstream(root / "c/b/f.ts", std::ios::app) << "more";
    ASSERT_TRUE(waitFor({{"c/b/f.ts", kItemModified | kItemIsFile}})) << describe(recorder.events());

    // Out of the tree, and removed: no longer watched, nothing more reported from them.
    fs::create_directories(outside);
    // Moving out of the tree is a rename of c with no kItemCreated half, since the new name is
    // outside the root.
    fs::rename(root / "c", outside / "c");
    fs::remove_all(root / "gone");
    ASSERT_TRUE(waitFor({{"c", kItemRenamed | kItemIsDir}, {"gone", kItemRemoved | kItemIsDir}}));
    ASSERT_TRUE(test::waitUntil([&] { return watcher->watchedFolderCount() == 1; }));
    const auto before = recorder.events().size();
    std::ofstream(outside / "c/b/f.ts", std::ios::app) << "more";
    // Events arrive in order, so once the marker is seen, any event from the write into outside
    // would already have come before it.
    touch(root / "marker");
    ASSERT_TRUE(waitFor({{"marker", kItemCreated | kItemIsFile}}));
    auto events = recorder.events();
    for (std::size_t i = before; i < events.size(); ++i)
        EXPECT_EQ(events[i].path, at("marker")) << describe(events);
    EXPECT_FALSE(recorder.any([&](const FileSystemEvent& e) { return e.path.find(outside.string()) == 0; }));
}

TEST_F(FileEventWatcherTest, RemovingOrMovingTheRootReportsRootChanged) {
    // The two ways the root can go: removed, or renamed to outside, which then holds the old tree.
    const std::function<void(const fs::path&)> changes[] = {
        [](const fs::path& r) { fs::remove_all(r); },
        [&](const fs::path& r) { fs::rename(r, outside); },
    };
    for (const auto& change : changes) {
        fs::remove_all(root);
        fs::remove_all(outside);
        test::writeFile(root / "src/a.ts", "x");
        startWatching();
        change(root);
        ASSERT_TRUE(waitFor({{"", kRootChanged}})) << describe(recorder.events());
        // Once the root has changed, the watcher drops every watch, leaving zero.
        EXPECT_EQ(watcher->watchedFolderCount(), 0u);
        const auto count = recorder.events().size();
        // Only after the rename does outside hold src, so this write is tried only then, to show
        // the moved tree is no longer reported.
        if (fs::exists(outside))
            touch(outside / "src/later.ts");
        test::spinFor(100ms);
        EXPECT_EQ(recorder.events().size(), count) << "nothing after the root changed\n" << describe(recorder.events());
        EXPECT_EQ(recorder.events().back().path, root.string());
        watcher.reset();
        recorder.clear();
    }
}

TEST_F(FileEventWatcherTest, StopsAndStartsAgainWithNewChangesOnly) {
    startWatching();
    touch(root / "first.ts");
    ASSERT_TRUE(waitFor({{"first.ts", kItemCreated | kItemIsFile}}));

    // Stopping drops all watches as well as the thread.
    watcher->stop();
    EXPECT_FALSE(watcher->isRunning());
    EXPECT_EQ(watcher->watchedFolderCount(), 0u);
    // Made while stopped; restarting must not replay it.
    touch(root / "while-stopped.ts");

    ASSERT_TRUE(watcher->start());
    ASSERT_TRUE(watcher->waitUntilReady());
    touch(root / "second.ts");
    ASSERT_TRUE(waitFor({{"second.ts", kItemCreated | kItemIsFile}}));
    EXPECT_FALSE(deliveredFor("while-stopped.ts")) << describe(recorder.events());
}

TEST_F(FileEventWatcherTest, NoCallbackAfterStopReturnsEvenWhileChangesPourIn) {
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> stopped = false, lateCallback = false;
        std::atomic<int> delivered = 0;
        // A callback after stopped is set would mean the watcher was still calling out after its
        // destructor returned.
        auto watching = std::make_unique<FileEventWatcher>(root.string(), [&](const FileSystemEvent&) {
            if (stopped)
                lateCallback = true;
            ++delivered;
        });
        ASSERT_TRUE(watching->start());
        std::atomic<bool> writing = true;
        std::thread writer([&] {
            for (int i = 0; writing; ++i)
                touch(root / ("churn" + std::to_string(i % 50)));
        });
        // Waits for over 100 events, so the destructor runs while events are still streaming in.
        ASSERT_TRUE(test::waitUntil([&] { return delivered > 100; }));
        watching.reset();
        // Set only after reset returns, so only a callback that arrives after the watcher's
        // destruction counts as late.
        stopped = true;
        // Keeps the writer going for a while after the stop, so late kernel events have time to
        // arrive.
        test::spinFor(20ms);
        writing = false;
        writer.join();
        EXPECT_FALSE(lateCallback);
    }
}

TEST_F(FileEventWatcherTest, TheCallbackMayStopTheWatcherOrThrow) {
    test::LogCapture log;
    std::atomic<int> calls = 0;
    std::atomic<bool> stoppedInside = false;
    // Set after construction but before start, so the callback can reach the watcher it belongs
    // to.
    FileEventWatcher* self = nullptr;
    FileEventWatcher stopping(root.string(), [&](const FileSystemEvent& event) {
        ++calls;
        if (event.path.ends_with("throw"))
            throw std::runtime_error("handler broke");
        if (event.path.ends_with("stop")) {
            // stop is called from the watcher's own callback thread and must return there.
            self->stop();
            stoppedInside = true;
        }
    });
    self = &stopping;
    ASSERT_TRUE(stopping.start());
    ASSERT_TRUE(stopping.waitUntilReady());
    touch(root / "throw");
    ASSERT_TRUE(test::waitUntil([&] { return log.containsPart("handler broke"); })) << log.dump();
    touch(root / "stop");
    ASSERT_TRUE(test::waitUntil([&] { return stoppedInside.load(); }));
    // No callbacks after the one that stopped the watcher: the count stays frozen through the next
    // change.
    const int count = calls;
    touch(root / "after");
    test::spinFor(100ms);
    EXPECT_EQ(calls, count);
}

TEST_F(FileEventWatcherTest, AtTheWatchLimitItLogsOnceAndGoesOnWithWhatItHas) {
    for (const char* folder : {"a", "b", "c", "d"})
        fs::create_directories(root / folder / "sub");
    test::LogCapture log;
    // A limit that leaves room for the root's watch alone.
    auto watched = std::make_shared<std::set<std::string>>();
    startWatching({[watched](int fd, const char* path, std::uint32_t mask) {
        if (!watched->contains(path) && !watched->empty()) {
            errno = ENOSPC;
            return -1;
        }
        watched->insert(path);
        return inotify_add_watch(fd, path, mask);
    }});
    EXPECT_EQ(watcher->watchedFolderCount(), 1u);

    touch(root / "top.ts");
    // a/sub has no watch, so this file's creation must go unreported.
    touch(root / "a/sub/x.ts");
    // A folder moved in cannot be watched either, but what it holds is still reported.
    test::writeFile(outside / "deeper/y.ts", "y");
    fs::rename(outside, root / "new");
    EXPECT_TRUE(waitFor({{"top.ts", kItemCreated | kItemIsFile}}));
    EXPECT_TRUE(waitFor({{"new", kItemRenamed | kItemCreated | kItemIsDir}, {"new/deeper/y.ts", kItemCreated | kItemIsFile}}))
        << describe(recorder.events());
    EXPECT_FALSE(deliveredFor("a/sub/x.ts")) << "the folder is not watched";

    const auto records = log.records();
    // Many folders hit the limit (a to d, their subs, new, new/deeper), yet exactly one error line
    // is allowed.
    const auto limitLines = std::count_if(records.begin(), records.end(), [](const LogRecord& r) {
        return r.category == kCategory && r.level == LogLevel::Error &&
               r.message.find("limit of inotify watches is reached (fs.inotify.max_user_watches is ") !=
                   std::string::npos;
    });
    EXPECT_EQ(limitLines, 1) << log.dump();
}

TEST_F(FileEventWatcherTest, FoldersThatCannotBeWatchedAreSkippedWithALogLine) {
    fs::create_directories(root / "locked/inner");
    fs::create_directories(root / "open");
    test::LogCapture log;
    const std::string locked = at("locked");
    // Only locked fails. The count of 2 shows that its subfolder inner is not watched either.
    startWatching({[locked](int fd, const char* path, std::uint32_t mask) {
        if (path == locked) {
            errno = EACCES;
            return -1;
        }
        return inotify_add_watch(fd, path, mask);
    }});
    // The folder's path is followed by the system's text for EACCES.
    EXPECT_TRUE(log.contains("Cannot watch folder " + locked + ": Permission denied", kCategory)) << log.dump();
    EXPECT_EQ(watcher->watchedFolderCount(), 2u);  // the root and "open"
    touch(root / "open/x.ts");
    EXPECT_TRUE(waitFor({{"open/x.ts", kItemCreated | kItemIsFile}}));
}

TEST_F(FileEventWatcherTest, SymbolicLinksToFoldersAreNotFollowed) {
    fs::create_directories(outside);
    // One link points back at root and the other out of the tree. Following either would add
    // watches, so the count must stay 1.
    fs::create_directory_symlink(root, root / "loop");
    fs::create_directory_symlink(outside, root / "out");
    startWatching();
    EXPECT_EQ(watcher->watchedFolderCount(), 1u);

    fs::create_directory_symlink(outside, root / "later");
    touch(outside / "x.ts");
    touch(root / "marker");
    // A folder symlink made later is reported as a file, and no watch is added through it.
    ASSERT_TRUE(waitFor({{"later", kItemCreated | kItemIsFile}, {"marker", kItemCreated | kItemIsFile}}))
        << describe(recorder.events());
    EXPECT_EQ(watcher->watchedFolderCount(), 1u);
    EXPECT_FALSE(deliveredFor("out/x.ts") || deliveredFor("later/x.ts")) << describe(recorder.events());
}

TEST_F(FileEventWatcherTest, AQueueOverflowAsksForARescanAndWatchingGoesOn) {
    int queueLimit = 0;
    // Reads the kernel's queue size. The test is skipped when that cannot be read, or when the
    // size is too large to flood in reasonable time.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLimit;
    if (queueLimit <= 0 || queueLimit > 100000)
        GTEST_SKIP() << "max_queued_events is " << queueLimit;

    fs::create_directory(root / "burst");
    test::LogCapture log;
    std::atomic<bool> blocked = false, release = false;
    Recorder seen;
    watcher = std::make_unique<FileEventWatcher>(root.string(), [&](const FileSystemEvent& event) {
        // Blocking the callback stops the watcher from draining its queue, so the kernel queue
        // fills.
        if (event.path.ends_with("block")) {
            blocked = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
        }
        seen.callback()(event);
    });
    // The callback uses this test's locals: the watcher stops before they go,
    // however the test ends (a blocked callback is let go first).
    const auto stopWatching = qScopeGuard([&] {
        // The callback is released before reset, so the destructor does not wait forever on a
        // blocked callback.
        release = true;
        watcher.reset();
    });
    ASSERT_TRUE(watcher->start());
    ASSERT_TRUE(watcher->waitUntilReady());
    touch(root / "block");
    ASSERT_TRUE(test::waitUntil([&] { return blocked.load(); }));
    // One hundred more creations than the queue holds, so it overflows while the callback is
    // blocked.
    for (int i = 0; i < queueLimit + 100; ++i)
        std::ofstream(root / "burst" / std::to_string(i));
    // Made after the queue filled up: its creation is lost with the rest.
    fs::create_directory(root / "later");
    release = true;

    EXPECT_TRUE(test::waitUntil([&] {
        // The overflow reaches the callback as a kMustScanSubDirs event on the root path itself.
        return seen.any([&](const FileSystemEvent& e) { return e.path == at("") && e.flags == kMustScanSubDirs; });
    }));
    EXPECT_TRUE(log.containsPart("File event queue overflowed")) << log.dump();
    EXPECT_FALSE(seen.any([&](const FileSystemEvent& e) { return e.path == at("later"); }));
    touch(root / "later/x.ts");
    // x.ts being reported shows that "later", whose creation was lost, still got a watch after the
    // overflow.
    EXPECT_TRUE(test::waitUntil(
        [&] { return seen.any([&](const FileSystemEvent& e) { return e.path == at("later/x.ts"); }); }));
}

TEST_F(FileEventWatcherTest, StartFailsForAMissingRootAFileOrNoPath) {
    test::writeFile(root / "file", "x");
    // The three invalid roots: a missing path, a regular file and an empty path.
    for (const fs::path& path : {root / "missing", root / "file", fs::path()}) {
        test::LogCapture log;
        FileEventWatcher failing(path.string(), recorder.callback());
        std::string error;
        EXPECT_FALSE(failing.start(&error));
        EXPECT_FALSE(failing.isRunning());
        // The error text names the path, and the same text must appear in the log under the
        // watcher's category.
        EXPECT_NE(error.find("Cannot start watching " + path.string() + ": "), std::string::npos) << error;
        EXPECT_TRUE(log.contains(error, kCategory)) << log.dump();
    }
}

}  // namespace
