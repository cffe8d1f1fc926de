#pragma once

// A small state store: one State value changed only by a reducer on the main
// thread, and effects that do slow work off it and report only by sending
// actions back.
//
// - send(action) runs the reducer with the state and the action. The reducer
//   changes the state in place and returns an Effect: none, or one or more
//   tasks (the tasks of several reducers are merged and run side by side).
// - A task's body gets a Send function. Every action it sends reaches the
//   reducer on the main thread, in the order sent. Sends that arrive after the
//   store is gone are dropped.
// - When a body throws, the task's error handler (if any) runs with the error
//   and the same Send; without one the error is logged.
// - stateChanged is emitted after an action that changed the state.
//
// Where tasks run is the runner's business: a thread pool owned by the store
// (the default), or synchronously on the main thread for tests.

#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::compiledb {

// The QObject part of every store: moc takes no class templates.
class StoreBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void stateChanged();
};

// Delivers an action to the store. Copyable and callable from any thread.
template <class Action>
using Send = std::function<void(Action)>;

template <class Action>
struct EffectTask {
    std::string name;  // what the task does, for logs and tests
    std::function<void(const Send<Action>&)> body;
    std::function<void(const std::exception&, const Send<Action>&)> errorHandler;  // optional
};

template <class Action>
class Effect {
public:
    static Effect none() { return {}; }
    static Effect run(std::string name, std::function<void(const Send<Action>&)> body,
                      std::function<void(const std::exception&, const Send<Action>&)> errorHandler = {}) {
        Effect effect;
        effect.m_tasks.push_back({std::move(name), std::move(body), std::move(errorHandler)});
        return effect;
    }
    // Both effects' tasks, side by side.
    static Effect merge(Effect first, Effect second) {
        for (auto& task : second.m_tasks)
            first.m_tasks.push_back(std::move(task));
        return first;
    }

    bool isNone() const { return m_tasks.empty(); }
    const std::vector<EffectTask<Action>>& tasks() const { return m_tasks; }
    std::vector<EffectTask<Action>> takeTasks() { return std::move(m_tasks); }

private:
    std::vector<EffectTask<Action>> m_tasks;
};

// Runs a task's body, and its error handler when the body throws.
template <class Action>
void runEffectTask(const EffectTask<Action>& task, const Send<Action>& send, const Logger& logger) {
    try {
        task.body(send);
    } catch (const std::exception& error) {
        if (task.errorHandler) {
            try {
                task.errorHandler(error, send);
            } catch (const std::exception& handlerError) {
                logger.error("The error handler of effect " + task.name + " failed: " + handlerError.what());
            }
        } else {
            logger.error("Effect " + task.name + " failed: " + error.what());
        }
    }
}

// Where a store runs its tasks.
enum class EffectRunner {
    threadPool,   // on a pool owned by the store; sends are posted to the main thread
    synchronous,  // at once on the calling (main) thread; sends are queued behind the current action
};

template <class State, class Action>
class Store : public StoreBase {
public:
    using Reducer = std::function<Effect<Action>(State&, const Action&)>;

    Store(State initial, Reducer reducer, EffectRunner runner = EffectRunner::threadPool,
          std::string loggerCategory = "Store")
        : m_state(std::move(initial)), m_reducer(std::move(reducer)), m_runner(runner),
          m_logger("com.orrelin.lorvane.main", loggerCategory) {
        // A task may hold its thread for a long time (a hung tool until its
        // time limit), so the pool does not shrink to the machine's cores.
        m_pool.setMaxThreadCount(8);
    }

    // Waits for running tasks: their later sends are dropped.
    ~Store() override { m_pool.waitForDone(); }

    const State& state() const { return m_state; }

    // Main thread only. Reduces the action, emits stateChanged when the state
    // changed, then starts the action's tasks. An action sent while another is
    // being handled (from a slot or a synchronous task) is handled after it.
    void send(Action action) {
        m_pending.push_back(std::move(action));
        if (m_dispatching)
            return;
        m_dispatching = true;
        while (!m_pending.empty()) {
            Action next = std::move(m_pending.front());
            m_pending.pop_front();
            dispatch(next);
        }
        m_dispatching = false;
    }

    // The thread-safe Send that this store gives its tasks.
    Send<Action> sender() {
        if (m_runner == EffectRunner::synchronous) {
            return [store = QPointer<Store>(this)](Action action) {
                if (store)
                    store->send(std::move(action));
            };
        }
        return [store = QPointer<Store>(this)](Action action) {
            // The pointer is read only on the main thread.
            postToMain(applicationContext(), [store, action = std::move(action)]() mutable {
                if (store)
                    store->send(std::move(action));
            });
        };
    }

private:
    void dispatch(const Action& action) {
        State before = m_state;
        Effect<Action> effect = m_reducer(m_state, action);
        if (!(before == m_state))
            Q_EMIT stateChanged();
        for (auto& task : effect.takeTasks())
            start(std::move(task));
    }

    void start(EffectTask<Action> task) {
        Send<Action> send = sender();
        if (m_runner == EffectRunner::synchronous) {
            runEffectTask(task, send, m_logger);
            return;
        }
        const Logger* logger = &m_logger;  // the pool, and so every task, ends before the logger
        m_pool.start([task = std::move(task), send = std::move(send), logger] { runEffectTask(task, send, *logger); });
    }

    State m_state;
    Reducer m_reducer;
    EffectRunner m_runner;
    Logger m_logger;
    std::deque<Action> m_pending;
    bool m_dispatching = false;
    QThreadPool m_pool;  // last: destroyed (and waited for) first
};

}  // namespace lorvane::compiledb
