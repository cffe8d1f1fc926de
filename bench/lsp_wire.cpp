// The wire path of a whole-project load: frames arriving in 64 KiB chunks are
// extracted, parsed, decoded as documentSymbol answers and flattened into
// items; beside it nlohmann parsing the same bodies alone. Long answers to
// "workspace/symbol" routed whole, by the length of their list. And the identifier
// texts of many items with a warm source cache. And the memory that one
// undecodable frame of the largest size costs on its way to the log, and a
// long answer that is refused on its way to its request, and one whose keys
// are all written with escapes. And a long list of small symbols read as
// frames in chunks, whole or cut short by the stream's end. And a
// pipe client under a flood of log notifications, and a pipe or socket client
// let go while it routes the largest frame: the memory held and the longest
// main-thread event. And a pipe client reading a real child's pipe under a
// flood of progress notifications, or of malformed output: the process's
// peak memory and the log records written.
#include "TypescriptServer.h"

#include "lsp/ByteChannel.h"
#include "lsp/ChildProcess.h"
#include "lsp/LSPResponse.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/MessageMultiplexer.h"
#include "lsp/MessageRouting.h"
#include "lsp/SolargraphClient.h"
#include "lsp/SymbolInformation.h"
#include "lsp/TypescriptLSPClient.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/MemoryLimit.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"
#include "platform/SerialQueue.h"

#include "LoopbackServer.h"

#include <benchmark/benchmark.h>

#include <QThreadPool>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;

namespace {

nlohmann::json range(int line, int character, int endLine, int endCharacter) {
    return {{"start", {{"line", line}, {"character", character}}},
            {"end", {{"line", endLine}, {"character", endCharacter}}}};
}

nlohmann::json symbol(const std::string& name, int kind, int line, int lines, const char* detail = nullptr) {
    nlohmann::json s = {{"name", name},
                        {"kind", kind},
                        {"range", range(line, 4, line + lines, 5)},
                        {"selectionRange", range(line, 9, line, 9 + int(name.size()))}};
    if (detail)
        s["detail"] = detail;
    return s;
}

// About 200 symbols: types with properties, initialisers, methods (with
// local symbols the flattening skips) and nested enums.
std::string documentSymbolAnswer(std::uint64_t id, int file) {
    nlohmann::json result = nlohmann::json::array();
    int line = 0;
    const int kinds[] = {5, 23, 5, 11, 23, 5, 10, 23};
    for (int t = 0; t < 8; ++t) {
        const std::string typeName = "Type" + std::to_string(file) + "_" + std::to_string(t);
        nlohmann::json type = symbol(typeName, kinds[t], line, 60, "final class");
        nlohmann::json children = nlohmann::json::array();
        int member = line + 1;
        for (int p = 0; p < 6; ++p)
            children.push_back(symbol("property" + std::to_string(p), 7, member++, 0, "var property: String"));
        children.push_back(symbol("init(configuration:)", 9, member, 4));
        member += 5;
        for (int m = 0; m < 9; ++m) {
            nlohmann::json method = symbol("performAction" + std::to_string(m) + "(with:completion:)", 6, member, 4,
                                           "func performAction(with: Int, completion: () -> Void)");
            method["children"] = nlohmann::json::array({symbol("localValue", 13, member + 1, 0)});
            children.push_back(std::move(method));
            member += 5;
        }
        nlohmann::json nested = symbol("State", 10, member++, 5);
        nlohmann::json cases = nlohmann::json::array();
        for (int c = 0; c < 4; ++c)
            cases.push_back(symbol("case" + std::to_string(c), 22, member++, 0));
        nested["children"] = std::move(cases);
        children.push_back(std::move(nested));
        type["children"] = std::move(children);
        result.push_back(std::move(type));
        line = member + 2;
    }
    return nlohmann::json({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}).dump();
}

struct Stream {
    std::vector<std::string> bodies;
    std::string frames;
    std::size_t bodyBytes = 0;
};

const Stream& stream() {
    static const Stream s = [] {
        Stream out;
        for (int file = 0; out.frames.size() < 10u * 1000 * 1000; ++file) {
            out.bodies.push_back(documentSymbolAnswer(1000000 + std::uint64_t(file), file));
            out.frames += LSP::frame(out.bodies.back());
            out.bodyBytes += out.bodies.back().size();
        }
        return out;
    }();
    return s;
}

void BM_ExtractAndDecodeDocumentSymbols(benchmark::State& state) {
    const Stream& input = stream();
    constexpr std::size_t chunk = 64 * 1024;
    std::size_t items = 0;
    for (auto _ : state) {
        items = 0;
        LanguageServerResponseBuffer buffer([&](std::vector<std::string> bodies) {
            for (const auto& body : bodies) {
                const nlohmann::json parsed = LSP::parseBody(body);
                const auto envelope = MessageMultiplexer::decode(parsed);
                const auto response = std::static_pointer_cast<ResponseDocumentSymbol>(
                    decodeResponse(LSPResponse::Kind::DocumentSymbol, parsed));
                const auto flattened = flattenDocumentSymbols(response->result, "file:///p/Sources/File.swift");
                items += flattened.size() + (envelope.id ? 0 : 1);
            }
        });
        for (std::size_t at = 0; at < input.frames.size(); at += chunk) {
            buffer.append(std::string_view(input.frames).substr(at, chunk));
            buffer.extractMessages();
        }
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * input.bodyBytes));
    state.counters["answers"] = double(input.bodies.size());
    state.counters["items"] = double(items);
}
BENCHMARK(BM_ExtractAndDecodeDocumentSymbols)->Unit(benchmark::kMillisecond);

