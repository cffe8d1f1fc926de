// clangd standing in for sourcekit-lsp: started through the SourceKit launcher
// and talked to through the SourceKit client and the manager.

#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/LauncherSupport.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;
using lorvane::test::ManagerWatch;
using lorvane::test::waitUntil;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

template <class Response>
std::shared_ptr<const Response> await(std::shared_ptr<const LSPResponse>& slot) {
    EXPECT_TRUE(waitUntil([&] { return slot != nullptr; }, kPatience));
    return std::dynamic_pointer_cast<const Response>(slot);
}

// What an answer's body said, for a failure's message; the wait may have
// ended without one.
std::string rawBody(const std::shared_ptr<const LSPResponse>& answer) {
    return answer ? answer->rawBody.value_or("") : "no answer";
}

}  // namespace

TEST(ClangdAsSourceKit, InitializesAnswersSymbolsAndTakesItsCallHierarchyDataBack) {
    const auto clangd = launcher::findExecutableOnPath("clangd", launcher::processPath());
    ASSERT_TRUE(clangd) << "clangd is missing: run tools/setup";

    // The fixture in a folder of its own, with a compilation database that
    // names it by absolute path.
    test::TempDir dir;
    const std::filesystem::path project = dir / "project";
    std::filesystem::create_directories(project);
    std::filesystem::copy_file(test::fixturesDir() / "cpp-project" / "main.cpp", project / "main.cpp");
    test::writeFile(project / "compile_commands.json",
                    nlohmann::json::array({{{"directory", project.string()},
                                            {"file", (project / "main.cpp").string()},
                                            {"arguments", {"c++", "-std=c++17", "-c", "main.cpp"}}}})
                        .dump(2));

    LanguageServerManager manager(test::serverConfig(LanguageServer::sourceKitLSP, *clangd, {"--log=error"}),
                                  project.string());
    ManagerWatch watch(manager);
    manager.startServer();
    EXPECT_TRUE(manager.serverInitializing());  // inside startServer
    ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing() || !watch.errors.empty(); },
                          kPatience));
    ASSERT_TRUE(watch.errors.empty()) << watch.errors[0].message();
    EXPECT_EQ(watch.statuses,
              (std::vector<std::string>{"Not started", "Initializing\u2026", "Indexing\u2026", "Ready"}));
    EXPECT_EQ(manager.indexingProgressToken(), "fake_indexing_progress");
    EXPECT_EQ(watch.line(), "SourceKit-LSP 2023-02-08 \u2022 Ready");

    LSPClient& client = *manager.lspClient();
    const std::string uri = fileurl::fileUrlFromPath((project / "main.cpp").string());
    client.didOpen(uri);
    std::shared_ptr<const LSPResponse> answer;
    client.sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams(uri),
                       [&](auto response) { answer = response; });
    const auto symbols = await<ResponseDocumentSymbol>(answer);
    ASSERT_NE(symbols, nullptr);
    const auto items = flattenDocumentSymbols(symbols->result, uri);
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item->name);
    EXPECT_EQ(names, (std::vector<std::string>{"helper", "Greeter", "greet", "main"}));

    // The item's opaque data goes back as it came: clangd finds the callers
    // only through it.
    const auto helper = items.at(0);
    answer = nullptr;
    client.prepareCallHierarchy(*helper, [&](auto response) { answer = response; });
    const auto prepared = await<ResponsePrepareCallHierarchy>(answer);
    ASSERT_TRUE(prepared && prepared->result && prepared->result->size() == 1) << rawBody(answer);
    const CallHierarchyItem& item = prepared->result->front();
    EXPECT_EQ(item.name, "helper");
    ASSERT_TRUE(item.data);
    EXPECT_FALSE(item.data->isNull());

    answer = nullptr;
    client.incomingCalls(item, [&](auto response) { answer = response; });
    const auto incoming = await<ResponseCallHierarchyIncomingCalls>(answer);
    ASSERT_TRUE(incoming && incoming->result) << rawBody(answer);
    std::vector<std::string> callers;
    for (const auto& call : *incoming->result)
        callers.push_back(call.from.name);
    std::sort(callers.begin(), callers.end());
    EXPECT_EQ(callers, (std::vector<std::string>{"greet", "main"}));
}
