// Feeds a server's standard output, cut into chunks of fuzzed sizes, through
// the pipe reader and routes every body. The bodies must not depend on how
// the bytes were cut, and routing a body may only settle its own request.
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/MessageRouting.h"

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

std::vector<std::string> extract(std::string_view input, const std::vector<std::size_t>& cuts) {
    std::vector<std::string> all;
    lorvane::LanguageServerResponseBuffer buffer([&](std::vector<std::string> bodies) {
        all.insert(all.end(), bodies.begin(), bodies.end());
    });
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < input.size(); ++i) {
        const std::size_t size = cuts.empty() ? input.size() : cuts[i % cuts.size()];
        buffer.append(input.substr(pos, size));
        pos += size;
        buffer.extractMessages();
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    (void)silenced;
    if (size < 1)
        return 0;
    // The first bytes choose the chunk sizes (1 to 64), the rest is the output.
    const std::size_t cutCount = std::min<std::size_t>(data[0] % 8, size - 1);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cutCount; ++i)
        cuts.push_back(std::size_t(data[1 + i] % 64) + 1);
    const std::string_view input(reinterpret_cast<const char*>(data) + 1 + cutCount, size - 1 - cutCount);

    const auto chunked = extract(input, cuts);
    const auto whole = extract(input, {});
    if (chunked != whole)
        std::abort();

    static const char* methods[] = {"initialize",
                                    "workspace/symbol",
                                    "textDocument/documentSymbol",
                                    "textDocument/prepareCallHierarchy",
                                    "callHierarchy/incomingCalls",
                                    "callHierarchy/outgoingCalls",
                                    "shutdown"};
    // Around each body, at most one request is forgotten: the one that the
    // body answers (an object without a method whose id is that request's).
    lorvane::PendingRequests pending;
    lorvane::MessageRouting routing;
    routing.acknowledgeWorkDoneProgressCreate = [](std::uint64_t) {};
    for (const auto& body : chunked) {
        for (std::uint64_t id = 0; id < 7; ++id)
            pending.set(id, lorvane::PendingRequest{id, methods[id], [](auto) {}});
        lorvane::routeMessageBody(body, pending, [](auto) {}, routing);
        std::vector<std::uint64_t> forgotten;
        for (std::uint64_t id = 0; id < 7; ++id)
            if (!pending.value(id))
                forgotten.push_back(id);
        if (forgotten.empty())
            continue;
        if (forgotten.size() > 1)
            std::abort();
        const auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (!parsed.is_object() || parsed.contains("method") || !parsed.contains("id") ||
            !parsed["id"].is_number() || parsed["id"] != nlohmann::json(forgotten[0]))
            std::abort();
    }
    return 0;
}
