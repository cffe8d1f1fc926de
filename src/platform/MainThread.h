#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace lorvane {

// True on the thread of the QCoreApplication.
bool isMainThread();

// The application object: the context for work that belongs to no object of its own.
QObject* applicationContext();

// Runs fn on the thread of context (the main thread for every object of the
// system) in a later turn of its event loop. Calls from one thread run in the
// order posted. Nothing runs when context is destroyed first. Callable from
// any thread.
void postToMain(QObject* context, std::function<void()> fn);

// Runs fn on the thread of context after delay. Callable from any thread;
// nothing runs when context is destroyed first.
void postToMainAfter(QObject* context, std::chrono::milliseconds delay, std::function<void()> fn);

// Releases a QObject the way services are released: with deleteLater while
// an application object exists, so that a signal or call of the object still
// under way returns before it goes; at once otherwise (no event loop would
// ever delete it).
void releaseQObject(QObject* object);

// A new T(args...) owned by a shared_ptr that releases it with releaseQObject:
// how QObject services are held. The shared_ptr and its weak_ptrs see it gone
// at the release; QPointers to it at the deletion.
template <class T, class... Args>
std::shared_ptr<T> makeSharedQObject(Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* object) { releaseQObject(object); });
}

// The fixed delays of the system (1.0 s, 0.1 s, 0.001 s, ...) pass through
// scaledDelay, so tests can shorten them all at once with setDelayScale.
std::chrono::milliseconds scaledDelay(std::chrono::duration<double> fixed);
double delayScale();
void setDelayScale(double scale);

// The time limits that make a slow peer an error (the answer to
// "initialize", Solargraph's port announcement) pass through scaledTimeout
// instead. setDelayScale leaves them whole, so that a test sped up by it
// fails on no slower machine; a test of such a limit shortens it with
// setTimeoutScale.
std::chrono::milliseconds scaledTimeout(std::chrono::duration<double> fixed);
double timeoutScale();
void setTimeoutScale(double scale);

}  // namespace lorvane
