/*
 * Implements the main-thread helpers with Qt: a thread check against the application object,
 * QObject release, queued invocation and single-shot timers that run callables on an object's
 * thread, and two process-wide scale factors kept in atomics that turn fixed durations into whole
 * milliseconds.
 */
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>

namespace lorvane {

namespace {
std::atomic<double> g_delayScale{1.0};
std::atomic<double> g_timeoutScale{1.0};
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QObject* applicationContext() { return QCoreApplication::instance(); }

void releaseQObject(QObject* object) {
    if (!object)
        return;
    if (QCoreApplication::instance())
        object->deleteLater();
    else
        delete object;
}

void postToMain(QObject* context, std::function<void()> fn) {
    if (!context || !fn)
        return;
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void postToMainAfter(QObject* context, std::chrono::milliseconds delay, std::function<void()> fn) {
    if (!context || !fn)
        return;
    // A QTimer belongs to the thread that starts it, so from another thread the single shot is
    // started by a posted call on the context's thread, and the QPointer skips it if context was
    // destroyed before that call ran.
    if (QThread::currentThread() == context->thread()) {
        QTimer::singleShot(delay, context, std::move(fn));
        return;
    }
    QPointer<QObject> guard(context);
    postToMain(context, [guard, delay, fn = std::move(fn)]() mutable {
        if (guard)
            QTimer::singleShot(delay, guard.data(), std::move(fn));
    });
}

namespace {

// Example: 0.1 s at scale 0.5 gives 50 ms; results round to nearest (0.0004 s at scale 1 gives 0
// ms), and zero or negative results become 0.
std::chrono::milliseconds scaled(std::chrono::duration<double> fixed, double scale) {
    const double ms = fixed.count() * 1000.0 * scale;
    return std::chrono::milliseconds(ms <= 0 ? 0 : static_cast<long long>(std::llround(ms)));
}

}  // namespace

std::chrono::milliseconds scaledDelay(std::chrono::duration<double> fixed) { return scaled(fixed, g_delayScale.load()); }

double delayScale() { return g_delayScale.load(); }

// A negative scale is stored as 0, making every scaled delay 0 ms.
void setDelayScale(double scale) { g_delayScale.store(scale < 0 ? 0 : scale); }

std::chrono::milliseconds scaledTimeout(std::chrono::duration<double> fixed) {
    return scaled(fixed, g_timeoutScale.load());
}

double timeoutScale() { return g_timeoutScale.load(); }

void setTimeoutScale(double scale) { g_timeoutScale.store(scale < 0 ? 0 : scale); }

}  // namespace lorvane
