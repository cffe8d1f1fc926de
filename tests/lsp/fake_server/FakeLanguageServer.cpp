// A language server for tests: speaks the framing on standard input and
// output, records every body it receives, and answers as its script says.
//
//   fake_language_server --script <file> [--record <file>]
//
// The script is a JSON object:
//   "byteByByte": true       every write goes out one byte at a time
//   "onStart": [actions]     run once at start
//   "on": {"<method>": [actions], "*": [actions]}
//                            run for each received message of that method
//                            ("*": any method without its own entry)
//   "onEnd": [actions]       run when standard input closes (then exit 0)
// Actions:
//   {"reply": R}             answer the received request with result R
//   {"error": {code, message}}  answer it with an error
//   {"replyFromFile": "path"}  answer it with the body in the file, whose
//                            first "$id" stands for the request's id
//   {"send": M}              write message M
//   {"flood": M, "count": n, "after": "text"}  write message M n times,
//                            each followed by text when given, as fast as
//                            the reader takes them
//   {"frames": [M...]}       write the messages in two writes, the first
//                            ending in the middle of the third message; the
//                            second waits until the reader took the first
//   {"raw": "text"}          write text as it is
//   {"stderr": "text"}       write text to standard error
//   {"sleepMs": N}
//   {"exit": N}              exit at once with status N
//   {"closeOutput": true}    close standard output and run on
//   {"waitForFile": "path"}  wait (up to a minute) until the file exists
//   {"touch": "path"}        create the file
//   {"byParam": "/json/pointer", "cases": {"<text>": [actions]},
//    "otherwise": [actions]}  run the actions of the case named by the received
//                            message's text at the pointer (a number as its
//                            JSON text), else "otherwise"
// In R and M the text "$id" stands for the received request's id.
// The record file gets one line per received body, written before the
// actions for that body run.

#include "lsp/support/ScriptedServer.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <sys/ioctl.h>
#include <unistd.h>

using nlohmann::json;
using namespace lorvane::test::scripted;

namespace {

json g_script;
bool g_byteByByte = false;
std::FILE* g_record = nullptr;

void writeAll(int fd, const std::string& bytes) {
    if (g_byteByByte && fd == 1) {
        for (char c : bytes) {
            while (::write(fd, &c, 1) < 0 && errno == EINTR) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(70);
        }
        done += std::size_t(n);
    }
}

// Waits (up to a minute) until the reader has taken everything written to
// standard output, so that what is written next reaches it in another read
// however slowly it runs. Returns at once where the output is no pipe.
void waitUntilOutputIsRead() {
    for (int i = 0; i < 60000; ++i) {
        int unread = 0;
        if (::ioctl(1, FIONREAD, &unread) != 0 || unread == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void run(const json& actions, const json& id, const json& received) {
    if (!actions.is_array())
        return;
    for (const auto& action : actions) {
        if (action.contains("byParam")) {
            run(actionsByParam(action, received), id, received);
        } else if (const auto message = messageFrame(action, id)) {
            writeAll(1, *message);
        } else if (flood(action, id, [](const std::string& bytes) { writeAll(1, bytes); })) {
        } else if (action.contains("frames")) {
            std::string bytes;
            std::size_t cut = 0;
            std::size_t index = 0;
            for (const auto& message : action["frames"]) {
                const std::string one = frame(substitute(message, id));
                if (index == 2)
                    cut = bytes.size() + one.size() / 2;
                bytes += one;
                ++index;
            }
            if (cut == 0)
                cut = bytes.size();
            writeAll(1, bytes.substr(0, cut));
            waitUntilOutputIsRead();
            writeAll(1, bytes.substr(cut));
        } else if (action.contains("raw")) {
            writeAll(1, action["raw"].get<std::string>());
        } else if (action.contains("stderr")) {
            writeAll(2, action["stderr"].get<std::string>());
        } else if (action.contains("sleepMs")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(action["sleepMs"].get<int>()));
        } else if (action.contains("exit")) {
            std::_Exit(action["exit"].get<int>());
        } else if (action.contains("closeOutput")) {
            ::close(1);
        } else if (action.contains("waitForFile")) {
            const std::string path = action["waitForFile"].get<std::string>();
            for (int i = 0; i < 60000 && ::access(path.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (action.contains("touch")) {
            if (std::FILE* file = std::fopen(action["touch"].get<std::string>().c_str(), "w"))
                std::fclose(file);
        }
    }
}

void handle(const std::string& body) {
    record(g_record, body);
    const json message = json::parse(body, nullptr, false);
    if (!message.is_object() || !message.contains("method"))
        return;
    const json id = message.contains("id") ? message["id"] : json();
    const std::string method = message["method"].is_string() ? message["method"].get<std::string>() : "";
    const json& on = g_script.contains("on") ? g_script["on"] : json::object();
    if (on.contains(method))
        run(on[method], id, message);
    else if (on.contains("*"))
        run(on["*"], id, message);
}

}  // namespace

int main(int argc, char** argv) {
    auto options = readOptions(argc, argv, 1);
    if (!options)
        return 64;
    g_script = std::move(options->script);
    g_record = options->record;
    g_byteByByte = g_script.value("byteByByte", false);

    run(g_script.value("onStart", json::array()), json(), json::object());

    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, std::size_t(n));
        for (;;) {
            const std::size_t headerEnd = buffer.find("\r\n\r\n");
            if (headerEnd == std::string::npos)
                break;
            const std::string header = buffer.substr(0, headerEnd);
            const std::size_t colon = header.find("Content-Length:");
            if (colon == std::string::npos)
                return 65;
            const std::size_t length = std::strtoul(header.c_str() + colon + 15, nullptr, 10);
            if (buffer.size() < headerEnd + 4 + length)
                break;
            const std::string body = buffer.substr(headerEnd + 4, length);
            buffer.erase(0, headerEnd + 4 + length);
            handle(body);
        }
    }
    run(g_script.value("onEnd", json::array()), json(), json::object());
    return 0;
}
