#include "platform/InParallel.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

TEST(InParallel, CallsEachIndexOnceAndRethrowsTheLowestIndexsError) {
    for (const std::size_t count : {0u, 1u, 2u, 1000u}) {
        std::vector<std::atomic<int>> calls(count);
        inParallel(count, [&](std::size_t i) { ++calls[i]; });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(calls[i].load(), 1) << "count " << count << ", index " << i;
    }

    std::atomic<int> ran{0};
    try {
        inParallel(64, [&](std::size_t i) {
            ++ran;
            if (i == 40 || i == 7)
                throw std::runtime_error(std::to_string(i));
        });
        FAIL() << "nothing was rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "7");
    }
    EXPECT_EQ(ran.load(), 64) << "a failed call stops no other";
}

TEST(InParallel, FinishesOnTheCallingThreadWhenThePoolIsBusy) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    std::counting_semaphore<> release(0);
    std::atomic<int> started{0};
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            ++started;
            release.acquire();
        });
    while (started.load() < threads)
        std::this_thread::yield();

    std::atomic<int> calls{0};
    inParallel(100, [&](std::size_t) { ++calls; });
    EXPECT_EQ(calls.load(), 100);

    release.release(threads);
    pool->waitForDone();
}

}  // namespace
}  // namespace lorvane
