/*
 * Helpers for tests. Some spin the Qt event loop until a condition holds or a deadline passes, and
 * some read thread and memory state from /proc. Others read, write and snapshot files and folders.
 * GlobalPoolTaken keeps every global pool thread blocked, and TempDir removes its folder by bytes.
 */
#include "support/TestUtil.h"

#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace lorvane::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // The condition is checked once more at the deadline, so a change during the last round
        // still counts.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Objects released with deleteLater go here in each round, not only when a loop runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The sleep keeps the loop from spinning hot while nothing is posted.
        QThread::msleep(1);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

void drainEvents() {
    const auto drain = [] {
        // Events posted while others are handled wait for a later round; 100 rounds bound the
        // work.
        for (int i = 0; i < 100; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    };
    drain();
    // Work of the background queues posts to the main thread when it ends.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    // Waits at most 30 s for background tasks, then drains what they posted as they ended.
    while (SerialQueue::tasksInFlight() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    drain();
}

char threadState(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "<id> (<name>) <state> ...": the name may hold blanks and parentheses.
    const auto end = stat.rfind(')');
    // The state is two characters after the last ')': in "12 (a) b) S 1" that is 'S'. An
    // unreadable file reads as empty and gives 0.
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

std::size_t residentMemory() {
    // "<size> <resident> ...", in pages.
    std::size_t size = 0;
    std::size_t resident = 0;
    // If the file cannot be read, resident stays 0 and so does the result.
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

std::filesystem::path fixturesDir() { return LORVANE_TEST_FIXTURES; }
std::filesystem::path buildDir() { return LORVANE_BUILD_DIR; }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // Copies the whole stream, bytes unchanged.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    // Parent folders are made first, and an existing file is truncated.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out << contents;
}

namespace {

void addEntries(const std::filesystem::path& top, const std::filesystem::path& folder,
                std::map<std::string, std::string>& entries) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(top).string();
        // Links are not followed, so a link to a folder is recorded as a link and not descended
        // into.
        const fs::file_status status = fs::symlink_status(entry.path());
        if (fs::is_symlink(status)) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "folder";
            addEntries(top, entry.path(), entries);
        } else {
            entries[name] = readFile(entry.path());
        }
    }
}

}  // namespace

std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    addEntries(folder, folder, entries);
    return entries;
}

std::string digestOf(const std::string& contents) {
    // For example, "3 bytes " then the first 16 hex digits of the SHA-256 hash.
    return std::to_string(contents.size()) + " bytes " +
           QCryptographicHash::hash(QByteArray::fromStdString(contents), QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

std::map<std::string, std::string> folderDigest(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries = folderSnapshot(folder);
    // Only regular entries are digested; folders and links keep "folder" and "-> target".
    for (auto& [name, contents] : entries)
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder / name)) &&
            !std::filesystem::is_symlink(std::filesystem::symlink_status(folder / name)))
            contents = digestOf(contents);
    return entries;
}

GlobalPoolTaken::GlobalPoolTaken() : m_gate(std::make_shared<QSemaphore>()) {
    QThreadPool* pool = QThreadPool::globalInstance();
    m_threads = pool->maxThreadCount();
    auto started = std::make_shared<QSemaphore>();
    // One task per pool thread: each signals started, then blocks on the gate.
    for (int i = 0; i < m_threads; ++i)
        pool->start([gate = m_gate, started] {
            started->release();
            gate->acquire();
        });
    // Waits up to 60 s for all tasks to be running; otherwise isTaken() is false.
    m_taken = started->tryAcquire(m_threads, 60000);
}

GlobalPoolTaken::~GlobalPoolTaken() {
    // Frees every blocked task, then waits for the pool to empty.
    m_gate->release(m_threads);
    QThreadPool::globalInstance()->waitForDone();
}

TempDir::TempDir() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

// QDir cannot name a file whose name is not UTF-8, and such a folder would
// stay: remove it by its bytes first.
TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove_all(path(), ignored);
}

std::filesystem::path TempDir::path() const { return m_dir.path().toStdString(); }

}  // namespace lorvane::test
