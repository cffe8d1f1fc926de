#include "platform/RemovedOnInterrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace lorvane {

namespace {

// The handler only writes the signal's number into a pipe: the removal runs
// on a thread of its own, where taking the lock and walking folders is safe.
int g_pipe[2] = {-1, -1};

struct Registry {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::string> paths;
    bool finished = false;  // the work is done: an interrupt changes nothing
};

// For the tests' holds: how far the handling of the latest interrupt got.
enum InterruptState { noInterrupt, interruptReceived, interruptLeftToTheProgram };
std::atomic<int> g_interrupt{noInterrupt};
std::atomic<interruptTesting::Hold> g_hold{nullptr};

Registry& registry() {
    static Registry* const instance = new Registry;  // never destroyed: the handling may run during exit
    return *instance;
}

void removeAll(const std::string& path) {
    namespace fs = std::filesystem;
    // The writer may still add a file between the listing and the removal
    // of a folder: try again until the path is gone.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code error;
        fs::remove_all(path, error);
        if (!fs::exists(fs::symlink_status(path, error)))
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
        // Held until the end: no guard publishes or forgets its path after this.
        paths.mutex.lock();
        if (paths.finished) {
            // The work is whole: the program ends on its own, as it would have.
            paths.mutex.unlock();
            g_interrupt.store(interruptLeftToTheProgram);
            g_interrupt.notify_all();
            continue;
        }
        for (const auto& [id, path] : paths.paths)
            removeAll(path);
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

RemovedOnInterrupt::RemovedOnInterrupt(std::string path) {
    Registry& paths = registry();
    const std::lock_guard lock(paths.mutex);
    m_id = paths.next++;
    paths.paths.emplace(m_id, std::move(path));
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    Registry& paths = registry();
    const std::lock_guard lock(paths.mutex);
    paths.paths.erase(m_id);
}

std::unique_ptr<RemovedOnInterrupt> RemovedOnInterrupt::made(std::string path, const std::function<bool()>& make) {
    Registry& paths = registry();
    const std::lock_guard lock(paths.mutex);
    if (!make())
        return nullptr;
    std::unique_ptr<RemovedOnInterrupt> guard(new RemovedOnInterrupt);
    guard->m_id = paths.next++;
    paths.paths.emplace(guard->m_id, std::move(path));
    return guard;
}

void RemovedOnInterrupt::publishAsWith(std::string path, const std::function<bool()>& publish) {
    Registry& paths = registry();
    const std::lock_guard lock(paths.mutex);
    if (publish())
        paths.paths[m_id] = std::move(path);
    else
        paths.paths.erase(m_id);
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
            paths.paths.erase(guards[i]->m_id);
        if (i == 0)
            interruptTesting::holdAt("release");  // part-way through
    }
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