void BM_JsonParseBaseline(benchmark::State& state) {
    const Stream& input = stream();
    for (auto _ : state)
        for (const auto& body : input.bodies) {
            auto parsed = nlohmann::json::parse(body);
            benchmark::DoNotOptimize(parsed);
        }
    state.SetBytesProcessed(std::int64_t(state.iterations() * input.bodyBytes));
}
BENCHMARK(BM_JsonParseBaseline)->Unit(benchmark::kMillisecond);

// 100,000 items from 569 files, in a project whose source cache already holds
// every file.
void BM_SymbolIds(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lorvane-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "Sources");
    const std::string projectID = fileurl::fileUrlFromPath(dir.string(), true);
    ProjectTools tools;
    tools.sourceCache = std::make_shared<SourceCache>();
    ProjectRegistry::shared().registerProject(projectID, tools);

    std::vector<std::shared_ptr<SymbolInformation>> items;
    for (int file = 0; items.size() < 100000; ++file) {
        const std::filesystem::path path = dir / "Sources" / ("File " + std::to_string(file) + ".swift");
        std::ofstream out(path);
        for (int line = 0; line < 400; ++line)
            out << "        func performAction" << line << "(with value: Int, completion: () -> Void) {\n";
        out.close();
        auto answer = std::static_pointer_cast<ResponseDocumentSymbol>(
            decodeResponse(LSPResponse::Kind::DocumentSymbol, nlohmann::json::parse(documentSymbolAnswer(1, file))));
        for (auto& item : flattenDocumentSymbols(answer->result, fileurl::fileUrlFromPath(path.string()))) {
            item->projectID = projectID;
            items.push_back(std::move(item));
        }
    }
    items.resize(std::min<std::size_t>(items.size(), 100000));
    for (const auto& item : items)
        benchmark::DoNotOptimize(item->id());  // warms the cache

    for (auto _ : state)
        for (const auto& item : items)
            benchmark::DoNotOptimize(item->id());
    state.SetItemsProcessed(std::int64_t(state.iterations() * items.size()));
    state.counters["items"] = double(items.size());

    ProjectRegistry::shared().reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SymbolIds)->Unit(benchmark::kMillisecond);

// A body of the largest size: 0, not JSON (a string that never ends); 1,
// JSON whose result is a string where a documentSymbol answer has a list; 2,
// a list of zeros instead of a message; 3, an answer whose result is a list
// of zeros.
std::string largestBody(std::int64_t kind) {
    const std::size_t size = LSP::maximumContentLength - 64;
    if (kind <= 1) {
        std::string body = R"({"jsonrpc":"2.0","id":1000000,"result":")";
        body.resize(size, 'x');
        if (kind == 1)
            body += "\"}";
        return body;
    }
    std::string body = kind == 2 ? "[" : R"({"jsonrpc":"2.0","id":1000000,"result":[)";
    body.reserve(size + 4);
    while (body.size() < size)
        body += "0,";
    body += kind == 2 ? "0]" : "0]}";
    return body;
}

