#pragma once

// For test binaries that count their heap (they link lorvane_counted_heap, or
// run under AddressSanitizer).

#include "platform/MemoryLimit.h"

#include <cstddef>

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

}  // namespace lorvane::test
