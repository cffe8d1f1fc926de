#pragma once

// The count that the counting allocator keeps and that MemoryLimit reads.
// For the allocator only: everything else asks MemoryLimit.h. Nothing here
// allocates or throws, since the allocator calls it from malloc and free.

#include "platform/MemoryLimit.h"

#include <atomic>
#include <cstddef>

namespace lorvane::memory::counting {

extern std::atomic<std::size_t> inUse;
extern std::atomic<std::size_t> peak;
// The most heap an allocation may take it to; 0 for no ceiling.
extern std::atomic<std::size_t> ceiling;
extern std::atomic<bool> counted;
// Set when the ceiling refused an allocation since the limit was set.
extern std::atomic<bool> refused;
// Set when the ceiling refused this thread's last failed allocation.
extern thread_local bool refusedHere [[gnu::tls_model("initial-exec")]];

inline void added(std::size_t bytes) {
    const std::size_t now = inUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t most = peak.load(std::memory_order_relaxed);
    while (now > most && !peak.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
}

inline void removed(std::size_t bytes) { inUse.fetch_sub(bytes, std::memory_order_relaxed); }

// Whether the heap may grow by more bytes; a refusal is marked.
inline bool admits(std::size_t more) {
    const std::size_t most = ceiling.load(std::memory_order_relaxed);
    if (most == 0 || (more <= most && inUse.load(std::memory_order_relaxed) <= most - more))
        return true;
    refused.store(true, std::memory_order_relaxed);
    refusedHere = true;
    return false;
}

}  // namespace lorvane::memory::counting
