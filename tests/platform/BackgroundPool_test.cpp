#include "platform/BackgroundPool.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace lorvane {
namespace {

// As many long tasks as the machine has cores: all but one run at once (one
// on a single core), so the main thread always finds a core; the last starts
// when one ends.
TEST(BackgroundPool, RunsOneTaskFewerThanTheMachineHasCores) {
    const int cores = QThread::idealThreadCount();
    const int workers = std::max(1, cores - 1);
    auto started = std::make_shared<QSemaphore>();
    auto gate = std::make_shared<QSemaphore>();
    for (int i = 0; i < cores; ++i)
        backgroundPool().start([started, gate] {
            started->release();
            gate->acquire();
        });
    const bool allRan = started->tryAcquire(workers, 60000);
    const bool oneMoreRan = started->tryAcquire(1, 300);
    gate->release(cores);
    EXPECT_TRUE(allRan);
    EXPECT_FALSE(oneMoreRan && workers < cores) << "as many tasks ran as there are cores";
    EXPECT_TRUE(backgroundPool().waitForDone(60000));
}

}  // namespace
}  // namespace lorvane
