#include "platform/MemoryLimit.h"

#include "support/HeapCount.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lorvane;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// A block of size bytes from operator new that the optimiser cannot leave
// out, as it may a block made and freed unused.
std::unique_ptr<char[]> heapBlock(std::size_t size) {
    std::unique_ptr<char[]> block(new char[size]);
    asm volatile("" : : "r"(block.get()) : "memory");
    return block;
}

// A block of 16 bytes grown to a larger one by resize, or null (the small
// one freed) when it can't be.
template <class Resize>
void* grownFromSmall(Resize resize) {
    void* small = std::malloc(16);
    void* grown = resize(small);
    if (!grown)
        std::free(small);
    return grown;
}

// Blocks of size bytes, made and freed each the way one kind of code does.
struct Allocation {
    const char* name;
    std::function<void*(std::size_t)> make;
    std::function<void(void*)> free;
};

const Allocation kAllocations[] = {
    {"operator new[]", [](std::size_t size) { return static_cast<void*>(new char[size]); },
     [](void* block) { delete[] static_cast<char*>(block); }},
    {"malloc", [](std::size_t size) { return std::malloc(size); }, [](void* block) { std::free(block); }},
    {"calloc", [](std::size_t size) { return std::calloc(size / 8, 8); }, [](void* block) { std::free(block); }},
    {"realloc", [](std::size_t size) { return grownFromSmall([&](void* small) { return std::realloc(small, size); }); },
     [](void* block) { std::free(block); }},
    {"realloc shrinking", [](std::size_t size) { return std::realloc(std::malloc(2 * size), size); },
     [](void* block) { std::free(block); }},
    {"reallocarray",
     [](std::size_t size) { return grownFromSmall([&](void* small) { return ::reallocarray(small, size / 8, 8); }); },
     [](void* block) { std::free(block); }},
    {"strdup", [](std::size_t size) { return static_cast<void*>(::strdup(std::string(size, 'x').c_str())); },
     [](void* block) { std::free(block); }},
    {"aligned_alloc", [](std::size_t size) { return std::aligned_alloc(4096, size); },
     [](void* block) { std::free(block); }},
    {"posix_memalign",
     [](std::size_t size) {
         void* block = nullptr;
         return posix_memalign(&block, 64, size) == 0 ? block : nullptr;
     },
     [](void* block) { std::free(block); }},
    {"valloc", [](std::size_t size) { return ::valloc(size); }, [](void* block) { std::free(block); }},
    {"pvalloc", [](std::size_t size) { return ::pvalloc(size); }, [](void* block) { std::free(block); }},
    {"aligned operator new", [](std::size_t size) { return ::operator new(size, std::align_val_t(256)); },
     [](void* block) { ::operator delete(block, std::align_val_t(256)); }},
};

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// A JSON value whose freeing allocates a list of its elements.
nlohmann::ordered_json manyElements() {
    nlohmann::ordered_json value = nlohmann::ordered_json::array();
    for (int n = 0; n < 100000; ++n)
        value.push_back(n);
    return value;
}

}  // namespace

// Every way of taking memory from the heap is counted while the block is
// held, and no longer once it is freed.
TEST(MemoryLimit, CountsTheHeapHoweverItIsTaken) {
    ASSERT_TRUE(memory::heapIsCounted());
    for (const Allocation& allocation : kAllocations) {
        SCOPED_TRACE(allocation.name);
        const std::size_t before = memory::heapInUse();
        void* block = allocation.make(8 * kMiB);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(memory::heapInUse(), before + 8 * kMiB);
        allocation.free(block);
        EXPECT_LT(memory::heapInUse(), before + kMiB);
        // Each block counted as much when it goes as when it came: many
        // small ones leave the count where it was.
        const std::size_t start = memory::heapInUse();
        for (int n = 0; n < 10000; ++n) {
            void* small = allocation.make(64);
            asm volatile("" : : "r"(small) : "memory");
            allocation.free(small);
        }
        EXPECT_LT(distance(memory::heapInUse(), start), 4096u);
    }
}

// Every way of taking memory from the heap is refused past a limit's
// ceiling (operator new with LimitExceeded, the others with null), and the
// next check stops the work.
TEST(MemoryLimit, RefusesEveryWayOfTakingTheHeapPastItsCeiling) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "under AddressSanitizer only the checks hold a limit";
    const std::size_t limit = 64 * kMiB;
    const std::size_t ceiling = memory::heapCeiling(limit);
    for (const Allocation& allocation : kAllocations) {
        SCOPED_TRACE(allocation.name);
        const memory::Limit held(limit);
        memory::resetHeapPeak();
        void* block = nullptr;
        try {
            block = allocation.make(ceiling);
        } catch (const memory::LimitExceeded&) {
        }
        const bool made = block != nullptr;
        if (made)
            allocation.free(block);
        EXPECT_FALSE(made);
        EXPECT_LE(memory::heapPeak(), ceiling);
        EXPECT_THROW(memory::checkHeap(), memory::LimitExceeded);
    }
}

