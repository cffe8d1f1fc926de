// What a server's input costs the log. A server sends a valid notification
// and a bad piece, again and again, then ends: over the pipes of the SourceKit
// and TypeScript clients (the server is /bin/cat given the stream) and over
// the Solargraph client's socket. And a pipe client drops a large body that
// comes while the main thread has not taken what came before it. And a
// server writes megabytes of output: to its error output for the SourceKit
// and TypeScript launchers, to its output for Solargraph's. Run one case per
// process to read its peak:
//
//   bench_lsp_log_bound --benchmark_filter='BM_AlternatingInput/0/0/20/'
//
// records and log_MB: the log records made while the case ran, up to its
// end and the release of its client or launcher, and the bytes of their
// messages; stdout_records and stdout_MB: the same for what went to standard
// output instead (the SourceKit client's undecodable progress); seconds: from
// the start to the end of the stream; rss_peak_MiB: the process's peak
// resident memory; last_words: for the output, whether the line that the
// server writes last is in the log; longest_event_ms and
// longest_event_cpu_ms: the longest any event took on the main thread while
// the output arrived, in time and in the main thread's CPU time (which a
// loaded machine stretches less); rss_start_MiB: the process's resident
// memory before the case began. The same bytes go through each launcher:
// Solargraph's figures beside SourceKit's, whose error output is a plain
// pipe's, are the ratio to read; so are those of a process that the server
// started and that writes on after the server ended, beside the server's
// own.
#include "LoopbackServer.h"
#include "TypescriptServer.h"

#include "lsp/ChildProcess.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/SolargraphClient.h"
#include "lsp/SolargraphServer.h"
#include "lsp/SourceKitLSPClient.h"
#include "lsp/SourceKitLSPServer.h"
#include "lsp/TypescriptLSPClient.h"
#include "lsp/TypescriptLSPServer.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/StandardOutput.h"

#include <benchmark/benchmark.h>

#include <QThreadPool>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;

namespace {

// Counts the records logged while it lives, and keeps Qt's handler quiet.
class LogTally {
public:
    LogTally() {
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        m_token = addLogSink([this](const LogRecord& record) {
            ++records;
            bytes += record.message.size();
        });
    }
    ~LogTally() {
        removeLogSink(m_token);
        qInstallMessageHandler(m_previous);
    }
    std::atomic<std::size_t> records{0};
    std::atomic<std::size_t> bytes{0};

private:
    QtMessageHandler m_previous = nullptr;
    int m_token = 0;
};

// Counts what is written to the system's standard output while it lives: the
// writes (a record each) and their bytes.
class StandardOutputTally : private std::streambuf {
public:
    StandardOutputTally() : m_stream(this) { setStandardOutput(&m_stream); }
    ~StandardOutputTally() { setStandardOutput(nullptr); }
    std::size_t records = 0;
    std::size_t bytes = 0;

private:
    std::streamsize xsputn(const char*, std::streamsize count) override {
        ++records;
        bytes += std::size_t(count);
        return count;
    }
    int overflow(int c) override {
        bytes += c == traits_type::eof() ? 0 : 1;
        return traits_type::not_eof(c);
    }
    std::ostream m_stream;
};

// The bad piece that follows each notification (junk alone, kind 5, follows
// none).
std::string badPiece(int kind) {
    switch (kind) {
    case 0: return "warning: stray output\n";  // bytes that form no frame
    case 1: return LSP::frame("X");            // a body that is not a message
    case 2: return LSP::frame(R"({"jsonrpc":"2.0","id":424242,"result":null})");  // an answer to no request
    case 3: return LSP::frame(R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":1}})");  // undecodable
    case 4: return "Content-Length: 99999999999\r\n\r\n";  // a header whose length is over the limit
    default: return "warning: a line that never forms a frame\n";
    }
}

constexpr std::size_t kPairsPerBlock = 1000;

std::string alternatingBlock(int kind) {
    const std::string notification =
        LSP::frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"hi"}})");
    std::string block;
    for (std::size_t i = 0; i < kPairsPerBlock; ++i)
        block += (kind == 5 ? std::string() : notification) + badPiece(kind);
    return block;
}

