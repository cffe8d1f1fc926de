#include "platform/InParallel.h"

#include "platform/MemoryLimit.h"
#include "support/HeapCount.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The calling thread runs first while the pool's threads take the work, and
// joins them after; what first throws comes back once all work is done.
TEST(InParallel, RunsFirstOnTheCallingThreadMeanwhile) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(std::max(threads, 2));
    const auto caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> calls(50);
    std::counting_semaphore<> worked(0);
    bool workedMeanwhile = false;
    inParallel(
        calls.size(),
        [&](std::size_t i) {
            ++calls[i];
            worked.release();
        },
        [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            // Work goes on without this thread (hang guard: a minute).
            workedMeanwhile = worked.try_acquire_for(std::chrono::minutes(1));
        });
    EXPECT_TRUE(workedMeanwhile);
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].load(), 1) << "index " << i;

    std::atomic<int> ran{0};
    try {
        inParallel(
            20, [&](std::size_t) { ++ran; }, [] { throw std::runtime_error("first"); });
        FAIL() << "nothing was rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_EQ(ran.load(), 20);
    pool->setMaxThreadCount(threads);
}

// The work is held to a memory limit on the pool's threads as on the
// calling thread that holds it: an allocation past the ceiling is refused
// there too.
TEST(InParallel, HoldsItsWorkOnEveryThreadToTheCallersMemoryLimit) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "under AddressSanitizer only the checks hold a limit";
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(std::max(threads, 2));
    pool->waitForDone();  // no thread still busy with earlier work
    const std::size_t limit = std::size_t(64) << 20;
    {
        const memory::Limit held(limit);
        std::atomic<int> made{0};
        std::counting_semaphore<> worked(0);
        inParallel(
            8,
            [&](std::size_t) {
                void* block = std::malloc(memory::heapCeiling(limit));
                made += block != nullptr;
                std::free(block);
                worked.release();
            },
            // Work done on another thread (hang guard: a minute).
            [&] { EXPECT_TRUE(worked.try_acquire_for(std::chrono::minutes(1))); });
        EXPECT_EQ(made.load(), 0);
        EXPECT_THROW(memory::checkHeap(), memory::LimitExceeded);
    }
    pool->setMaxThreadCount(threads);
}

// Starting the pool's threads can't take a refusal of a memory limit: with
// the heap past the limit's checkpoint, up to its ceiling, the work stops
// with LimitExceeded before any thread starts.
TEST(InParallel, StartsNoThreadWithTheHeapPastAMemoryLimitsCheckpoint) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "under AddressSanitizer only the checks hold a limit";
    const std::size_t limit = std::size_t(64) << 20;
    const std::size_t ceiling = memory::heapCeiling(limit);
    for (const std::size_t room : {0, 1000, 2000, 4000, 8000, 16000, 64000, 256000}) {
        SCOPED_TRACE(room);
        const memory::Limit held(limit);
        const test::HeapFilled full(ceiling, room);
        std::atomic<int> calls{0};
        EXPECT_THROW(inParallel(64, [&](std::size_t) { ++calls; }), memory::LimitExceeded);
        EXPECT_EQ(calls.load(), 0);
    }
}

// The pool's threads start while the heap reaches a memory limit's ceiling:
// the threads already started take it while later ones start, and another
// thread fills it at a moment that moves with each round (before, during or
// after the first start). Whatever allocation of a start the ceiling meets,
// the work ends done or with LimitExceeded, the pool is left with no thread
// busy, no work runs after its call returned, and nothing of the job is left
// on the heap; never a crash or a hang.
TEST(InParallelDeathTest, StartsItsThreadsWhileTheHeapReachesAMemoryLimitsCeiling) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "AddressSanitizer's allocator refuses nothing";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh pool, whose threads all start here
    const auto rounds = [] {
        ::alarm(120);  // a hang ends in SIGALRM
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setMaxThreadCount(9);  // eight threads besides the calling one
        const std::size_t limit = std::size_t(64) << 20;
        const auto fault = [](int round, const std::string& what) {
            std::fprintf(stderr, "round %d: %s\n", round, what.c_str());
            std::_Exit(1);
        };
        // What a round ended with, said once the limit is gone: nothing
        // that allocates runs here while the heap is at the ceiling.
        enum class Outcome { done, stoppedAtTheLimit, plainBadAlloc, otherError };
        const auto caller = std::this_thread::get_id();
        int callsElsewhere = 0;  // on the pool's threads, in all rounds: threads did start
        std::size_t baseline = 0;
        for (int round = 0; round < 200; ++round) {
            std::atomic<bool> started{false};
            std::atomic<bool> released{false};
            std::atomic<bool> returned{false};
            std::atomic<int> lateCalls{0};
            std::atomic<int> elsewhere{0};
            Outcome outcome = Outcome::otherError;
            {
                const memory::Limit held(limit);
                std::thread other([&] {
                    started.wait(false);
                    for (int spin = 0; spin < (round % 25) * 400; ++spin)
                        asm volatile("" ::: "memory");
                    const test::HeapFilled full(memory::heapCeiling(limit));
                    released.wait(false);
                });
                started = true;
                started.notify_all();
                try {
                    inParallel(
                        16,
                        [&](std::size_t) {
                            lateCalls += returned.load();
                            elsewhere += std::this_thread::get_id() != caller;
                            {
                                const test::HeapFilled taken(memory::heapCeiling(limit));  // what is left
                                released.wait(false);
                            }
                            memory::checkHeap();
                        },
                        [&] {
                            released = true;
                            released.notify_all();
                        });
                    outcome = Outcome::done;
                } catch (const memory::LimitExceeded&) {
                    outcome = Outcome::stoppedAtTheLimit;
                } catch (const std::bad_alloc&) {
                    outcome = Outcome::plainBadAlloc;
                } catch (...) {
                }
                returned = true;
                released = true;
                released.notify_all();
                other.join();
            }
            pool->waitForDone();  // joins and deletes every thread: the next round starts new ones
            if (outcome == Outcome::plainBadAlloc)
                fault(round, "a plain std::bad_alloc, not the limit's");
            if (outcome == Outcome::otherError)
                fault(round, "another error");
            if (lateCalls.load() != 0)
                fault(round, "work ran after its call returned");
            if (pool->activeThreadCount() != 0)
                fault(round, std::to_string(pool->activeThreadCount()) + " threads still active");
            if (round == 0)
                baseline = memory::heapInUse();
            else if (memory::heapInUse() > baseline + 16384)
                fault(round, std::to_string(memory::heapInUse() - baseline) + " bytes more on the heap");
            callsElsewhere += elsewhere.load();
        }
        std::_Exit(callsElsewhere > 0 ? 0 : 3);
    };
    EXPECT_EXIT(rounds(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lorvane
