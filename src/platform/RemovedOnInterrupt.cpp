#include "platform/RemovedOnInterrupt.h"

#include "platform/OpenFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace lorvane {

namespace {

// The handler only writes the signal's number into a pipe: the removal runs
// on a thread of its own, where taking the lock and walking folders is safe.
int g_pipe[2] = {-1, -1};

// A guarded entry: where it is, how it goes, and which it is.
struct Entry {
    int folder = -1;  // held open by the entry
    std::string name;
    Removal removal = Removal::file;
    dev_t device = 0;
    ino_t inode = 0;

    Entry(int held, std::string entryName, Removal how) : folder(held), name(std::move(entryName)), removal(how) {}
    ~Entry() {
        if (folder >= 0)
            ::close(folder);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
};

using Entries = std::map<std::uint64_t, Entry>;

struct Registry {
    std::mutex mutex;
    std::uint64_t next = 1;
    Entries entries;  // by age, oldest first
    bool finished = false;  // the work is done: an interrupt changes nothing
};

// For the tests' holds: how far the handling of the latest interrupt got.
enum InterruptState { noInterrupt, interruptReceived, interruptLeftToTheProgram };
std::atomic<int> g_interrupt{noInterrupt};
std::atomic<interruptTesting::Hold> g_hold{nullptr};

Registry& registry() {
    // Never destroyed (the handling may run during exit), and not on the
    // heap, which may be at its limit when it is first needed.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const instance = new (storage) Registry;
    return *instance;
}

bool isTheOneMade(const Entry& entry, const struct stat& info) {
    return info.st_dev == entry.device && info.st_ino == entry.inode;
}

// Whether the entry at its name (not followed) is still the one made.
bool stillThere(const Entry& entry) {
    struct stat info;
    return ::fstatat(entry.folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && isTheOneMade(entry, info);
}

void removeEntry(const Entry& entry) {
    switch (entry.removal) {
    case Removal::file:
        if (stillThere(entry))
            ::unlinkat(entry.folder, entry.name.c_str(), 0);
        return;
    case Removal::emptyFolder:
        if (stillThere(entry))
            ::unlinkat(entry.folder, entry.name.c_str(), AT_REMOVEDIR);
        return;
    case Removal::wholeFolder:
        // The writer may still add a file between the listing and the
        // removal of the folder: try again until it is gone.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int folder = ::openat(entry.folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder < 0) {
                // Not to be opened (no descriptor left, say): it goes if it is empty.
                if (stillThere(entry))
                    ::unlinkat(entry.folder, entry.name.c_str(), AT_REMOVEDIR);
                return;
            }
            struct stat info;
            const bool ours = ::fstat(folder, &info) == 0 && isTheOneMade(entry, info);
            if (ours)
                removeFolderContents(folder);
            ::close(folder);
            if (!ours || !stillThere(entry) || ::unlinkat(entry.folder, entry.name.c_str(), AT_REMOVEDIR) == 0)
                return;
        }
        return;
    }
}

extern "C" void onInterrupt(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

void handleInterrupts() {
    Registry& paths = registry();
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = ::read(g_pipe[0], &number, 1);
        if (got != 1) {
            if (got < 0 && errno == EINTR)
                continue;
            return;
        }
        g_interrupt.store(interruptReceived);
        g_interrupt.notify_all();
        // Held until the end: no guard is made or forgotten after this.
        paths.mutex.lock();
        if (paths.finished) {
            // The work is whole: the program ends on its own, as it would have.
            paths.mutex.unlock();
            g_interrupt.store(interruptLeftToTheProgram);
            g_interrupt.notify_all();
            continue;
        }
        for (auto it = paths.entries.rbegin(); it != paths.entries.rend(); ++it)
            removeEntry(it->second);
        ::_exit(128 + number);
    }
}

// A program that ends while an interrupt is being handled (its writing failed
// because the handling removed its folder) waits there: the handling ends it,
// with the signal's status, once everything is removed.
void waitForTheHandling() {
    Registry& paths = registry();
    paths.mutex.lock();
    paths.mutex.unlock();
}

}  // namespace

RemovedOnInterrupt::~RemovedOnInterrupt() {
    Registry& paths = registry();
    Entries::node_type forgotten;  // let go of once the lock is
    const std::lock_guard lock(paths.mutex);
    forgotten = paths.entries.extract(m_id);
}

std::unique_ptr<RemovedOnInterrupt> RemovedOnInterrupt::made(int folder, const std::string& name, Removal removal,
                                                             const std::function<bool()>& make) {
    // Taken before anything is made: what the lock is held for allocates
    // nothing, so a refusal of memory can neither leave what make made
    // unguarded nor destroy a guard (which takes the lock) while the lock is
    // held.
    const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        throw std::system_error(errno, std::generic_category(), name);
    Entries::node_type node;
    {
        Entries one;
        try {
            one.try_emplace(0, held, name, removal);
        } catch (...) {
            ::close(held);
            throw;
        }
        node = one.extract(one.begin());
    }
    std::unique_ptr<RemovedOnInterrupt> guard(new RemovedOnInterrupt);
    Registry& paths = registry();
    const std::lock_guard lock(paths.mutex);
    if (!make())
        return nullptr;  // node and guard go once the lock is let go
    Entry& entry = node.mapped();
    struct stat info;
    // (Gone already, it matches nothing.)
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.device = info.st_dev;
        entry.inode = info.st_ino;
    }
    guard->m_id = paths.next++;
    node.key() = guard->m_id;
    paths.entries.insert(std::move(node));
    return guard;
}

void RemovedOnInterrupt::remove() {
    Registry& paths = registry();
    Entries::node_type removed;  // let go of once the lock is
    const std::lock_guard lock(paths.mutex);
    const auto found = paths.entries.find(m_id);
    if (found == paths.entries.end())
        return;
    removeEntry(found->second);
    removed = paths.entries.extract(found);
}

bool RemovedOnInterrupt::finishWith(std::vector<std::unique_ptr<RemovedOnInterrupt>>& guards,
                                    const std::function<bool()>& publish) {
    interruptTesting::holdAt("publish");  // the work done, not yet let go
    Registry& paths = registry();
    const std::lock_guard lock(paths.mutex);
    if (!publish())
        return false;
    for (std::size_t i = 0; i < guards.size(); ++i) {
        if (guards[i])
            paths.entries.erase(guards[i]->m_id);  // (frees, never refused)
        if (i == 0)
            interruptTesting::holdAt("release");  // part-way through
    }
    if (guards.empty())
        interruptTesting::holdAt("release");
    paths.finished = true;
    return true;
}

void removeOnInterrupt() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (::pipe2(g_pipe, O_CLOEXEC) != 0)
            return;
        std::thread(handleInterrupts).detach();
        std::atexit(waitForTheHandling);
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    });
}

namespace interruptTesting {

void setHold(Hold hold) {
    g_hold.store(hold);
}

void holdAt(const char* moment) {
    if (const Hold hold = g_hold.load())
        hold(moment);
}

namespace {

void waitForInterruptState(int wanted) {
    for (int state = g_interrupt.load(); state < wanted; state = g_interrupt.load())
        g_interrupt.wait(state);
}

}  // namespace

void waitForAnInterrupt() {
    waitForInterruptState(interruptReceived);
}

void waitForAnInterruptLeftToTheProgram() {
    waitForInterruptState(interruptLeftToTheProgram);
}

}  // namespace interruptTesting

}  // namespace lorvane
