#pragma once

#include "lsp/DecodingError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane {

// A decoded notification from the server (or one a client makes itself).
// Receivers test for the concrete record.
class LSPNotification {
public:
    virtual ~LSPNotification() = default;
    std::string method;

protected:
    LSPNotification() = default;
    explicit LSPNotification(std::string methodName) : method(std::move(methodName)) {}
};

// "$/progress": a work-done progress report of kind "begin", "report" or "end".
class NotificationProgress : public LSPNotification {
public:
    struct Value {
        std::string kind;
        std::optional<std::string> title;
        std::optional<bool> cancellable;
        std::optional<std::string> message;
        std::optional<std::uint64_t> percentage;
        bool operator==(const Value&) const = default;
    };
    struct Params {
        std::string token;  // a numeric token does not decode
        Value value;
        bool operator==(const Params&) const = default;
    };

    NotificationProgress() : LSPNotification("$/progress") {}
    NotificationProgress(std::string methodName, Params progressParams)
        : LSPNotification(std::move(methodName)), params(std::move(progressParams)) {}

    // The whole notification body; "method" is read from it again.
    static NotificationProgress decode(const nlohmann::json& body, const CodingPath& path = {});

    Params params;
};

}  // namespace lorvane