// One frame of the largest size that decodes to nothing (the kinds of
// largestBody), read in 64 KiB chunks, routed and logged as the pipe clients
// do. peak_MiB: the most heap in use at once above what was in use before
// (the input itself excluded); per_frame: that over the frame's size.
// What reading a stream in chunks gave: the bodies routed, and whether the
// request was answered.
struct ChunkedRead {
    std::size_t bodies = 0;
    bool answered = false;
};

// Reads stream in 64 KiB chunks, then its end, as the pipe clients do,
// routing each body to a documentSymbol request of id 1000000.
ChunkedRead readInChunks(const std::string& stream, const Logger& logger) {
    constexpr std::size_t chunk = 64 * 1024;
    ChunkedRead read;
    PendingRequests pending;
    pending.set(1000000, PendingRequest{1000000, "textDocument/documentSymbol", {}});
    MessageRouting routing;
    routing.logger = &logger;
    LanguageServerResponseBuffer buffer([&](std::vector<std::string> bodies) {
        for (const auto& body : bodies)
            routeMessageBody(body, pending, {}, routing);
        read.bodies += bodies.size();
    });
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        buffer.append(std::string_view(stream).substr(at, chunk));
        buffer.extractMessages();
    }
    buffer.finish();
    read.answered = !pending.value(1000000);
    return read;
}

void BM_UndecodableLargestFrame(benchmark::State& state) {
    const std::string frame = LSP::frame(largestBody(state.range(0)));
    static const Logger logger("com.orrelin.lorvane.bench", "UndecodableFrame");
    std::size_t peak = 0;
    std::size_t logged = 0;
    for (auto _ : state) {
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        logged += readInChunks(frame, logger).bodies;
        peak = std::max(peak, memory::heapPeak() - before);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * frame.size()));
    state.counters["frame_MiB"] = double(frame.size()) / (1 << 20);
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["per_frame"] = double(peak) / double(frame.size());
    state.counters["bodies"] = double(logged) / double(state.iterations());
}
BENCHMARK(BM_UndecodableLargestFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);

// A "workspace/symbol" answer of count symbols that decode, each with a
// location and a container.
std::string workspaceSymbolAnswer(std::size_t count) {
    std::string body = R"({"jsonrpc":"2.0","id":1000000,"result":[)";
    for (std::size_t i = 0; i < count; ++i) {
        const int line = int(i % 1000);
        const nlohmann::json symbol = {
            {"provenance", {{"thisProject", nlohmann::json::object()}}},
            {"name", "symbol" + std::to_string(i)},
            {"kind", 12},
            {"location", {{"uri", "file:///p/src/file" + std::to_string(i % 500) + ".ts"}, {"range", range(line, 4, line + 3, 5)}}},
            {"containerName", "Container" + std::to_string(i % 50)}};
        if (i > 0)
            body += ',';
        body += symbol.dump();
    }
    body += "]}";
    return body;
}

// Routes an answer to "workspace/symbol" as the clients do: parsed, decoded
// and handed to the request.
void routeWorkspaceSymbolAnswer(const std::string& body) {
    PendingRequests pending;
    pending.set(1000000, PendingRequest{1000000, "workspace/symbol", {}});
    routeMessageBody(body, pending, {}, MessageRouting{});
}

