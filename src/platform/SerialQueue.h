#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lorvane {

// Runs tasks one after another, in the order posted, on a thread of its own
// (started with the first task). Tasks hand their results to the main thread
// with postToMain. Destroying the queue drops the tasks not yet begun; the
// one running is waited for, or, for a queue made to leave it, finishes on
// its own thread, which then ends (such tasks hold what they use). Post from
// any thread; destroy on the thread that owns the queue, never from one of
// its tasks.
class SerialQueue {
public:
    enum class OnDestruction { waitForRunningTask, leaveRunningTask };

    explicit SerialQueue(OnDestruction onDestruction = OnDestruction::waitForRunningTask)
        : m_onDestruction(onDestruction) {}
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);

    // The tasks of every queue that were posted and have neither finished nor
    // been dropped. Tests wait for it to reach zero.
    static std::size_t tasksInFlight();

private:
    // Shared with the thread, which may outlive the queue.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    OnDestruction m_onDestruction;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

}  // namespace lorvane
