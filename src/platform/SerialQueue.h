#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lorvane {

// Runs tasks one after another, in the order posted, on a thread of its own
// (started with the first task). Tasks hand their results to the main thread
// with postToMain. Destroying the queue drops the tasks not yet begun and
// waits for the one running. Post from any thread; destroy on the thread that
// owns the queue, never from one of its tasks.
class SerialQueue {
public:
    SerialQueue() = default;
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);

    // The tasks of every queue that were posted and have neither finished nor
    // been dropped. Tests wait for it to reach zero.
    static std::size_t tasksInFlight();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace lorvane
