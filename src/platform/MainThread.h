#pragma once

#include <QObject>

#include <chrono>
#include <functional>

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

// The fixed delays of the system (1.0 s, 0.1 s, 0.001 s, ...) pass through
// scaledDelay, so tests can shorten them all at once with setDelayScale.
std::chrono::milliseconds scaledDelay(std::chrono::duration<double> fixed);
double delayScale();
void setDelayScale(double scale);

}  // namespace lorvane