std::filesystem::path scratchFolder(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("lorvane-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Arguments: the transport (0 the SourceKit pipe, 1 the TypeScript pipe, 2 the
// Solargraph socket), the kind of bad piece (0 junk bytes, 1 a body that is
// not a message, 2 an answer whose id is unknown, 3 a "$/progress" that does
// not decode, 4 a header whose length is over the limit, 5 lines of junk alone,
// which never form a frame) and the megabytes of input.
void BM_AlternatingInput(benchmark::State& state) {
    const int transport = int(state.range(0));
    const std::string block = alternatingBlock(int(state.range(1)));
    const std::size_t copies = std::size_t(state.range(2)) * 1000 * 1000 / block.size();
    const auto dir = scratchFolder("log-bound");
    std::ofstream(dir / "block", std::ios::binary) << block;

    double seconds = 0;
    LogTally tally;
    StandardOutputTally out;
    auto* app = bench::TimingApplication::instance();
    for (auto _ : state) {
        app->longestEvent = {};
        app->longestEventCpuMs = 0;
        app->timing = true;
        const auto start = std::chrono::steady_clock::now();
        bool ended = false;
        std::unique_ptr<ChildProcess> process;
        std::shared_ptr<bench::LoopbackServer> server;
        std::shared_ptr<LSPClient> client;
        if (transport == 2) {
            server = std::make_shared<bench::LoopbackServer>([&block, copies](int connection) {
                for (std::size_t copy = 0; copy < copies && bench::sendAll(connection, block); ++copy) {
                }
                ::shutdown(connection, SHUT_WR);
            });
            client = SolargraphClient::connect("127.0.0.1", server->port);
        } else {
            ChildProcessSetup setup;
            setup.program = "/bin/cat";
            setup.workingDirectory = dir.string();
            setup.arguments.assign(copies, "block");
            process = std::make_unique<ChildProcess>(setup);
            if (transport == 1)
                client = std::make_shared<TypescriptLSPClient>(process->input(), process->output());
            else
                client = std::make_shared<SourceKitLSPClient>(process->input(), process->output());
        }
        client->setServerEndHandler([&](const ServerError&) { ended = true; });
        client->startListening();
        if (process)
            process->start();
        bench::waitUntil([&] { return ended; });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        app->timing = false;
        const std::weak_ptr<LSPClient> weak = client;
        client.reset();
        bench::waitUntil([&] { return weak.expired(); });
        QThreadPool::globalInstance()->waitForDone();
        server.reset();
        process.reset();
        bench::waitUntil([] { return SerialQueue::tasksInFlight() == 0; });
        QCoreApplication::processEvents();
    }
    std::filesystem::remove_all(dir);
    state.counters["input_MB"] = double(copies * block.size()) / 1e6;
    state.counters["records"] = double(tally.records);
    state.counters["log_MB"] = double(tally.bytes) / 1e6;
    state.counters["stdout_records"] = double(out.records);
    state.counters["stdout_MB"] = double(out.bytes) / 1e6;
    state.counters["seconds"] = seconds;
    state.counters["longest_event_ms"] = std::chrono::duration<double, std::milli>(app->longestEvent).count();
    state.counters["longest_event_cpu_ms"] = app->longestEventCpuMs;
    state.counters["rss_peak_MiB"] = bench::processMemoryMiB("VmHWM");
}
BENCHMARK(BM_AlternatingInput)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5}, {20, 200}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A server's output that the main thread reads a chunk at a time without
// turning the event loop in between, as when its other events are held up:
// what the client posts to the main thread meanwhile (the release of what it
// routed) waits.
class HeldUpOutput final : public ByteSource {
public:
    void setReadHandler(ReadHandler handler) override { m_read = std::move(handler); }
    void setEndHandler(EndHandler) override {}
    bool atEnd() const override { return false; }

    // Reads bytes in 64 KiB chunks; false when the reader paused.
    bool read(std::string_view bytes) {
        constexpr std::size_t chunk = 64 * 1024;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            if (!m_read)
                return false;
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = bench::TimingApplication::threadCpuMs();
            auto read = m_read;
            read(bytes.substr(at, chunk));
            longestCpuMs = std::max(longestCpuMs, bench::TimingApplication::threadCpuMs() - cpuStart);
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
        }
        return true;
    }

    // The longest read of a chunk.
    std::chrono::steady_clock::duration longest{};
    double longestCpuMs = 0;

private:
    ReadHandler m_read;
};