// Answers to "workspace/symbol" of 10,000 to 80,000 symbols, routed as the
// clients route them. per_object: the time per symbol, which stays the same
// as the list grows (the plain parse below is the baseline).
void BM_DecodeWorkspaceSymbols(benchmark::State& state) {
    const std::size_t count = std::size_t(state.range(0));
    const std::string body = workspaceSymbolAnswer(count);
    for (auto _ : state)
        routeWorkspaceSymbolAnswer(body);
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
    state.counters["per_object"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeWorkspaceSymbols)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_DecodeWorkspaceSymbolsPlainParse(benchmark::State& state) {
    const std::size_t count = std::size_t(state.range(0));
    const std::string body = workspaceSymbolAnswer(count);
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(body);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
    state.counters["per_object"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeWorkspaceSymbolsPlainParse)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

// An answer to "workspace/symbol" of the largest size whose result is a list
// of empty objects, routed as the clients route it. peak_MiB: the most heap
// in use at once above what was in use before (the body excluded).
void BM_DecodeLargestListOfEmptyObjects(benchmark::State& state) {
    std::string body = R"({"jsonrpc":"2.0","id":1000000,"result":[{})";
    const std::size_t size = LSP::maximumContentLength - 4;
    body.reserve(size + 4);
    while (body.size() < size)
        body += ",{}";
    body += "]}";
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        routeWorkspaceSymbolAnswer(body);
        peak = std::max(peak, memory::heapPeak() - before);
    }
    state.counters["body_MiB"] = double(body.size()) / (1 << 20);
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
}
BENCHMARK(BM_DecodeLargestListOfEmptyObjects)->Unit(benchmark::kMillisecond)->Iterations(1);

// Routes body as the clients route it (after their look at its method) to
// a documentSymbol request of id 1000000, once per iteration. answered: 1
// when the request was answered; peak_MiB: the most heap in use at once
// above what was in use before (the body excluded); per_MiB: the time per
// MiB of body.
void routeAnswerToRequestOneMillion(benchmark::State& state, const std::string& body, const Logger& logger) {
    MessageRouting routing;
    routing.logger = &logger;
    std::size_t peak = 0;
    std::size_t answered = 0;
    for (auto _ : state) {
        PendingRequests pending;
        pending.set(1000000, PendingRequest{1000000, "textDocument/documentSymbol", {}});
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        if (glanceAtBody(body).handled)
            routeMessageBody(body, pending, {}, routing);
        peak = std::max(peak, memory::heapPeak() - before);
        answered = pending.value(1000000) ? 0 : 1;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
    state.counters["body_MiB"] = double(body.size()) / (1 << 20);
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["answered"] = double(answered);
    state.counters["per_MiB"] = benchmark::Counter(double(body.size()) / (1 << 20),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// A documentSymbol answer of about mebibytes MiB whose id comes last, after a
// result list of symbols that ends in a fault: kind 0, a symbol nested past
// the bound (refused before it is parsed); 1, a name that is not UTF-8
// (refused while it is parsed); 2, none (the baseline: it decodes). Its
// request is answered, with the refusal or the symbols.
void BM_LongDocumentSymbolAnswer(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) << 20;
    std::string body = R"({"jsonrpc":"2.0","result":[)";
    const std::string element = symbol("property", 7, 1, 0, "var property: String").dump();
    body.reserve(size + 8 * LSP::maximumNestingDepth);
    while (body.size() < size)
        body += element + ",";
    if (state.range(1) == 0)
        body += std::string(LSP::maximumNestingDepth + 1, '[') + std::string(LSP::maximumNestingDepth + 1, ']');
    else if (state.range(1) == 1)
        body += "{\"name\":\"caf\xe9\"}";
    else
        body += element;
    body += R"(],"id":1000000})";
    static const Logger logger("com.orrelin.lorvane.bench", "LongAnswer");
    routeAnswerToRequestOneMillion(state, body, logger);
}
BENCHMARK(BM_LongDocumentSymbolAnswer)
    ->ArgsProduct({{6, 60}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A documentSymbol answer of about mebibytes MiB, a long list of small
// symbols, framed and read in 64 KiB chunks as the pipe clients read it, then
// routed to its request: end 0, the whole frame; 1, the frame less its last
// byte, which the end of the stream cuts short (dropped and logged once).
// peak_MiB: the most heap in use at once above what was in use before (the
// input excluded); per_MiB: the time per MiB of frame.
void BM_FramedListOfSmallObjects(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) << 20;
    const bool cut = state.range(1) == 1;
    const std::string element = symbol("property", 7, 1, 0, "var property: String").dump();
    std::string body = R"({"jsonrpc":"2.0","id":1000000,"result":[)";
    body.reserve(size + element.size() + 4);
    while (body.size() < size)
        body += element + ",";
    body += element + "]}";
    std::string frame = LSP::frame(body);
    if (cut)
        frame.pop_back();
    body = {};
    static const Logger logger("com.orrelin.lorvane.bench", "FramedList");
    std::size_t peak = 0;
    bool answered = false;
    for (auto _ : state) {
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        answered = readInChunks(frame, logger).answered;
        peak = std::max(peak, memory::heapPeak() - before);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * frame.size()));
    state.counters["frame_MiB"] = double(frame.size()) / (1 << 20);
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["answered"] = answered ? 1 : 0;
    state.counters["per_MiB"] = benchmark::Counter(double(frame.size()) / (1 << 20),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_FramedListOfSmallObjects)
    ->ArgsProduct({{6, 60}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// An answer of about mebibytes MiB that is refused before it is parsed (its
// result nests past the bound) and whose members' keys are all written with
// escapes: a run of keys that read almost as "id" and "method", then the id,
// last. The id is read from the escaped keys and its request answered.
void BM_RefusedAnswerWithEscapedKeys(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) << 20;
    std::string body = "{";
    body.reserve(size + 4 * LSP::maximumNestingDepth);
    while (body.size() < size)
        body += R"("\u0069\u0064\u0078":1,"\u006d\u0065\u0074\u0068\u006f\u0064\u0078":"x",)";
    body += R"("r\u0065sult":)" + std::string(LSP::maximumNestingDepth + 1, '[') +
            std::string(LSP::maximumNestingDepth + 1, ']') + R"(,"i\u0064":1000000})";
    static const Logger logger("com.orrelin.lorvane.bench", "EscapedKeys");
    routeAnswerToRequestOneMillion(state, body, logger);
}
BENCHMARK(BM_RefusedAnswerWithEscapedKeys)->Arg(6)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);

// A TypeScript client over an in-memory pipe, fed in 64 KiB chunks, one
// chunk per turn of the event loop, as the server's output arrives.
struct PipeClient {
    std::shared_ptr<QueuedByteSource> output = QueuedByteSource::create();
    std::shared_ptr<TypescriptLSPClient> client;

    PipeClient() {
        client = std::make_shared<TypescriptLSPClient>(std::make_shared<NullSink>(), output);
        client->startListening();
    }
    void feed(std::string_view bytes) {
        constexpr std::size_t chunk = 64 * 1024;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            output->append(bytes.substr(at, chunk));
            QCoreApplication::processEvents();
        }
    }
    struct NullSink final : ByteSink {
        bool write(std::string_view) override { return true; }
        bool isOpen() const override { return true; }
        std::size_t bytesToWrite() const override { return 0; }
    };
};

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A server that writes 512 MiB of "window/logMessage" notifications of 4 KiB
// as fast as the client reads them, then answers a request. peak_MiB: the
// most heap in use at once (above what was before); longest_event_ms: the
// longest any event took on the main thread; routed_s: until the answer
// arrived; main_cpu_s: the main thread's CPU time until then.
void BM_LogNotificationFlood(benchmark::State& state) {
    const std::size_t floodBytes = std::size_t(512) << 20;
    const std::string block = [] {
        const nlohmann::json message = {{"jsonrpc", "2.0"},
                                        {"method", "window/logMessage"},
                                        {"params", {{"type", 4}, {"message", std::string(4000, 'x')}}}};
        const std::string frame = LSP::frame(message.dump());
        std::string out;
        while (out.size() < (std::size_t(1) << 20))
            out += frame;
        return out;
    }();
    auto* app = bench::TimingApplication::instance();
    std::size_t peak = 0;
    double routed = 0;
    double mainCpu = 0;
    for (auto _ : state) {
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        app->longestEvent = {};
        app->timing = true;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = bench::TimingApplication::threadCpuMs();
        {
            PipeClient pipe;
            bool answered = false;
            pipe.client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto) { answered = true; });
            for (std::size_t fed = 0; fed < floodBytes; fed += block.size())
                pipe.feed(block);
            pipe.feed(LSP::frame(R"({"jsonrpc":"2.0","id":1000000,"result":[]})"));
            bench::waitUntil([&] { return answered; });
            routed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            mainCpu = (bench::TimingApplication::threadCpuMs() - cpuStart) / 1e3;
        }
        bench::waitUntil([] { return SerialQueue::tasksInFlight() == 0; });
        QCoreApplication::processEvents();
        app->timing = false;
        peak = std::max(peak, memory::heapPeak() - before);
    }
    state.counters["flood_MiB"] = double(floodBytes) / (1 << 20);
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["longest_event_ms"] = milliseconds(app->longestEvent);
    state.counters["routed_s"] = routed;
    state.counters["main_cpu_s"] = mainCpu;
}
BENCHMARK(BM_LogNotificationFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

// What a server process wrote to a TypeScript client over its pipes, and
// what the client made of it.
struct PipeFlood {
    double seconds = 0;
    bool answered = false;
    std::size_t notifications = 0;
    // The most bytes read and not yet taken by the main thread, seen at each
    // notification.
    std::size_t mostInFlight = 0;
    // Log records by the start of their message.
    std::map<std::string, std::size_t> records;
};

// A server process that writes copies copies of block as fast as its client
// reads them, then the answer to the client's first request, and exits. The
// client reads it as a project's client does, and its main thread takes each
// "$/progress" as the manager takes one of another token (at once).
PipeFlood floodThroughAPipe(const std::string& block, std::size_t copies) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lorvane-flood-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "block", std::ios::binary) << block;
    std::ofstream(dir / "answer", std::ios::binary) << LSP::frame(R"({"jsonrpc":"2.0","id":1000000,"result":[]})");
    ChildProcessSetup setup;
    setup.program = "/bin/cat";
    setup.workingDirectory = dir.string();
    setup.arguments.assign(copies, "block");
    setup.arguments.push_back("answer");

    PipeFlood run;
    std::mutex recordsMutex;
    const int sink = addLogSink([&](const LogRecord& record) {
        std::lock_guard lock(recordsMutex);
        ++run.records[record.message.substr(0, std::min<std::size_t>(record.message.find(':'), 40))];
    });
    const auto start = std::chrono::steady_clock::now();
    {
        ChildProcess process(setup);
        auto client = std::make_shared<TypescriptLSPClient>(process.input(), process.output());
        client->setNotificationHandler([&](std::shared_ptr<const LSPNotification>) {
            ++run.notifications;
            run.mostInFlight = std::max(run.mostInFlight, client->bytesAwaitingMainThread());
        });
        client->startListening();
        process.start();
        client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto) { run.answered = true; });
        bench::waitUntil([&] { return run.answered; });
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bench::waitUntil([] { return SerialQueue::tasksInFlight() == 0; });
    QCoreApplication::processEvents();
    removeLogSink(sink);
    std::filesystem::remove_all(dir);
    return run;
}

