#include "platform/InParallel.h"

#include <QThreadPool>

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

namespace lorvane {

namespace {

// Shared with the pool's tasks, which may start after the job is done: they
// then find no index left and never touch work.
struct Job {
    Job(std::size_t count, const std::function<void(std::size_t)>& work) : count(count), work(&work), errors(count) {}

    void run() {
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
};

}  // namespace

void inParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0)
        return;
    const auto job = std::make_shared<Job>(count, work);
    if (count > 1) {
        QThreadPool* pool = QThreadPool::globalInstance();
        const int helpers = std::min<int>(int(count) - 1, std::max(0, pool->maxThreadCount() - 1));
        // A busy pool leaves more of the work to this thread.
        for (int i = 0; i < helpers && pool->tryStart([job] { job->run(); }); ++i) {
        }
    }
    job->run();
    for (std::size_t done; (done = job->done.load()) < count;)
        job->done.wait(done);
    for (const std::exception_ptr& error : job->errors)
        if (error)
            std::rethrow_exception(error);
}

}  // namespace lorvane
