#pragma once

#include <cstddef>
#include <functional>

namespace lorvane {

// Calls work(i) once for every i below count: on the calling thread and on
// threads of the global thread pool that are free (none are waited for), in
// no fixed order. Returns when every call has returned; then rethrows what
// the call with the lowest i threw, if any threw. A job cut into pieces by
// its size alone gives the same result however many threads take part. The
// calls are held to the caller's memory limit on every thread, while the
// threads' starts refuse nothing; a start that fails all the same (the
// system's memory) throws its error once the calls begun have returned, and
// no call begins after that.
void inParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// The same, with the calling thread running first meanwhile: it begins with
// first, while free threads of the pool begin with work, and then takes its
// share of what is left. Rethrows what first threw, if it threw, once every
// call has returned.
void inParallel(std::size_t count, const std::function<void(std::size_t)>& work, const std::function<void()>& first);

}  // namespace lorvane
