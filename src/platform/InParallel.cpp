#include "platform/InParallel.h"

#include "platform/MemoryLimit.h"

#include <QThreadPool>

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

namespace lorvane {

namespace {

// Shared with the pool's tasks, which may start after the job is done: they
// then find no index left and never touch work. The work refuses allocations
// past a memory limit's ceiling on every thread where the caller does.
struct Job {
    Job(std::size_t count, const std::function<void(std::size_t)>& work) : count(count), work(&work), errors(count) {}

    void run() {
        const memory::RefusalsHere asTheCaller(refusing);
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                (*work)(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
            if (done.fetch_add(1) + 1 == count)
                done.notify_all();
        }
    }

    // Leaves the indices that no call has taken yet untaken for good, and
    // waits for the calls that have begun: after it, work is never touched.
    void close() {
        const std::size_t taken = next.exchange(count);
        if (taken < count && done.fetch_add(count - taken) + (count - taken) == count)
            done.notify_all();
        waitForTheCalls();
    }

    void waitForTheCalls() {
        for (std::size_t now; (now = done.load()) < count;)
            done.wait(now);
    }

    const std::size_t count;
    const std::function<void(std::size_t)>* const work;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::vector<std::exception_ptr> errors;
    const bool refusing = memory::RefusalsHere::on();
};

// Starts up to wanted threads of the global pool on job, as many as are free
// (a busy pool leaves more of the work to the calling thread). A start can't
// take a refusal of a memory limit, since neither Qt's thread start nor the
// pool's bookkeeping unwinds one: the starts refuse nothing, an allocation
// there past the ceiling passes, and the next check of the work stops it.
// Only the work refuses, on every thread that takes part (Job::run).
void startThreads(const std::shared_ptr<Job>& job, std::size_t wanted) {
    const memory::RefusalsHere starting(false);
    QThreadPool* pool = QThreadPool::globalInstance();
    const std::size_t free = std::size_t(std::max(0, pool->maxThreadCount() - 1));
    for (std::size_t i = 0; i < std::min(wanted, free) && pool->tryStart([job] { job->run(); }); ++i) {
    }
}

void runJob(std::size_t count, const std::function<void(std::size_t)>& work, const std::function<void()>* first) {
    if (count == 0 && !first)
        return;
    const auto job = std::make_shared<Job>(count, work);
    // The calling thread takes a share of work, unless it is busy with first.
    const std::size_t shares = first ? count + 1 : count;
    if (shares > 1 && count > 0) {
        // Past a memory limit's checkpoint, a sixteenth of the heap below its
        // ceiling, the work stops here, before any thread starts.
        memory::checkHeap();
        try {
            startThreads(job, shares - 1);
        } catch (...) {
            // The system's own failure: the threads already started take no
            // more of the work, and none is in it when the call returns.
            job->close();
            throw;
        }
    }
    std::exception_ptr firstError;
    if (first) {
        try {
            (*first)();
        } catch (...) {
            firstError = std::current_exception();
        }
    }
    job->run();
    job->waitForTheCalls();
    if (firstError)
        std::rethrow_exception(firstError);
    for (const std::exception_ptr& error : job->errors)
        if (error)
            std::rethrow_exception(error);
}

}  // namespace

void inParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    runJob(count, work, nullptr);
}

void inParallel(std::size_t count, const std::function<void(std::size_t)>& work, const std::function<void()>& first) {
    runJob(count, work, &first);
}

}  // namespace lorvane
