/*
 * Tests the generic Store with a small reducer. State collects numbers and failure messages and
 * remembers whether any reduce ran off the main thread. reduce turns Start into a task effect that
 * sends Number actions and may throw. The tests check four things: task sends reach the reducer on
 * the main thread in order under both runners, and merged effects both run. An error handler gets
 * the exception and a send, while an unhandled failure is only logged. Sends after the store is
 * gone are dropped, and actions sent from a stateChanged handler queue behind the current one.
 */
#include "compiledb/Store.h"

#include "platform/MainThread.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

using namespace lorvane;
using namespace lorvane::compiledb;

namespace {

// fail makes the task throw after sending count numbers; handled chooses whether the effect gets
// an error handler at all.
struct Start { int count; bool fail = false; bool handled = true; };
struct Number { int value; };
struct Failed { std::string message; };
using Action = std::variant<Start, Number, Failed>;

struct State {
    std::vector<int> numbers;
    std::vector<std::string> failures;
    bool offMainThread = false;
    bool operator==(const State&) const = default;
};

using TestStore = Store<State, Action>;

// Start sends its numbers from a task, then fails when asked.
Effect<Action> reduce(State& state, const Action& action) {
    // Sticky: once any reduce runs off the main thread the flag stays true, so a single stray call
    // fails the ordering test.
    state.offMainThread = state.offMainThread || !isMainThread();
    if (const auto* number = std::get_if<Number>(&action))
        state.numbers.push_back(number->value);
    if (const auto* failed = std::get_if<Failed>(&action))
        state.failures.push_back(failed->message);
    const auto* start = std::get_if<Start>(&action);
    if (!start)
        return Effect<Action>::none();
    // Copied by value because the task may outlive this call and the action it came from.
    const Start s = *start;
    auto body = [s](const Send<Action>& send) {
        for (int i = 0; i < s.count; ++i)
            send(Number{i});
        if (s.fail)
            throw std::runtime_error("broken");
    };
    if (!s.handled)
        return Effect<Action>::run("numbers", body);
    // The handler turns the thrown error into a Failed action, so the failure becomes visible in
    // state rather than only in the log.
    return Effect<Action>::run("numbers", body, [](const std::exception& error, const Send<Action>& send) {
        send(Failed{error.what()});
    });
}

std::vector<int> upTo(int count) {
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.push_back(i);
    return numbers;
}

}  // namespace

TEST(Store, TaskSendsArriveOnTheMainThreadInOrder) {
    for (const auto runner : {EffectRunner::threadPool, EffectRunner::synchronous}) {
        TestStore store({}, reduce, runner);
        QSignalSpy changed(&store, &StoreBase::stateChanged);
        store.send(Start{500});
        ASSERT_TRUE(test::waitUntil([&] { return store.state().numbers.size() == 500; }));
        EXPECT_EQ(store.state().numbers, upTo(500));
        EXPECT_FALSE(store.state().offMainThread);
        // Each of the 500 Number actions appends one value and emits exactly one signal.
        EXPECT_EQ(changed.count(), 500);  // Start itself changes nothing
    }
}

TEST(Store, EffectsOfDifferentActionsRunSideBySide) {
    TestStore store({}, [](State& state, const Action& action) {
        auto effect = reduce(state, action);
        // For Start, reduce runs twice and the two "numbers" tasks are merged, so Start{3} must
        // yield 6 numbers; fewer means one task was dropped.
        return std::holds_alternative<Start>(action) ? Effect<Action>::merge(std::move(effect), reduce(state, action))
                                                     : std::move(effect);
    });
    store.send(Start{3});
    ASSERT_TRUE(test::waitUntil([&] { return store.state().numbers.size() == 6; }));
}

TEST(Store, ErrorHandlerGetsTheErrorAndTheSend) {
    lorvane::test::LogCapture log;
    TestStore store({}, reduce);
    store.send(Start{2, true});
    ASSERT_TRUE(test::waitUntil([&] { return !store.state().failures.empty(); }));
    EXPECT_EQ(store.state().numbers, upTo(2));
    EXPECT_EQ(store.state().failures, std::vector<std::string>{"broken"});

    // Start{0, true, false} sends nothing and throws with no handler, so the store's log line is
    // the only trace of the failure.
    store.send(Start{0, true, false});
    ASSERT_TRUE(test::waitUntil([&] { return log.containsPart("Effect numbers failed: broken"); }));
}

TEST(Store, SendsAfterTheStoreIsGoneAreDropped) {
    auto received = std::make_shared<int>(0);
    std::atomic<bool> release{false};
    {
        TestStore store(
            {},
            [received, &release](State&, const Action& action) {
                ++*received;
                if (!std::holds_alternative<Start>(action))
                    return Effect<Action>::none();
                return Effect<Action>::run("late", [&release](const Send<Action>& send) {
                    // Holds the task until release is set, so its send is made while the store is
                    // being destroyed.
                    while (!release)
                        QThread::msleep(1);
                    send(Number{1});
                });
            });
        store.send(Start{0});
        release = true;
    }  // waits for the task; its send is still on its way
    test::drainEvents();
    // Only Start was reduced; the late Number{1} never reaches the reducer.
    EXPECT_EQ(*received, 1);
}

TEST(Store, ActionsSentWhileHandlingOneComeAfterIt) {
    TestStore store({}, reduce, EffectRunner::synchronous);
    std::vector<int> seen;
    QObject::connect(&store, &StoreBase::stateChanged, [&] {
        seen.push_back(int(store.state().numbers.size()));
        if (store.state().numbers.size() == 1)
            store.send(Number{100});
    });
    store.send(Start{2});
    // With the synchronous runner, Start's task sends 0 and 1 inside send; Number{100}, sent from
    // the handler after the first change, is reduced only after 1.
    EXPECT_EQ(store.state().numbers, (std::vector<int>{0, 1, 100}));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}