// Threads that allocate at once are admitted against the ceiling one by
// one: together they never take the heap past it.
TEST(MemoryLimit, ThreadsThatAllocateAtOnceCannotTogetherPassTheCeiling) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "under AddressSanitizer only the checks hold a limit";
    const std::size_t limit = 256 * kMiB;  // a ceiling of 208 MiB: four blocks of 52 MiB and the rest do not fit
    const std::size_t ceiling = memory::heapCeiling(limit);
    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const memory::Limit held(limit);
        memory::resetHeapPeak();
        std::latch ready(kThreads);
        std::latch tried(kThreads);
        std::atomic<int> made{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                const memory::RefusalsHere refusing(true);  // as the work of the limit's run
                ready.arrive_and_wait();
                void* block = std::malloc(52 * kMiB);
                made += block != nullptr;
                tried.arrive_and_wait();
                std::free(block);
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_LE(memory::heapPeak(), ceiling);
        EXPECT_GT(made.load(), 0);
    }
}

// The ceiling refuses only where the refusal can be handled: on the thread
// that holds the limit, outside code marked as unable to take one, and not
// while an exception unwinds. Elsewhere, with the heap at the ceiling, an
// allocation passes, and the next check stops the work.
TEST(MemoryLimit, AnAllocationThatCannotBeRefusedPassesTheCeilingAndTheNextCheckStopsTheWork) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "under AddressSanitizer only the checks hold a limit";
    const std::size_t limit = 64 * kMiB;
    const std::size_t ceiling = memory::heapCeiling(limit);
    const auto passes = [] {
        void* block = std::malloc(kMiB);
        asm volatile("" : : "r"(block) : "memory");
        EXPECT_NE(block, nullptr);
        std::free(block);
    };
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"a block on a thread of its own",
         [&] {
             std::latch filled(1);
             std::thread other([&] {
                 filled.wait();
                 passes();
             });
             const lorvane::test::HeapFilled full(ceiling);
             filled.count_down();
             other.join();
         }},
        {"a block where refusals are off",
         [&] {
             const lorvane::test::HeapFilled full(ceiling);
             const memory::RefusalsHere off(false);
             passes();
         }},
        {"a JSON value of 100,000 elements freed unrefused",
         [&] {
             nlohmann::ordered_json value = manyElements();
             const lorvane::test::HeapFilled full(ceiling);
             memory::freeUnrefused(value);
             EXPECT_TRUE(value.is_null());
         }},
        {"a JSON value of 100,000 elements destroyed while an exception unwinds",
         [&] {
             const std::runtime_error error("unwinding");  // its text made while there is room
             try {
                 std::optional<lorvane::test::HeapFilled> full;
                 const nlohmann::ordered_json value = manyElements();
                 full.emplace(ceiling);
                 throw error;
             } catch (const std::runtime_error&) {
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const memory::Limit held(limit);
        c.call();
        EXPECT_THROW(memory::checkHeap(), memory::LimitExceeded);
    }
}

// Under a limit, the checks where work grows pass until the heap passes the
// checkpoint, a sixteenth below the ceiling, and then stop the work with
// LimitExceeded, as do all later checks, until the limit ends. An allocation
// past the ceiling fails (not under AddressSanitizer, where only the checks
// hold the limit): operator new with LimitExceeded, malloc with null and
// ENOMEM, which the next check turns into LimitExceeded too.
TEST(MemoryLimit, StopsTheWorkPastItsCheckpointAndRefusesAllocationsPastItsCeiling) {
    ASSERT_TRUE(memory::heapIsCounted());
    const std::size_t limit = 128 * kMiB;
    const std::size_t ceiling = memory::heapCeiling(limit);
    const std::size_t checkpoint = ceiling - ceiling / 16;
    ASSERT_LT(memory::heapInUse(), checkpoint / 4);
    const auto expectStop = [&](const std::function<void()>& work) {
        try {
            work();
            ADD_FAILURE() << "the work went on";
        } catch (const memory::LimitExceeded& error) {
            EXPECT_EQ(error.limit(), limit);
            EXPECT_STREQ(error.what(), "needs more than the memory limit of 128 MiB");
        }
    };
    {
        const memory::Limit held(limit);
        memory::checkHeap();
        const std::unique_ptr<char[]> most = heapBlock(checkpoint - memory::heapInUse() - kMiB);
        memory::checkHeap();
        const std::unique_ptr<char[]> past = heapBlock(2 * kMiB);
        expectStop(memory::checkHeap);
        expectStop(memory::checkHeap);
    }
    memory::checkHeap();
    if (memory::limitRefusesAllocations) {
        for (const bool byMalloc : {false, true}) {
            SCOPED_TRACE(byMalloc ? "malloc" : "operator new");
            const memory::Limit held(limit);
            memory::resetHeapPeak();
            if (byMalloc) {
                errno = 0;
                EXPECT_EQ(std::malloc(ceiling), nullptr);
                EXPECT_EQ(errno, ENOMEM);
                EXPECT_LE(memory::heapPeak(), ceiling);
                expectStop(memory::checkHeap);
            } else {
                expectStop([&] { heapBlock(ceiling).reset(); });
                EXPECT_LE(memory::heapPeak(), ceiling);
                // The first stop lifts the ceiling, so that what unwinds can allocate.
                heapBlock(ceiling).reset();
                expectStop(memory::checkHeap);
            }
        }
    }
    // Without a limit, nothing is refused, and a failed allocation is the system's.
    heapBlock(2 * limit).reset();
    memory::checkHeap();
    EXPECT_THROW(memory::allocationFailed(), std::bad_alloc);
    try {
        memory::allocationFailed();
    } catch (const memory::LimitExceeded&) {
        ADD_FAILURE() << "the limit was blamed";
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(std::get_new_handler(), nullptr);
}

TEST(MemoryLimit, SaysSizesInTheLargestUnitThatDividesThemAndLeavesHeadroom) {
    const std::pair<std::size_t, std::string> sizes[] = {
        {std::size_t(4) << 30, "4 GiB"},         {std::size_t(384) << 20, "384 MiB"},
        {std::size_t(1536) << 10, "1,536 KiB"},   {std::size_t(5) << 40, "5 TiB"},
        {1234567, "1,234,567 bytes"},             {1, "1 byte"},
        {0, "0 bytes"},                           {std::size_t(12345) << 30, "12,345 GiB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(memory::sizeText(bytes), text);
    // An eighth of the limit for what is not heap, and at least 48 MiB.
    EXPECT_EQ(memory::heapCeiling(std::size_t(4) << 30), std::size_t(3584) << 20);
    EXPECT_EQ(memory::heapCeiling(128 * kMiB), 80 * kMiB);
    EXPECT_EQ(memory::heapCeiling(memory::smallestLimit), 16 * kMiB);
    EXPECT_EQ(memory::heapCeiling(48 * kMiB), 0u);
}

// Memory that ran out in a piece of work is said as what it was: a limit's
// refusal, whether it comes as LimitExceeded or as the plain std::bad_alloc
// that a library made of it, stays the limit's; memory that the system
// could not give names the work, unless an inner piece of work named itself.
TEST(MemoryLimit, SaysWhatMemoryThatRanOutMeans) {
    ASSERT_TRUE(memory::heapIsCounted());
    const std::size_t limit = 128 * kMiB;
    struct Case {
        const char* name;
        bool limited;
        bool refused;  // an allocation past the ceiling failed first
        std::function<void()> fail;
        std::string said;  // empty: the limit's refusal
    };
    const Case cases[] = {
        {"the limit's refusal", true, false, [&] { throw memory::LimitExceeded(limit); }, ""},
        {"a plain bad_alloc after a refusal", true, true, [] { throw std::bad_alloc(); }, ""},
        {"a plain bad_alloc under a limit", true, false, [] { throw std::bad_alloc(); },
         "The system ran out of memory while reading a"},
        {"a plain bad_alloc without a limit", false, false, [] { throw std::bad_alloc(); },
         "The system ran out of memory while reading a"},
        {"memory that ran out in an inner piece of work", true, false,
         [] { throw memory::OutOfMemory("reading b"); }, "The system ran out of memory while reading b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused && !memory::limitRefusesAllocations)
            continue;
        std::optional<memory::Limit> held;
        if (c.limited)
            held.emplace(limit);
        EXPECT_EQ(memory::heldLimit(), c.limited ? limit : 0);
        if (c.refused) {
            EXPECT_EQ(std::malloc(memory::heapCeiling(limit)), nullptr);
        }
        try {
            try {
                c.fail();
            } catch (const std::bad_alloc&) {
                memory::ranOutWhile("reading a");
            }
        } catch (const memory::LimitExceeded& error) {
            EXPECT_EQ(c.said, "") << "the limit was blamed";
            EXPECT_EQ(error.limit(), limit);
        } catch (const memory::OutOfMemory& error) {
            EXPECT_EQ(error.what(), c.said);
        }
    }
}
