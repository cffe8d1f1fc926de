#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <utility>

// Defined in a build under AddressSanitizer, whose allocator counts the heap.
#if defined(__SANITIZE_ADDRESS__)
#define LORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LORVANE_ADDRESS_SANITIZER 1
#endif
#endif

// The memory limit of a run: the most memory its process may take, whatever
// its input, held by counting the heap the allocator really hands out.
//
// The heap is counted only in a program that links the counting allocator
// (the lorvane_counted_heap object library: lorvane-buildlog and the tests
// that hold the limit), or that runs under AddressSanitizer, whose allocator
// gives its own figure. Elsewhere (the application) nothing is counted, no
// limit can be set, and checkHeap() does nothing.
namespace lorvane::memory {

// Whether a limit refuses allocations past its ceiling: not under
// AddressSanitizer, where only the checks where work grows hold it.
#ifdef LORVANE_ADDRESS_SANITIZER
inline constexpr bool limitRefusesAllocations = false;
#else
inline constexpr bool limitRefusesAllocations = true;
#endif

// Whether this process counts its heap.
bool heapIsCounted();
// The memory limit that a Limit holds now; 0 when none does (or the heap is
// not counted, so that no limit can be held).
std::size_t heldLimit();
// The heap in use now: every block handed out and not yet freed, with the
// allocator's header of each. 0 when the heap is not counted.
std::size_t heapInUse();
// The most heap in use at once since the process started or the peak was
// last reset (under AddressSanitizer, the most that a check saw).
std::size_t heapPeak();
void resetHeapPeak();

// Gives the memory that freed blocks leave in the allocator's arenas back to
// the system: glibc keeps it for later blocks, and the process would go on
// holding it. It goes through every arena, holding each one's lock in turn:
// call it off the main thread, after freeing a large part of the heap.
void returnFreedMemory();

// Of a limit, what the heap may take: the limit less its headroom, an
// eighth of it and at least 48 MiB, for what is not heap (the program's code
// and libraries, the threads' stacks) and for the freed blocks that the
// allocator keeps in its arenas rather than giving back.
std::size_t heapCeiling(std::size_t limit);
// The smallest limit that leaves the heap room for a run at all.
inline constexpr std::size_t smallestLimit = std::size_t(64) << 20;

// A size in words: "4 GiB", "384 MiB", "1,234,567 bytes" (the largest unit
// that divides it).
std::string sizeText(std::size_t bytes);

// The work of a run stopped at its memory limit.
class LimitExceeded : public std::bad_alloc {
public:
    explicit LimitExceeded(std::size_t limit);
    // The limit of the run, as it was set.
    std::size_t limit() const { return m_limit; }
    // "needs more than the memory limit of 4 GiB"
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::size_t m_limit;
    std::string m_text;
};

// Work that the system's memory could not hold. what() says it in one
// sentence: "The system ran out of memory while " + doing.
class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(const std::string& doing);
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// Holds the process to a memory limit while it lives (limits do not nest):
// once the heap passes a sixteenth below its ceiling, the next checkHeap()
// stops the work, and an allocation that would take the heap past the
// ceiling fails where a refusal can be handled (RefusalsHere): operator new
// then throws LimitExceeded, malloc gives null. The thread that makes the
// limit refuses while it holds it: the run's own work, which unwinds a
// refusal to the run's end. The first LimitExceeded thrown lifts the
// ceiling, so that what unwinds after it (removing what the run made, say)
// can still allocate, and every later checkHeap() throws again. Likewise, it
// holds back some address space (untouched, so no memory) that it gives up
// when the system's memory runs out. Only a process whose heap is counted
// can hold a limit; elsewhere it holds none.
class Limit {
public:
    explicit Limit(std::size_t limit);
    ~Limit();
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;

private:
    std::new_handler m_previousHandler;
    bool m_previousRefusing;
};

// Whether the ceiling of a limit may refuse an allocation on this thread,
// which it does only where the refusal can be unwound to the end of the run:
// on the thread that holds the limit, and in the work that inParallel gives
// other threads for it. Other threads (a thread's own start, the interrupt's)
// refuse nothing, nor does code marked with RefusalsHere(false) (a destructor
// that allocates, as a JSON value's does: it lists what it has still to
// free), nor a destructor that runs while an exception unwinds. There an
// allocation past the ceiling passes, and the next checkHeap() stops the
// work.
class RefusalsHere {
public:
    // Whether this thread refuses while this lives.
    explicit RefusalsHere(bool on);
    ~RefusalsHere();
    RefusalsHere(const RefusalsHere&) = delete;
    RefusalsHere& operator=(const RefusalsHere&) = delete;

    // Whether this thread refuses now.
    static bool on();

private:
    bool m_previous;
};

// Frees what value holds where no refusal reaches it, leaving it empty: for a
// value whose destructor allocates and may not throw, as a JSON value's
// does.
template <class T>
void freeUnrefused(T& value) {
    const RefusalsHere unrefused(false);
    const T gone(std::move(value));
}

// Called where work grows (each object read, step made, value of a report
// built, piece written) and before threads start: throws LimitExceeded when
// the heap has passed the limit's checkpoint, or when an allocation went past
// the ceiling since the limit was set, refused or let through where it could
// not be (a refusal that a C library turned into an error code of its own is
// caught here). Without a limit it costs a relaxed atomic load.
void checkHeap();

// What a failed allocation means: throws LimitExceeded when the limit
// refused it on this thread, else std::bad_alloc (giving up the limit's
// reserve of address space first).
[[noreturn]] void allocationFailed();

// Says what memory that ran out in a piece of work means; called from a
// handler of std::bad_alloc, for the work named by doing (such as "reading
// /b/a.xcactivitylog"). It throws LimitExceeded when a memory limit refused
// the memory (also when a library, Qt say, made a plain std::bad_alloc of the
// refusal), the OutOfMemory caught as it is (it names its own work), and
// otherwise OutOfMemory naming doing: the system could not give the memory.
[[noreturn]] void ranOutWhile(const std::string& doing);

}  // namespace lorvane::memory
