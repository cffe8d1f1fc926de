// A stand-in for Solargraph in tests: started as "<program> socket", it
// listens on 127.0.0.1 on a free port, announces
// "Solargraph is listening PORT=<port> PID=<pid>" on its standard output,
// accepts one connection and speaks the framing over it, answering as its
// script says.
//
//   solargraph_stand_in socket --script <file> --record <file> [--sent <file>]
//
// Every frame received is checked: exactly "Content-Length: <digits>\r\n\r\n"
// and a body that is a JSON object with "jsonrpc": "2.0". The record file
// gets one line per received body; a frame that fails the check writes a
// line starting with "MALFORMED" and ends the stand-in with status 65. The
// sent file gets a line "piece <k> of <n>" once each piece of a split
// message is written (or its writing failed).
//
// The script is a JSON object:
//   "ignoreTerm": true        ignore SIGTERM, so that the stand-in outlives
//                             its client until it is killed
//   "announce": {             how the port is announced (all optional)
//     "split": true           in two writes, 50 ms apart, cut inside "PORT"
//     "port": P               announce P instead of the real port
//     "refuse": true          stop listening before announcing (the
//                             connection is refused)
//   }
//   "receiveBuffer": N        the connection's receive buffer in bytes, and
//                             reads of at most N bytes with 1 ms between
//                             them: a slow reader, so that the client's
//                             writes go out in many pieces
//   "sendBuffer": N           the connection's send buffer in bytes: what the
//                             client does not read waits in the stand-in
//                             soon
//   "onStart": [actions]      run at start, before the announcement
//   "onConnect": [actions]    run once the connection is accepted
//   "on": {"<method>": [actions], "<answer>": [actions]}
//                             run for each received message of that method
//                             ("<answer>": an answer from the client)
// Actions:
//   {"reply": R}              answer the received request with result R
//   {"error": {code, message}}  answer it with an error
//   {"replyFromFile": "path"}  answer it with the body in the file, whose
//                             first "$id" stands for the request's id
//   {"send": M}               write message M in one write
//   {"flood": M, "count": n, "after": "text"}
//                             write message M n times, each followed by text
//                             when given, as fast as the client takes them
//   {"together": [M...]}      write the messages in one write
//   {"split": M, "pieces": n, "pauseMs": p, "untilFile": f}
//                             write M's frame in n pieces with a pause of p ms
//                             between two pieces, or with "untilFile" waiting
//                             before each later piece until file f exists (the
//                             first piece ends inside the header when n > 2)
//   {"hold": true}            keep the received request's id unanswered
//   {"answerHeld": R, "reverse": true}
//                             answer every held request with result R in one
//                             write, the latest first when "reverse" is set
//   {"sleepMs": N}
//   {"waitForFile": "path"}   wait (up to a minute) until the file exists,
//                             reading nothing meanwhile
//   {"touch": "path"}         create the file
//   {"stderr": "text"}        write text to standard error
//   {"close": true}           close the connection
//   {"reset": true}           close the connection abruptly (reset)
//   {"exit": N}               exit at once with status N
//   {"byParam": "/json/pointer", "cases": {"<text>": [actions]},
//    "otherwise": [actions]}  run the actions of the case named by the received
//                             message's text at the pointer (a number as its
//                             JSON text), else "otherwise"
// In R and M the text "$id" stands for the received request's id.
// The stand-in ends by itself two minutes after it started.

#include "lsp/support/ScriptedServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using nlohmann::json;
using namespace lorvane::test::scripted;

