// A server that sends a burst of "window/workDoneProgress/create" requests,
// each of which the client acknowledges, and reads nothing of what the client
// writes: over the pipes of the SourceKit and TypeScript clients, and over
// the Solargraph client's socket. The server answers the client's first
// request after its burst. Run one size per process to read its peak:
//
//   bench_lsp_write_pace --benchmark_filter='BM_CreateBurst/0/200/'
//
// rss_peak_MiB: the process's peak resident memory; to_write_peak_MiB: the
// most that waited to be written to the server (seen every few
// milliseconds); replies_to_write_peak_MiB: the most of it that the replies
// held, which the pace bounds; longest_event_ms: the longest event on the main thread;
// longest_gap_ms: the longest the main loop went without running a 5 ms
// timer; longest_send_ms: the longest a request sent from the main thread
// every 10 ms during the burst took; answered: whether the answer after the
// burst arrived.
#include "LoopbackServer.h"
#include "TypescriptServer.h"

#include "lsp/ChildProcess.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/SolargraphClient.h"
#include "lsp/SourceKitLSPClient.h"
#include "lsp/TypescriptLSPClient.h"
#include "platform/SerialQueue.h"

#include <benchmark/benchmark.h>

#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;

namespace {

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// About 1 MB of create requests.
std::string createBlock() {
    const std::string frame = LSP::frame(
        R"({"jsonrpc":"2.0","id":1,"method":"window/workDoneProgress/create","params":{"token":"t"}})");
    std::string block;
    while (block.size() + frame.size() <= 1000 * 1000)
        block += frame;
    return block;
}

const std::string& answerFrame() {
    static const std::string frame = LSP::frame(R"({"jsonrpc":"2.0","id":1000000,"result":[]})");
    return frame;
}

// A client of one transport and how to read what waits to be written, and
// of it the replies (while the client is there).
struct Served {
    std::shared_ptr<LSPClient> client;
    std::function<std::size_t()> bytesToWrite;
    std::function<std::size_t()> replyBytesToWrite;
    std::function<void()> finish;  // after the client is gone
};

// A server process that writes the burst then the answer and reads nothing:
// cat, given the block's file copies times.
Served overAPipe(bool typescript, const std::filesystem::path& dir, std::size_t copies,
                 std::unique_ptr<ChildProcess>& process) {
    ChildProcessSetup setup;
    setup.program = "/bin/cat";
    setup.workingDirectory = dir.string();
    setup.arguments.assign(copies, "block");
    setup.arguments.push_back("answer");
    process = std::make_unique<ChildProcess>(setup);
    std::shared_ptr<LSPClientStdio> client;
    if (typescript)
        client = std::make_shared<TypescriptLSPClient>(process->input(), process->output());
    else
        client = std::make_shared<SourceKitLSPClient>(process->input(), process->output());
    client->startListening();
    process->start();
    return Served{client, [raw = client.get()] { return raw->bytesToWrite(); },
                  [raw = client.get()] { return raw->replyBytesToWrite(); }, [] {}};
}

// A server on the loopback that writes the burst then the answer, reading
// nothing until it has written them all.
std::shared_ptr<bench::LoopbackServer> burstServer(const std::string& block, std::size_t copies) {
    return std::make_shared<bench::LoopbackServer>([&block, copies](int connection) {
        for (std::size_t copy = 0; copy < copies && bench::sendAll(connection, block); ++copy) {
        }
        bench::sendAll(connection, answerFrame());
    });
}

Served overTheSocket(const std::string& block, std::size_t copies) {
    auto server = burstServer(block, copies);
    auto client = SolargraphClient::connect("127.0.0.1", server->port);
    client->startListening();
    const std::weak_ptr<SolargraphClient> weak = client;
    return Served{client, [raw = client.get()] { return raw->bytesToWrite(); },
                  [raw = client.get()] { return raw->replyBytesToWrite(); }, [server, weak]() mutable {
                      bench::waitUntil([&] { return weak.expired(); });
                      QThreadPool::globalInstance()->waitForDone();
                      server.reset();
                  }};
}

// Arguments: the transport (0 the SourceKit pipe, 1 the TypeScript pipe, 2 the
// Solargraph socket) and the burst's megabytes (10^6 bytes).
void BM_CreateBurst(benchmark::State& state) {
    const int transport = int(state.range(0));
    const std::string block = createBlock();
    const std::size_t copies = std::size_t(state.range(1)) * 1000 * 1000 / block.size();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lorvane-create-burst-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "block", std::ios::binary) << block;
    std::ofstream(dir / "answer", std::ios::binary) << answerFrame();

    auto* app = bench::TimingApplication::instance();
    bool answered = false;
    double seconds = 0;
    std::size_t mostToWrite = 0;
    std::size_t mostRepliesToWrite = 0;
    std::chrono::steady_clock::duration longestGap{};
    std::chrono::steady_clock::duration longestSend{};
    for (auto _ : state) {
        app->longestEvent = {};
        app->timing = true;
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ChildProcess> process;
        Served served = transport == 2 ? overTheSocket(block, copies) : overAPipe(transport == 1, dir, copies, process);
        served.client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto) { answered = true; });
        QTimer ticks;
        auto lastTick = std::chrono::steady_clock::now();
        auto lastSend = lastTick;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
            mostToWrite = std::max(mostToWrite, served.bytesToWrite());
            mostRepliesToWrite = std::max(mostRepliesToWrite, served.replyBytesToWrite());
            if (now - lastSend >= std::chrono::milliseconds(10)) {
                served.client->sendRequest("textDocument/documentSymbol",
                                           LSP::documentSymbolParams("file:///p/a.rb"), {});
                lastSend = std::chrono::steady_clock::now();
                longestSend = std::max(longestSend, lastSend - now);
            }
        });
        ticks.start(std::chrono::milliseconds(5));
        bench::waitUntil([&] { return answered; });
        ticks.stop();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        served.client.reset();
        served.finish();
        process.reset();
        bench::waitUntil([] { return SerialQueue::tasksInFlight() == 0; });
        QCoreApplication::processEvents();
        app->timing = false;
    }
    std::filesystem::remove_all(dir);
    state.counters["burst_MB"] = double(copies * block.size()) / 1e6;
    state.counters["answered"] = answered;
    state.counters["rss_peak_MiB"] = bench::processMemoryMiB("VmHWM");
    state.counters["to_write_peak_MiB"] = double(mostToWrite) / (1 << 20);
    state.counters["replies_to_write_peak_MiB"] = double(mostRepliesToWrite) / (1 << 20);
    state.counters["longest_event_ms"] = milliseconds(app->longestEvent);
    state.counters["longest_gap_ms"] = milliseconds(longestGap);
    state.counters["longest_send_ms"] = milliseconds(longestSend);
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_CreateBurst)->ArgsProduct({{0, 1, 2}, {200, 2000}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return lorvane::bench::runWithApplication<lorvane::bench::TimingApplication>(argc, argv);
}
