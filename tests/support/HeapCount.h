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
#include <utility>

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

// The heap filled to within about room bytes (to 16 bytes) of the ceiling of
// a memory limit held while it lives: an allocation of more than what is left
// is refused (not under AddressSanitizer, see
// memory::limitRefusesAllocations). The blocks that fill it are taken before
// the limit is set, so that the filling itself is never refused: a large one
// (whose share of the heap is rounded up to a page), then one that takes the
// heap to where it should be.
class HeapFilledToTheCeiling {
public:
    HeapFilledToTheCeiling(std::size_t limit, std::size_t room) : m_blocks(filled(limit, room)), m_limit(limit) {}
    ~HeapFilledToTheCeiling() {
        std::free(m_blocks.first);
        std::free(m_blocks.second);
    }
    HeapFilledToTheCeiling(const HeapFilledToTheCeiling&) = delete;
    HeapFilledToTheCeiling& operator=(const HeapFilledToTheCeiling&) = delete;

private:
    static std::pair<void*, void*> filled(std::size_t limit, std::size_t room) {
        const std::size_t ceiling = memory::heapCeiling(limit);
        void* large = std::malloc(ceiling - memory::heapInUse() - room - 16384);
        const std::size_t header = sizeof(std::size_t);
        const std::size_t gap = ceiling - memory::heapInUse();
        return {large, gap > room + header ? std::malloc(gap - room - header) : nullptr};
    }

    std::pair<void*, void*> m_blocks;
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
