#include "platform/SerialQueue.h"

#include <atomic>

namespace lorvane {

namespace {

std::atomic<std::size_t> g_tasksInFlight{0};

}  // namespace

SerialQueue::~SerialQueue() {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped = m_tasks.size();
        m_tasks.clear();
    }
    g_tasksInFlight -= dropped;
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        ++g_tasksInFlight;
        m_tasks.push_back(std::move(task));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

std::size_t SerialQueue::tasksInFlight() { return g_tasksInFlight.load(); }

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        --g_tasksInFlight;
    }
}

}  // namespace lorvane
