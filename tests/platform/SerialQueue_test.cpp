/*
 * Checks SerialQueue: tasks posted to one queue run one after another, off the main thread and in
 * posting order; tasksInFlight counts tasks across queues until they finish or are dropped;
 * destroying a queue drops its queued tasks and either waits for the running one or, with
 * leaveRunningTask, leaves it to finish on its own thread.
 */
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace lorvane;

TEST(SerialQueue, RunsTasksInOrderOffTheMainThreadAndDrainsForTests) {
    SerialQueue queue;
    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<bool> onMain{false};
    for (int i = 0; i < 50; ++i) {
        queue.post([&, i] {
            if (isMainThread())
                onMain = true;
            std::lock_guard lock(mutex);
            ran.push_back(i);
        });
    }
    std::vector<int> delivered;
    queue.post([&] { postToMain(applicationContext(), [&] { delivered.push_back(1); }); });
    test::drainEvents();  // waits for the tasks in flight, then for what they posted
    // Called on the class, the count covers every queue; zero means each task posted here has
    // ended.
    EXPECT_EQ(SerialQueue::tasksInFlight(), 0u);
    EXPECT_EQ(delivered, std::vector<int>{1});
    EXPECT_FALSE(onMain);
    std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ran[std::size_t(i)], i);
}

TEST(SerialQueue, DestroyingWaitsForTheRunningTaskAndDropsTheRest) {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    std::thread releaser;
    {
        SerialQueue queue;
        queue.post([&] {
            started = true;
            while (!release)
                std::this_thread::yield();
            ++finished;
        });
        queue.post([&] { ++finished; });
        ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
        // Both tasks count while the first runs: one running, one queued.
        ASSERT_EQ(SerialQueue::tasksInFlight(), 2u);
        // Lets the first task end once the destructor has dropped the second.
        releaser = std::thread([&] {
            // The count falls to 1 only once the destructor has dropped the queued task; releasing
            // earlier would let that task run and make finished 2.
            while (SerialQueue::tasksInFlight() > 1)
                std::this_thread::yield();
            release = true;
        });
    }
    releaser.join();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(SerialQueue::tasksInFlight(), 0u);
}

// A queue made to leave its running task returns from its destruction at
// once: the task finishes on its own thread, and the tasks behind it are
// dropped.
TEST(SerialQueue, AQueueThatLeavesItsRunningTaskDoesNotWaitForIt) {
    // The task's state is held by shared_ptr and captured by value, so it stays alive even if an
    // assertion returns from the test while the left task still runs.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<int>>(0);
    {
        SerialQueue queue(SerialQueue::OnDestruction::leaveRunningTask);
        queue.post([=] {
            *started = true;
            released.wait_for(std::chrono::seconds(60));
            ++*finished;
        });
        queue.post([=] { ++*finished; });
        ASSERT_TRUE(test::waitUntil([&] { return started->load(); }));
    }
    EXPECT_EQ(*finished, 0) << "the destruction waited for the running task";
    // The left task still counts as in flight, while the queued one was dropped.
    EXPECT_EQ(SerialQueue::tasksInFlight(), 1u);
    release->set_value();
    ASSERT_TRUE(test::waitUntil([&] { return SerialQueue::tasksInFlight() == 0; }));
    EXPECT_EQ(*finished, 1);
}
