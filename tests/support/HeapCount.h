#pragma once

// For test binaries that count their heap (they link lorvane_counted_heap, or
// run under AddressSanitizer).

#include "platform/MemoryLimit.h"

#include <cstddef>
#include <cstdlib>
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

}  // namespace lorvane::test
