#pragma once

#include <string>

namespace lorvane {

// A problem of a project's language server that the user is told about. The
// language-server manager forwards it to the callback of whoever opened the
// project; the model keeps the last one. A plain value, never thrown.
class ServerError {
public:
    enum class Case {
        // The server could not find a program it needs; detail is its name.
        dependencyNotFound,
        // The server process ended while it was needed; detail describes it.
        processExited,
        // The server could not be reached; detail describes why.
        connectionFailed,
        // The server could not be started, or did not come up; detail
        // describes why. Its process, if any, is of no further use.
        startFailed,
    };

    static ServerError dependencyNotFound(std::string program) {
        return ServerError(Case::dependencyNotFound, std::move(program));
    }
    static ServerError processExited(std::string description) {
        return ServerError(Case::processExited, std::move(description));
    }
    static ServerError connectionFailed(std::string description) {
        return ServerError(Case::connectionFailed, std::move(description));
    }
    static ServerError startFailed(std::string description) {
        return ServerError(Case::startFailed, std::move(description));
    }
    // "The language server could not be started: <program>: <reason>".
    static ServerError couldNotStart(const std::string& program, const std::string& reason) {
        return startFailed("The language server could not be started: " + program + ": " + reason);
    }

    Case kind() const { return m_case; }
    // The missing program's name, or the description of what went wrong.
    const std::string& detail() const { return m_detail; }

    // The sentence shown to the user: for a missing program
    // "`node` wasn't found in the language server process's environment.",
    // otherwise the description.
    std::string message() const {
        if (m_case == Case::dependencyNotFound)
            return "`" + m_detail + "` wasn't found in the language server process's environment.";
        return m_detail;
    }

    bool operator==(const ServerError&) const = default;

private:
    ServerError(Case kind, std::string detail) : m_case(kind), m_detail(std::move(detail)) {}

    Case m_case;
    std::string m_detail;
};

}  // namespace lorvane
