/*
 * Holds the process to a memory limit through the atomics of the counting namespace. Limit sets
 * the ceiling, the refusing flags, a checkpoint that checkHeap compares the counted heap against,
 * and a new_handler that sends failed allocations to allocationFailed. A stop lifts the ceiling
 * and marks refused, so unwinding can allocate while every later check throws again. An untouched
 * mapping is unmapped on real exhaustion to leave unwinding some room. Under AddressSanitizer the
 * sanitizer's own figure replaces the counter.
 */
#include "platform/MemoryLimit.h"

#include "platform/HeapCounting.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>

#ifdef LORVANE_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace lorvane::memory {

namespace counting {

constinit std::atomic<std::size_t> inUse{0};
constinit std::atomic<std::size_t> peak{0};
constinit std::atomic<std::size_t> ceiling{0};
constinit std::atomic<bool> counted{false};
constinit std::atomic<bool> refused{false};
constinit thread_local bool refusedHere [[gnu::tls_model("initial-exec")]] = false;
constinit thread_local bool refusing [[gnu::tls_model("initial-exec")]] = false;

}  // namespace counting

namespace {

constexpr std::size_t kLeastHeadroom = std::size_t(48) << 20;

// Address space held back while a limit is held and given up when the
// system's memory runs out, so that what unwinds from there can still
// allocate: freeing a large JSON document does (nlohmann's destructors keep
// a list of the values still to free). Never touched, it takes no memory.
constexpr std::size_t kReserve = std::size_t(64) << 20;
constinit std::atomic<void*> g_reserve{nullptr};

void giveUpTheReserve() {
    if (void* reserve = g_reserve.exchange(nullptr))
        ::munmap(reserve, kReserve);
}

constinit std::atomic<std::size_t> g_limit{0};
// The heap past which checkHeap stops the work; 0 while no limit is held.
constinit std::atomic<std::size_t> g_checkpoint{0};

// Inserts a comma wherever a multiple of three digits remains: 1234567 has 7 digits, so commas go
// before indexes 1 and 4, giving "1,234,567".
std::string grouped(std::size_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

[[noreturn]] void stopAtTheLimit() {
    // What unwinds from here may need to allocate: the ceiling has done its
    // work, and the checks go on refusing.
    counting::ceiling.store(0, std::memory_order_relaxed);
    counting::refused.store(true, std::memory_order_relaxed);
    throw LimitExceeded(g_limit.load(std::memory_order_relaxed));
}

void onFailedAllocation() { allocationFailed(); }

}  // namespace

bool heapIsCounted() {
#ifdef LORVANE_ADDRESS_SANITIZER
    return true;
#else
    return counting::counted.load(std::memory_order_relaxed);
#endif
}

std::size_t heldLimit() { return g_limit.load(std::memory_order_relaxed); }

std::size_t heapInUse() {
#ifdef LORVANE_ADDRESS_SANITIZER
    const std::size_t used = __sanitizer_get_current_allocated_bytes();
    std::size_t most = counting::peak.load(std::memory_order_relaxed);
    // Raises the peak only when this reading exceeds it; under AddressSanitizer the peak therefore
    // moves only when heapInUse is called.
    while (used > most && !counting::peak.compare_exchange_weak(most, used, std::memory_order_relaxed)) {
    }
    return used;
#else
    return counting::inUse.load(std::memory_order_relaxed);
#endif
}

std::size_t heapPeak() { return counting::peak.load(std::memory_order_relaxed); }

void resetHeapPeak() { counting::peak.store(heapInUse(), std::memory_order_relaxed); }

void returnFreedMemory() {
#if defined(__GLIBC__) && !defined(LORVANE_ADDRESS_SANITIZER)
    ::malloc_trim(0);
#endif
}

std::size_t heapCeiling(std::size_t limit) {
    // Example: a 1 GiB limit leaves 128 MiB headroom and an 896 MiB ceiling; 256 MiB takes the 48
    // MiB floor, leaving 208 MiB; any limit up to 48 MiB gives 0.
    const std::size_t headroom = std::max(limit / 8, kLeastHeadroom);
    return limit > headroom ? limit - headroom : 0;
}

std::string sizeText(std::size_t bytes) {
    for (const auto& [shift, unit] : {std::pair(40, " TiB"), std::pair(30, " GiB"), std::pair(20, " MiB"),
                                      std::pair(10, " KiB")}) {
        const std::size_t size = std::size_t(1) << shift;
        // A unit is used only when it divides exactly: 3 GiB gives "3 GiB", 1536 MiB gives "1,536
        // MiB", 1000 gives "1,000 bytes".
        if (bytes >= size && bytes % size == 0)
            return grouped(bytes >> shift) + unit;
    }
    return grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
}

LimitExceeded::LimitExceeded(std::size_t limit)
    : m_limit(limit), m_text("needs more than the memory limit of " + sizeText(limit)) {}

OutOfMemory::OutOfMemory(const std::string& doing) : m_text("The system ran out of memory while " + doing) {}

Limit::Limit(std::size_t limit)
    : m_previousHandler(std::get_new_handler()), m_previousRefusing(counting::refusing) {
    // Without counting nothing changes, and the destructor restores the saved handler and refusing
    // flag unchanged.
    if (!heapIsCounted())
        return;
    counting::refusing = true;
    const std::size_t ceiling = heapCeiling(limit);
    g_limit.store(limit, std::memory_order_relaxed);
    counting::refused.store(false, std::memory_order_relaxed);
    counting::refusedHere = false;
    counting::ceiling.store(ceiling, std::memory_order_relaxed);
    // A sixteenth below the ceiling: 896 MiB gives 840 MiB. The floor of 1 keeps it nonzero, since
    // 0 means no limit is held.
    g_checkpoint.store(std::max<std::size_t>(ceiling - ceiling / 16, 1), std::memory_order_relaxed);
    void* reserve = ::mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // When mmap fails the limit simply runs without a reserve.
    g_reserve.store(reserve == MAP_FAILED ? nullptr : reserve);
    std::set_new_handler(onFailedAllocation);
}

Limit::~Limit() {
    g_checkpoint.store(0, std::memory_order_relaxed);
    counting::ceiling.store(0, std::memory_order_relaxed);
    counting::refused.store(false, std::memory_order_relaxed);
    counting::refusedHere = false;
    g_limit.store(0, std::memory_order_relaxed);
    giveUpTheReserve();
    std::set_new_handler(m_previousHandler);
    counting::refusing = m_previousRefusing;
}

RefusalsHere::RefusalsHere(bool on) : m_previous(counting::refusing) { counting::refusing = on; }

RefusalsHere::~RefusalsHere() { counting::refusing = m_previous; }

bool RefusalsHere::on() { return counting::refusing; }

void checkHeap() {
    const std::size_t checkpoint = g_checkpoint.load(std::memory_order_relaxed);
    if (checkpoint == 0)
        return;
    // Once refused is set, every later check throws, even after the heap has shrunk again.
    if (heapInUse() > checkpoint || counting::refused.load(std::memory_order_relaxed))
        stopAtTheLimit();
}

void allocationFailed() {
    // The thread's refusal mark is cleared as it is read, so it explains only this failure; a
    // refusal while a limit is held becomes LimitExceeded, otherwise the reserve goes and
    // bad_alloc follows.
    const bool refused = counting::refusedHere;
    counting::refusedHere = false;
    if (refused && g_checkpoint.load(std::memory_order_relaxed) != 0)
        stopAtTheLimit();
    giveUpTheReserve();
    throw std::bad_alloc();
}

void ranOutWhile(const std::string& doing) {
    // Rethrows the current exception to sort it, so it must run inside a handler; a plain
    // bad_alloc first goes through checkHeap, which turns an earlier refusal into LimitExceeded.
    try {
        throw;
    } catch (const LimitExceeded&) {
        throw;
    } catch (const OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        checkHeap();
        giveUpTheReserve();
        throw OutOfMemory(doing);
    }
}

}  // namespace lorvane::memory