// A TypeScript client reads an answer of 15 MiB to no request, which it
// routes, and then, while that answer still waits for the main thread (see
// HeldUpOutput), a "textDocument/publishDiagnostics" notification of the
// given KiB (3,277, ten times that, and the largest frame, 64 MiB), which it
// does not handle and which would bring what waits past its bound of 16 MiB:
// the client drops it. dropped: whether it said so; longest_event_ms and
// longest_event_cpu_ms: the longest read of a chunk of the notification.
void BM_DroppedBody(benchmark::State& state) {
    const std::size_t droppedBytes = std::size_t(state.range(0)) << 10;
    std::string answer = R"({"jsonrpc":"2.0","id":424242,"result":[1)";
    while (answer.size() < (std::size_t(15) << 20))
        answer += ",1";
    answer += "]}";
    const std::string diagnostic = R"({"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":9}},)"
                                   R"("severity":2,"message":"'x' is declared but its value is never read."})";
    std::string notification =
        R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///p/a.ts",)"
        R"("diagnostics":[)" + diagnostic;
    while (notification.size() + diagnostic.size() + 4 <= droppedBytes)
        notification += "," + diagnostic;
    notification += "]}}";

    std::atomic<bool> dropped{false};
    const int token = addLogSink([&](const LogRecord& record) {
        if (record.message.find("would wait for the main thread: dropping") != std::string::npos)
            dropped = true;
    });
    const double rssStart = bench::processMemoryMiB("VmRSS");
    bool readAll = false;
    std::chrono::steady_clock::duration longest{};
    double longestCpuMs = 0;
    for (auto _ : state) {
        const auto output = std::make_shared<HeldUpOutput>();
        {
            const auto client = std::make_shared<TypescriptLSPClient>(nullptr, output);
            client->startListening();
            readAll = output->read(LSP::frame(answer));
            output->longest = {};
            output->longestCpuMs = 0;
            readAll = readAll && output->read(LSP::frame(notification));
            bench::waitUntil([] { return SerialQueue::tasksInFlight() == 0; });
            QCoreApplication::processEvents();
        }
        longest = output->longest;
        longestCpuMs = output->longestCpuMs;
    }
    removeLogSink(token);
    state.counters["dropped_MiB"] = double(notification.size()) / (1 << 20);
    state.counters["dropped"] = dropped && readAll ? 1 : 0;
    state.counters["longest_event_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["longest_event_cpu_ms"] = longestCpuMs;
    state.counters["rss_start_MiB"] = rssStart;
    state.counters["rss_peak_MiB"] = bench::processMemoryMiB("VmHWM");
}
BENCHMARK(BM_DroppedBody)->Arg(3277)->Arg(32768)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arguments: the launcher (0 SourceKit, 1 TypeScript, 2 Solargraph), the
// megabytes of output, lines of text, and who writes them: 0 the server,
// then the line that says why it ends; 1 four processes that the server
// started, which hold the output open and write on after the server ended,
// once the server said that line.
void BM_ServerOutput(benchmark::State& state) {
    const int launcher = int(state.range(0));
    const std::size_t bytes = std::size_t(state.range(1)) * 1000 * 1000;
    const bool afterTheEnd = state.range(2) == 1;
    const auto dir = scratchFolder("server-output");
    const auto program = dir / "solargraph";
    const std::string lastWords = "FATAL: cannot open the index store: permission denied";
    const std::string toOutput = launcher == 2 ? "" : " >&2";
    const std::string lines = "/usr/bin/yes 'warning: something the server says, again and again' | /usr/bin/head -c " +
                              std::to_string(bytes) + toOutput + "\n";
    const std::string last = "echo '" + lastWords + "'" + toOutput + "\n";
    // The server ends while four processes it started write, each a quarter.
    const std::string quarter = "(/usr/bin/yes 'warning: something a helper says, again and again' | /usr/bin/head -c " +
                                std::to_string(bytes / 4) + toOutput + ") &\n";
    std::ofstream(program) << "#!/bin/sh\n"
                           << (afterTheEnd ? last + quarter + quarter + quarter + quarter + "sleep 0.2\n" : lines + last)
                           << "exit 1\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    double seconds = 0;
    LogTally tally;
    std::atomic<bool> lastWordsLogged{false};
    auto* app = bench::TimingApplication::instance();
    for (auto _ : state) {
        app->longestEvent = {};
        app->longestEventCpuMs = 0;
        app->timing = true;
        const auto start = std::chrono::steady_clock::now();
        LanguageServerConfig config;
        config.executablePath = program.string();
        std::unique_ptr<LSPServer> server;
        std::atomic<bool> finished{false};
        const std::string endText = launcher == 0   ? "[SourceKit-LSP stderr] Reached end of input"
                                    : launcher == 1 ? "[TypescriptServer stderr] Reached end of input"
                                                    : "[SolargraphServer] Reached end of input";
        const int token = addLogSink([&](const LogRecord& record) {
            if (record.message == endText)
                finished = true;
            else if (record.message.find(lastWords) != std::string::npos)
                lastWordsLogged = true;
        });
        if (launcher == 0) {
            config.serverType = LanguageServer::sourceKitLSP;
            server = std::make_unique<SourceKitLSPServer>(config, dir.string());
        } else if (launcher == 1) {
            config.serverType = LanguageServer::typescript;
            server = std::make_unique<TypescriptLSPServer>(config, dir.string());
        } else {
            config.serverType = LanguageServer::solargraph;
            config.launchArguments = {"socket"};
            config.environment = std::map<std::string, std::string>{{"PATH", dir.string()}};
            server = std::make_unique<SolargraphServer>(config, dir.string());
        }
        server->start();
        bench::waitUntil([&] { return finished.load(); });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        app->timing = false;
        server.reset();
        removeLogSink(token);
        QCoreApplication::processEvents();
    }
    std::filesystem::remove_all(dir);
    state.counters["output_MB"] = double(bytes) / 1e6;
    state.counters["last_words"] = lastWordsLogged ? 1 : 0;
    state.counters["records"] = double(tally.records);
    state.counters["log_MB"] = double(tally.bytes) / 1e6;
    state.counters["seconds"] = seconds;
    state.counters["longest_event_ms"] = std::chrono::duration<double, std::milli>(app->longestEvent).count();
    state.counters["longest_event_cpu_ms"] = app->longestEventCpuMs;
    state.counters["rss_peak_MiB"] = bench::processMemoryMiB("VmHWM");
}
BENCHMARK(BM_ServerOutput)
    ->ArgsProduct({{0, 1, 2}, {200, 500, 2000}, {0}})
    ->ArgsProduct({{0, 1, 2}, {200, 2000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return lorvane::bench::runWithApplication<lorvane::bench::TimingApplication>(argc, argv);
}