// A server that writes the given number of megabytes (10^6 bytes) of
// "$/progress" notifications of 4 KB, then answers, over a real pipe. Run one
// size per process to read its peak: rss_peak_MiB is the process's peak
// resident memory, rss_after_MiB what it holds once the client is gone;
// in_flight_MiB the most the client held read and not yet taken by the main
// thread.
void BM_ProgressFloodOverAPipe(benchmark::State& state) {
    const std::size_t megabytes = std::size_t(state.range(0));
    const std::string frame = LSP::frame(
        nlohmann::json({{"jsonrpc", "2.0"},
                        {"method", "$/progress"},
                        {"params", {{"token", "tsserver-1"},
                                    {"value", {{"kind", "report"}, {"message", std::string(3900, 'x')}}}}}})
            .dump());
    std::string block;
    while (block.size() < 1000 * 1000)
        block += frame;
    const std::size_t copies = megabytes * 1000 * 1000 / block.size();
    PipeFlood run;
    for (auto _ : state)
        run = floodThroughAPipe(block, copies);
    state.counters["flood_MB"] = double(copies * block.size()) / 1e6;
    state.counters["answered"] = run.answered;
    state.counters["notifications"] = double(run.notifications);
    state.counters["in_flight_MiB"] = double(run.mostInFlight) / (1 << 20);
    state.counters["rss_peak_MiB"] = bench::processMemoryMiB("VmHWM");
    state.counters["rss_after_MiB"] = bench::processMemoryMiB("VmRSS");
    state.counters["routed_s"] = run.seconds;
}
BENCHMARK(BM_ProgressFloodOverAPipe)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Megabytes (the second argument) of malformed output over a real pipe, then
// an answer: 0, the bare header name repeated; 1, frames of one byte that is
// not JSON. records: the log records written; the figures as above.
void BM_MalformedRunOverAPipe(benchmark::State& state) {
    const std::string unit = state.range(0) == 0 ? "Content-Length:" : "Content-Length: 1\r\n\r\nX";
    std::string block;
    while (block.size() + unit.size() <= 1000 * 1000)
        block += unit;
    const std::size_t copies = std::size_t(state.range(1)) * 1000 * 1000 / block.size();
    PipeFlood run;
    for (auto _ : state)
        run = floodThroughAPipe(block, copies);
    std::size_t records = 0;
    for (const auto& [start, count] : run.records) {
        records += count;
        std::fprintf(stderr, "%zu records: %s\n", count, start.c_str());
    }
    state.counters["input_MB"] = double(copies * block.size()) / 1e6;
    state.counters["answered"] = run.answered;
    state.counters["records"] = double(records);
    state.counters["in_flight_MiB"] = double(run.mostInFlight) / (1 << 20);
    state.counters["rss_peak_MiB"] = bench::processMemoryMiB("VmHWM");
    state.counters["rss_after_MiB"] = bench::processMemoryMiB("VmRSS");
    state.counters["routed_s"] = run.seconds;
}
BENCHMARK(BM_MalformedRunOverAPipe)
    ->Args({0, 10})
    ->Args({0, 100})
    ->Args({1, 10})
    ->Args({1, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A client that decodes the largest frame: what lets it go, and what waits
// until its threads are done with it.
struct DecodingClient {
    std::function<void()> release;
    std::function<void()> waitForThreads;
};

// The server sends an answer of the largest size whose result is a list of
// zeros, and ends while the client decodes it: the client that decoding(frame)
// sets up is let go on the main thread 50 ms after it began to decode.
// release_ms: how long letting it go took; longest_event_ms: the longest event
// meanwhile; peak_MiB: the most heap in use at once (above what was before,
// the frame's own copy excluded) until the client's threads are done.
void measureReleaseWhileDecoding(benchmark::State& state,
                                 const std::function<DecodingClient(const std::string& frame)>& decoding) {
    const std::string frame = LSP::frame(largestBody(3));
    auto* app = bench::TimingApplication::instance();
    double release = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        app->longestEvent = {};
        app->timing = true;
        DecodingClient client = decoding(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = std::chrono::steady_clock::now();
        client.release();
        release = milliseconds(std::chrono::steady_clock::now() - start);
        client.waitForThreads();
        QCoreApplication::processEvents();
        app->timing = false;
        peak = std::max(peak, memory::heapPeak() - before);
    }
    state.counters["frame_MiB"] = double(frame.size()) / (1 << 20);
    state.counters["release_ms"] = release;
    state.counters["longest_event_ms"] = std::max(release, milliseconds(app->longestEvent));
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
}

// A pipe client, once the frame is read.
void BM_ReleaseWhileDecodingTheLargestFrame(benchmark::State& state) {
    measureReleaseWhileDecoding(state, [](const std::string& frame) {
        auto pipe = std::make_shared<PipeClient>();
        pipe->client->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.ts"), {});
        pipe->feed(frame);
        return DecodingClient{[pipe]() mutable { pipe.reset(); },
                              [] { bench::waitUntil([] { return SerialQueue::tasksInFlight() == 0; }); }};
    });
}
BENCHMARK(BM_ReleaseWhileDecodingTheLargestFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

using bench::LoopbackServer;

// The socket client, from a server on the loopback, once its reading thread
// began to route the frame.
void BM_ReleaseSocketClientWhileDecodingTheLargestFrame(benchmark::State& state) {
    measureReleaseWhileDecoding(state, [](const std::string& frame) {
        auto server = std::make_shared<LoopbackServer>(frame);
        auto client = SolargraphClient::connect("127.0.0.1", server->port);
        auto routing = std::make_shared<std::atomic<bool>>(false);
        client->runAfterRoutedBodies([routing] { *routing = true; });
        client->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.rb"), {});
        client->startListening();
        bench::waitUntil([&] { return routing->load(); });
        const std::weak_ptr<SolargraphClient> released = client;
        return DecodingClient{[client]() mutable { client.reset(); },
                              [server, released]() mutable {
                                  bench::waitUntil([&] { return released.expired(); });
                                  QThreadPool::globalInstance()->waitForDone();
                                  server.reset();
                              }};
    });
}
BENCHMARK(BM_ReleaseSocketClientWhileDecodingTheLargestFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return lorvane::bench::runWithApplication<lorvane::bench::TimingApplication>(argc, argv);
}
