#pragma once

// The count that the counting allocator keeps and that MemoryLimit reads.
// For the allocator only: everything else asks MemoryLimit.h. Nothing here
// allocates or throws, since the allocator calls it from malloc and free.

#include "platform/MemoryLimit.h"

#include <atomic>
#include <cstddef>
#include <exception>

namespace lorvane::memory::counting {

extern std::atomic<std::size_t> inUse;
extern std::atomic<std::size_t> peak;
// The most heap an allocation may take it to; 0 for no ceiling.
extern std::atomic<std::size_t> ceiling;
extern std::atomic<bool> counted;
// Set when an allocation would have taken the heap past the ceiling since
// the limit was set, refused or not.
extern std::atomic<bool> refused;
// Set when the ceiling refused this thread's last failed allocation.
extern thread_local bool refusedHere [[gnu::tls_model("initial-exec")]];
// Whether the ceiling may refuse an allocation of this thread (RefusalsHere).
extern thread_local bool refusing [[gnu::tls_model("initial-exec")]];

// Takes bytes of the heap for an allocation about to be made and tells how
// many it took (taken), to be settled once the block is made. Under a
// ceiling the bytes are compared and added in one step, so that threads that
// allocate at once cannot together take the heap past it. An allocation
// that would pass it is refused (false, nothing taken) where a refusal can
// be handled: on a thread that refuses, and not while an exception unwinds,
// where one could only end in std::terminate. Anywhere else it passes, and
// the refusal is marked for the next check to stop the work.
inline bool admit(std::size_t bytes, std::size_t& taken) {
    taken = 0;
    const std::size_t most = ceiling.load(std::memory_order_relaxed);
    if (most == 0)
        return true;
    std::size_t now = inUse.load(std::memory_order_relaxed);
    while (bytes <= most && now <= most - bytes)
        if (inUse.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed)) {
            taken = bytes;
            return true;
        }
    refused.store(true, std::memory_order_relaxed);
    if (!refusing || std::uncaught_exceptions() > 0)
        return true;
    refusedHere = true;
    return false;
}

// Counts an allocation as made: the blocks it made and freed, by their
// footprints, in place of what admit took for it.
inline void settle(std::size_t taken, std::size_t freed, std::size_t made) {
    if (made < freed + taken) {
        inUse.fetch_sub(freed + taken - made, std::memory_order_relaxed);
        return;
    }
    const std::size_t more = made - freed - taken;
    const std::size_t now = inUse.fetch_add(more, std::memory_order_relaxed) + more;
    std::size_t most = peak.load(std::memory_order_relaxed);
    while (now > most && !peak.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
}

}  // namespace lorvane::memory::counting
