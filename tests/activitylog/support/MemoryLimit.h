#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace lorvane::test {

// Lets this process map only headroom bytes more than it maps now, so that a
// large allocation fails. For the child of a death test.
inline void limitAddressSpace(std::size_t headroom) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limit{rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(headroom), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace lorvane::test