namespace {

json g_script;
std::FILE* g_record = nullptr;
std::FILE* g_sent = nullptr;
int g_connection = -1;
std::vector<json> g_held;

// Whether all bytes were written.
bool tryWriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = fd != g_connection ? ::write(fd, bytes.data() + done, bytes.size() - done)
                                             : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

void writeAll(int fd, const std::string& bytes) {
    if (!tryWriteAll(fd, bytes))
        std::_Exit(70);
}

void pauseFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void closeConnection(bool reset) {
    if (g_connection < 0)
        return;
    if (reset) {
        const linger abrupt{1, 0};
        ::setsockopt(g_connection, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    ::close(g_connection);
    g_connection = -1;
}

void run(const json& actions, const json& id, const json& received) {
    if (!actions.is_array())
        return;
    for (const auto& action : actions) {
        if (action.contains("byParam")) {
            run(actionsByParam(action, received), id, received);
            continue;
        }
        if (action.contains("exit"))
            std::_Exit(action["exit"].get<int>());
        if (action.contains("sleepMs")) {
            pauseFor(action["sleepMs"].get<int>());
            continue;
        }
        if (action.contains("waitForFile")) {
            const std::string path = action["waitForFile"].get<std::string>();
            for (int i = 0; i < 60000 && ::access(path.c_str(), F_OK) != 0; ++i)
                pauseFor(1);
            continue;
        }
        if (action.contains("touch")) {
            if (std::FILE* file = std::fopen(action["touch"].get<std::string>().c_str(), "w"))
                std::fclose(file);
            continue;
        }
        if (action.contains("stderr")) {
            writeAll(2, action["stderr"].get<std::string>());
            continue;
        }
        if (action.contains("close") || action.contains("reset")) {
            closeConnection(action.contains("reset"));
            continue;
        }
        if (action.contains("hold")) {
            g_held.push_back(id);
            continue;
        }
        if (g_connection < 0)
            continue;
        if (action.contains("answerHeld")) {
            if (action.value("reverse", false))
                std::reverse(g_held.begin(), g_held.end());
            std::string bytes;
            for (const auto& held : g_held)
                bytes += frame({{"jsonrpc", "2.0"}, {"id", held}, {"result", action["answerHeld"]}});
            g_held.clear();
            writeAll(g_connection, bytes);
        } else if (const auto message = messageFrame(action, id)) {
            writeAll(g_connection, *message);
        } else if (flood(action, id, [](const std::string& bytes) { writeAll(g_connection, bytes); })) {
        } else if (action.contains("together")) {
            std::string bytes;
            for (const auto& message : action["together"])
                bytes += frame(substitute(message, id));
            writeAll(g_connection, bytes);
        } else if (action.contains("split")) {
            const std::string bytes = frame(substitute(action["split"], id));
            const std::size_t pieces = std::max<std::size_t>(1, action.value("pieces", 2));
            const int pause = action.value("pauseMs", 50);
            const std::string untilFile = action.value("untilFile", std::string());
            // With more than two pieces the first cut lies inside the header name.
            std::size_t start = 0;
            for (std::size_t piece = 0; piece < pieces && start < bytes.size(); ++piece) {
                std::size_t end = piece + 1 == pieces ? bytes.size()
                                  : piece == 0 && pieces > 2 ? std::size_t(8)
                                                             : start + (bytes.size() - start) / (pieces - piece);
                end = std::min(std::max(end, start + 1), bytes.size());
                // A piece the peer no longer takes is recorded too: it was sent.
                const bool written = tryWriteAll(g_connection, bytes.substr(start, end - start));
                record(g_sent, "piece " + std::to_string(piece + 1) + " of " + std::to_string(pieces));
                if (!written)
                    std::_Exit(70);
                start = end;
                if (start >= bytes.size())
                    break;
                if (untilFile.empty()) {
                    pauseFor(pause);
                } else {
                    while (::access(untilFile.c_str(), F_OK) != 0)
                        pauseFor(1);
                }
            }
        }
    }
}

[[noreturn]] void malformed(const std::string& why) {
    record(g_record, "MALFORMED " + why);
    closeConnection(false);
    std::_Exit(65);
}

void handle(const std::string& body) {
    record(g_record, body);
    const json message = json::parse(body, nullptr, false);
    if (!message.is_object() || message.value("jsonrpc", json()) != "2.0")
        malformed("body: " + body.substr(0, 200));
    const json id = message.contains("id") ? message["id"] : json();
    const json& on = g_script.contains("on") ? g_script["on"] : json::object();
    const std::string method =
        message.contains("method") && message["method"].is_string() ? message["method"].get<std::string>() : "<answer>";
    if (on.contains(method))
        run(on[method], id, message);
}

// Cuts the complete frames off the front of buffer and handles them; a frame
// that is not exactly header, digits, CR LF CR LF and body is malformed.
void handleFrames(std::string& buffer) {
    static const std::string header = "Content-Length: ";
    // What is handled is cut off once, at the end: a chunk of many small
    // frames is not moved once per frame.
    std::size_t start = 0;
    for (;;) {
        const std::string_view rest = std::string_view(buffer).substr(start);
        const std::size_t compared = std::min(rest.size(), header.size());
        if (rest.compare(0, compared, std::string_view(header).substr(0, compared)) != 0)
            malformed("header: " + std::string(rest.substr(0, 40)));
        if (rest.size() <= header.size())
            break;
        std::size_t pos = header.size();
        while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9')
            ++pos;
        if (pos == rest.size())
            break;
        const std::string digits(rest.substr(header.size(), pos - header.size()));
        if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0'))
            malformed("length: " + std::string(rest.substr(0, 40)));
        const std::string_view separator = "\r\n\r\n";
        const std::size_t available = std::min(rest.size() - pos, separator.size());
        if (rest.compare(pos, available, separator.substr(0, available)) != 0)
            malformed("separator: " + std::string(rest.substr(0, 40)));
        const std::size_t length = std::stoul(digits);
        if (rest.size() < pos + 4 + length)
            break;
        const std::string body(rest.substr(pos + 4, length));
        start += pos + 4 + length;
        handle(body);
    }
    buffer.erase(0, start);
}

}  // namespace

int main(int argc, char** argv) {
    ::alarm(120);
    if (argc < 2 || std::string(argv[1]) != "socket") {
        std::fprintf(stderr, "usage: solargraph socket --script <file> --record <file>\n");
        return 64;
    }
    auto options = readOptions(argc, argv, 2);
    if (!options)
        return 64;
    g_script = std::move(options->script);
    g_record = options->record;
    g_sent = options->sent;
    if (g_script.value("ignoreTerm", false))
        std::signal(SIGTERM, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const int receiveBuffer = g_script.value("receiveBuffer", 0);
    if (listener >= 0 && receiveBuffer > 0)
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 71;
    }

    run(g_script.value("onStart", json::array()), json(), json::object());
    const json announce = g_script.value("announce", json::object());
    if (announce.value("refuse", false))
        ::close(listener);
    const std::string port =
        announce.contains("port") ? announce["port"].dump() : std::to_string(ntohs(address.sin_port));
    const std::string line = "Solargraph is listening PORT=" + port + " PID=" + std::to_string(::getpid()) + "\n";
    writeAll(1, "Starting the stand-in\n");
    if (announce.value("split", false)) {
        writeAll(1, line.substr(0, 26));
        pauseFor(50);
        writeAll(1, line.substr(26));
    } else {
        writeAll(1, line);
    }
    if (announce.value("refuse", false)) {
        for (;;)
            ::pause();
    }

    g_connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (g_connection < 0)
        return 72;
    const int sendBuffer = g_script.value("sendBuffer", 0);
    if (sendBuffer > 0)
        ::setsockopt(g_connection, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    run(g_script.value("onConnect", json::array()), json(), json::object());

    std::string buffer;
    char chunk[65536];
    while (g_connection >= 0) {
        const std::size_t wanted = receiveBuffer > 0 ? std::min(sizeof chunk, std::size_t(receiveBuffer)) : sizeof chunk;
        if (receiveBuffer > 0)
            pauseFor(1);
        const ssize_t n = ::recv(g_connection, chunk, wanted, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, std::size_t(n));
        handleFrames(buffer);
    }
    if (!buffer.empty())
        malformed("cut off: " + buffer.substr(0, 40));
    // The connection is over; wait to be stopped.
    for (;;)
        ::pause();
}
