#pragma once

// Counts every allocation of the program that includes it (once, in its one
// source file), so that a benchmark can read the most memory that was in use
// at once: g_heapInUse now, g_heapPeak the most since it was last set.
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
std::atomic<std::size_t> g_heapInUse{0};
std::atomic<std::size_t> g_heapPeak{0};

void* countedAllocation(std::size_t size) {
    void* pointer = std::malloc(size ? size : 1);
    if (!pointer)
        throw std::bad_alloc();
    const std::size_t now = g_heapInUse += malloc_usable_size(pointer);
    std::size_t peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
    return pointer;
}

void countedRelease(void* pointer) noexcept {
    if (!pointer)
        return;
    g_heapInUse -= malloc_usable_size(pointer);
    std::free(pointer);
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void operator delete(void* pointer) noexcept { countedRelease(pointer); }
void operator delete[](void* pointer) noexcept { countedRelease(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { countedRelease(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { countedRelease(pointer); }
