// The allocation functions of a program that counts its heap
// (MemoryLimit.h): glibc's own malloc and its siblings, with every block
// counted as it is handed out and freed, and admitted against the ceiling of
// a memory limit (HeapCounting.h). Every allocation of the process comes
// here: C++'s operator new, the C and C++ libraries, zlib, ICU and Qt.
//
// Linked as an object into the programs that count their heap, never into a
// library: a program that links it replaces malloc for all of its code.
// Under AddressSanitizer, whose allocator replaces malloc, it holds nothing;
// the sanitizer's figures count the heap instead.

#include "platform/HeapCounting.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>

#ifndef LORVANE_ADDRESS_SANITIZER

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

using namespace lorvane::memory::counting;

// A block's whole share of the heap: what it holds, and the header that the
// allocator keeps before it.
std::size_t footprint(void* block) { return malloc_usable_size(block) + sizeof(std::size_t); }

// A block made (or not) for an allocation that admit took taken bytes for.
void* countedBlock(std::size_t taken, void* block) {
    settle(taken, 0, block ? footprint(block) : 0);
    return block;
}

void* refusal() {
    errno = ENOMEM;
    return nullptr;
}

// A new block of size bytes, from make, unless the ceiling refuses it.
template <class Make>
void* made(std::size_t size, Make make) {
    std::size_t taken = 0;
    if (!admit(size, taken))
        return refusal();
    return countedBlock(taken, make());
}

[[gnu::constructor]] void startCounting() { counted.store(true, std::memory_order_relaxed); }

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    return made(size, [&] { return __libc_malloc(size); });
}

void free(void* block) noexcept {
    if (!block)
        return;
    settle(0, footprint(block), 0);
    __libc_free(block);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
        return refusal();
    return made(total, [&] { return __libc_calloc(count, size); });
}

void* realloc(void* block, std::size_t size) noexcept {
    if (!block)
        return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t before = footprint(block);
    std::size_t taken = 0;
    if (size > before && !admit(size - before, taken))
        return refusal();
    void* moved = __libc_realloc(block, size);
    if (!moved) {
        settle(taken, 0, 0);
        return nullptr;  // the block stays as it was
    }
    settle(taken, before, footprint(moved));
    return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
        return refusal();
    return realloc(block, total);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return made(size, [&] { return __libc_memalign(alignment, size); });
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    return made(size, [&] { return __libc_valloc(size); });
}

void* pvalloc(std::size_t size) noexcept {
    return made(size, [&] { return __libc_pvalloc(size); });
}

}  // extern "C"

#endif
