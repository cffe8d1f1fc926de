#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace lorvane {

// Mixes value into seed; the order of the calls matters.
inline void hashCombine(std::size_t& seed, std::size_t value) {
    std::uint64_t x = std::uint64_t(seed) ^ (std::uint64_t(value) + 0x9e3779b97f4a7c15ULL + (std::uint64_t(seed) << 6) +
                                             (std::uint64_t(seed) >> 2));
    // A finaliser keeps nearby numbers (line and character pairs) apart.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    seed = std::size_t(x);
}

inline void hashCombine(std::size_t& seed, std::string_view text) {
    hashCombine(seed, std::hash<std::string_view>{}(text));
}

}  // namespace lorvane
