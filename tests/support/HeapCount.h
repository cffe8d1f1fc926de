#pragma once

// For test binaries that count their heap (they link lorvane_counted_heap, or
// run under AddressSanitizer).

#include "platform/MemoryLimit.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace lorvane::test {

// The most that the heap grew by at once, above what it held when this was
// made, while it lives. It holds a memory limit that is never reached, so
// that the heap is also looked at where work grows, which is where
// AddressSanitizer's figures are read.
class HeapGrowth {
public:
    HeapGrowth() : m_limit(std::size_t(1) << 40), m_start(memory::heapInUse()) { memory::resetHeapPeak(); }

    std::size_t most() const {
        memory::heapInUse();
        const std::size_t peak = memory::heapPeak();
        return peak > m_start ? peak - m_start : 0;
    }

private:
    memory::Limit m_limit;
    std::size_t m_start;
};

// Blocks that take the heap to within room bytes of ceiling, and to within
// a few bytes more, held while this lives. Large ones are never touched, so
// they take address space but little memory. For a test of what a memory
// limit does at its ceiling.
class HeapFilled {
public:
    explicit HeapFilled(std::size_t ceiling, std::size_t room = 0) {
        m_blocks.reserve(64);
        for (;;) {
            const std::size_t used = memory::heapInUse();
            if (used + room + 64 >= ceiling)
                break;
            const std::size_t left = ceiling - room - used;
            // The allocator rounds a large block up to whole pages, a small one by a few bytes.
            void* block = std::malloc(left > 16384 ? left - 8192 : left - 48);
            if (!block)
                break;
            asm volatile("" : : "r"(block) : "memory");  // kept, whatever the optimiser sees
            m_blocks.push_back(block);
        }
        // The last bytes, to within the allocator's rounding: a block is
        // counted with its header.
        const std::size_t header = sizeof(std::size_t);
        const std::size_t used = memory::heapInUse();
        if (used + room + header < ceiling)
            if (void* block = std::malloc(ceiling - used - room - header)) {
                asm volatile("" : : "r"(block) : "memory");
                m_blocks.push_back(block);
            }
    }
    ~HeapFilled() {
        for (void* block : m_blocks)
            std::free(block);
    }
    HeapFilled(const HeapFilled&) = delete;
    HeapFilled& operator=(const HeapFilled&) = delete;

private:
    std::vector<void*> m_blocks;
};

// The heap filled to within about room bytes (to 16 bytes) of the ceiling of
// a memory limit held while it lives: an allocation of more than what is left
// is refused (not under AddressSanitizer, see
// memory::limitRefusesAllocations). The heap is filled before the limit is
// set, so that the filling itself is never refused.
class HeapFilledToTheCeiling {
public:
    HeapFilledToTheCeiling(std::size_t limit, std::size_t room)
        : m_full(memory::heapCeiling(limit), room), m_limit(limit) {}

private:
    HeapFilled m_full;
    memory::Limit m_limit;
};

// For a death test's child: calls call with the heap filled to within each
// room from 0 to 1 KiB (by 8 bytes) of the ceiling of a 128 MiB limit, then
// fault, which says what is wrong after a call that was refused (threw
// std::bad_alloc) or not ("" when nothing is). Ends the process with status
// 0 when nothing was wrong and some call was refused, 1 at the first fault
// (said on standard error), 3 when no call was refused, and by SIGALRM when
// it hangs for two minutes.
[[noreturn]] inline void callAtTheCeiling(const std::function<void()>& call,
                                          const std::function<std::string(bool refused)>& fault) {
    ::alarm(120);
    int refusals = 0;
    for (std::size_t room = 0; room <= 1024; room += 8) {
        bool refused = false;
        {
            const HeapFilledToTheCeiling full(std::size_t(128) << 20, room);
            try {
                call();
            } catch (const std::bad_alloc&) {
                refused = true;
            }
        }
        if (const std::string wrong = fault(refused); !wrong.empty()) {
            std::fprintf(stderr, "room %zu, %s: %s\n", room, refused ? "refused" : "done", wrong.c_str());
            std::_Exit(1);
        }
        refusals += refused;
    }
    std::_Exit(refusals > 0 ? 0 : 3);
}

}  // namespace lorvane::test
