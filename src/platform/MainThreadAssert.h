#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

// Debug builds stop when a main-thread-only operation runs on another thread
// while an application object exists (without one, as in a benchmark, any
// thread counts as the main one). Release builds check nothing.
#define LORVANE_ASSERT_MAIN_THREAD()                                                                  \
    Q_ASSERT_X(!QCoreApplication::instance() ||                                                       \
                   QThread::currentThread() == QCoreApplication::instance()->thread(),                \
               Q_FUNC_INFO, "called off the main thread")
