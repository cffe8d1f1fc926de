#include "platform/BackgroundPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace lorvane {

QThreadPool& backgroundPool() {
    // Destroyed, and so waited for, at exit when no application object
    // waited for it before.
    static QThreadPool pool;
    static const bool made = [] {
        pool.setObjectName(QStringLiteral("lorvane background pool"));
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        qAddPostRoutine([] { pool.waitForDone(); });
        return true;
    }();
    (void)made;
    return pool;
}

}  // namespace lorvane
