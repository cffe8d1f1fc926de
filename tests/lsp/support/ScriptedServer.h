#pragma once

// What the scripted servers of the tests (fake_server, solargraph_stand_in)
// share: their options, the record of what they received, framing a message,
// putting the received request's id into a scripted message, the frames of
// the actions that answer or send, and the choice of actions by a received
// message's parameter.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace lorvane::test::scripted {

// What "--script <file>", "--record <file>" and "--sent <file>" (from
// argv[first] on) name: the script (an empty object without the option), the
// record of what was received and the record of what was sent, open for
// appending (null without the option).
struct Options {
    nlohmann::json script = nlohmann::json::object();
    std::FILE* record = nullptr;
    std::FILE* sent = nullptr;
};

// None when the script is not JSON.
inline std::optional<Options> readOptions(int argc, char** argv, int first) {
    Options options;
    for (int i = first; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--script") {
            std::ifstream in(argv[i + 1]);
            std::stringstream text;
            text << in.rdbuf();
            options.script = nlohmann::json::parse(text.str(), nullptr, false);
            if (options.script.is_discarded())
                return std::nullopt;
        } else if (option == "--record") {
            options.record = std::fopen(argv[i + 1], "a");
        } else if (option == "--sent") {
            options.sent = std::fopen(argv[i + 1], "a");
        }
    }
    return options;
}

// Appends one line to the record file, at once.
inline void record(std::FILE* file, const std::string& line) {
    if (!file)
        return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

inline std::string frame(const nlohmann::json& message) {
    const std::string body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// value with every text "$id" replaced by id.
inline nlohmann::json substitute(const nlohmann::json& value, const nlohmann::json& id) {
    if (value.is_string() && value.get<std::string>() == "$id")
        return id;
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = substitute(it.value(), id);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(substitute(element, id));
        return out;
    }
    return value;
}

// The frame that {"reply": R} (an answer with result R), {"error": E} (an
// answer with error E), {"send": M} (message M) or {"replyFromFile": path}
// (the body written in the file, which may be anything but JSON, with its
// first text "$id" replaced by the id's JSON text) writes for the request with
// id; none for any other action.
inline std::optional<std::string> messageFrame(const nlohmann::json& action, const nlohmann::json& id) {
    if (action.contains("reply"))
        return frame({{"jsonrpc", "2.0"}, {"id", id}, {"result", substitute(action["reply"], id)}});
    if (action.contains("error"))
        return frame({{"jsonrpc", "2.0"}, {"id", id}, {"error", action["error"]}});
    if (action.contains("send"))
        return frame(substitute(action["send"], id));
    if (action.contains("replyFromFile")) {
        std::ifstream in(action["replyFromFile"].get<std::string>(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string body = text.str();
        if (const std::size_t at = body.find("$id"); at != std::string::npos)
            body.replace(at, 3, id.dump());
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    return std::nullopt;
}

// Writes what {"flood": M, "count": n} says, M's frame n times, each
// followed by the text of "after" when there is one, through write in pieces
// of about 1 MiB; false for any other action.
inline bool flood(const nlohmann::json& action, const nlohmann::json& id,
                  const std::function<void(const std::string&)>& write) {
    if (!action.contains("flood"))
        return false;
    const std::string one = frame(substitute(action["flood"], id)) + action.value("after", std::string());
    const std::size_t count = action.value("count", std::size_t(1));
    std::string piece;
    for (std::size_t written = 0; written < count; ++written) {
        piece += one;
        if (piece.size() >= (std::size_t(1) << 20) || written + 1 == count) {
            write(piece);
            piece.clear();
        }
    }
    return true;
}

// The actions that {"byParam": "/json/pointer", "cases": {"<text>": [actions]},
// "otherwise": [actions]} runs for the received message: those of the case
// named by the message's text at the pointer (a number as its JSON text),
// else those of "otherwise".
inline nlohmann::json actionsByParam(const nlohmann::json& action, const nlohmann::json& received) {
    const nlohmann::json::json_pointer pointer(action["byParam"].get<std::string>());
    const nlohmann::json& cases = action.value("cases", nlohmann::json::object());
    const nlohmann::json key = received.contains(pointer) ? received[pointer] : nlohmann::json();
    const std::string name = key.is_string() ? key.get<std::string>() : key.is_number() ? key.dump() : "";
    if ((key.is_string() || key.is_number()) && cases.contains(name))
        return cases[name];
    return action.value("otherwise", nlohmann::json::array());
}

}  // namespace lorvane::test::scripted
