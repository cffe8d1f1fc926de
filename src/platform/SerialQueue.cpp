/*
 * Runs posted tasks in order on one worker thread per queue, which post starts lazily. The queue
 * and its worker share State through a shared_ptr, so a detached worker can outlive the queue. A
 * process-wide counter tracks tasks that were posted but have neither finished nor been dropped.
 */
#include "platform/SerialQueue.h"

#include <atomic>

namespace lorvane {

namespace {

std::atomic<std::size_t> g_tasksInFlight{0};

}  // namespace

SerialQueue::~SerialQueue() {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        dropped = m_state->tasks.size();
        m_state->tasks.clear();
    }
    // Dropped tasks never run, so they leave the count here; the running task leaves it in run.
    g_tasksInFlight -= dropped;
    m_state->wake.notify_all();
    if (!m_thread.joinable())
        return;
    if (m_onDestruction == OnDestruction::waitForRunningTask)
        m_thread.join();
    else
        m_thread.detach();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return;
        ++g_tasksInFlight;
        m_state->tasks.push_back(std::move(task));
        if (!m_thread.joinable())
            m_thread = std::thread([state = m_state] { run(state); });
    }
    m_state->wake.notify_one();
}

std::size_t SerialQueue::tasksInFlight() { return g_tasksInFlight.load(); }

void SerialQueue::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            // Stopping returns before a queued task is taken.
            if (state->stopping)
                return;
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        task();
        task = nullptr;  // what it held goes before it counts as finished
        --g_tasksInFlight;
    }
}

}  // namespace lorvane
