#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace lorvane::activitylog {

// Computes the 28 lowercase letters that Xcode puts after a project's name in
// the name of its derived-data folder.
class Quenby {
public:
    class HashingError : public std::exception {
    public:
        enum class Case { invalidPartitioning };

        static HashingError invalidPartitioning() { return HashingError(Case::invalidPartitioning); }

        Case kind() const { return m_case; }
        const char* what() const noexcept override { return "invalidPartitioning"; }
        bool operator==(const HashingError& other) const { return m_case == other.m_case; }

    private:
        explicit HashingError(Case c) : m_case(c) {}
        Case m_case;
    };

    // The letters for an absolute, standardized path, hashed as its UTF-8
    // bytes exactly as given. Does not touch the file system.
    static std::string hash(std::string_view path);
};

}  // namespace lorvane::activitylog

template <>
struct std::hash<lorvane::activitylog::Quenby::HashingError> {
    std::size_t operator()(const lorvane::activitylog::Quenby::HashingError& error) const noexcept {
        return std::hash<int>()(int(error.kind()));
    }
};
