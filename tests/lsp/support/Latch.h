#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace lorvane::test {

// A gate that threads wait at until the test opens it (or until a hang
// guard gives up). Copies share the gate.
class Latch {
public:
    void open() {
        if (!m_state->opened.exchange(true))
            m_state->promise.set_value();
    }
    // Whether it opened before the guard gave up.
    bool wait() const {
        return m_state->future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }

private:
    struct State {
        std::promise<void> promise;
        std::shared_future<void> future = promise.get_future().share();
        std::atomic<bool> opened{false};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Holds a client's routing up: what is read after it waits until open().
// The client runs the gate's task through runAfterRoutedBodies.
class RoutingGate {
public:
    template <class Client>
    explicit RoutingGate(Client& client) {
        client.runAfterRoutedBodies([latch = m_latch, state = m_state] {
            state->reached = true;
            state->timedOut = !latch.wait();
        });
    }
    ~RoutingGate() { open(); }
    bool reached() const { return m_state->reached; }
    bool timedOut() const { return m_state->timedOut; }
    void open() { m_latch.open(); }

private:
    struct State {
        std::atomic<bool> reached{false};
        std::atomic<bool> timedOut{false};
    };
    Latch m_latch;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace lorvane::test
