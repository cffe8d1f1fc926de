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

    const std::size_t count;
    const std::function<void(std::size_t)>* const work;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::vector<std::exception_ptr> errors;
    const bool refusing = memory::RefusalsHere::on();
};

void runJob(std::size_t count, const std::function<void(std::size_t)>& work, const std::function<void()>* first) {
    if (count == 0 && !first)
        return;
    const auto job = std::make_shared<Job>(count, work);
    // The calling thread takes a share of work, unless it is busy with first.
    const std::size_t shares = first ? count + 1 : count;
    if (shares > 1 && count > 0) {
        // Starting threads can't take a refusal of a memory limit (Qt's code
        // does not unwind one): past the limit's checkpoint, a sixteenth of
        // the heap below its ceiling, the work stops here instead.
        memory::checkHeap();
        QThreadPool* pool = QThreadPool::globalInstance();
        const int helpers = std::min<int>(int(shares) - 1, std::max(0, pool->maxThreadCount() - 1));
        // A busy pool leaves more of the work to this thread.
        for (int i = 0; i < helpers && pool->tryStart([job] { job->run(); }); ++i) {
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
    for (std::size_t done; (done = job->done.load()) < count;)
        job->done.wait(done);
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
