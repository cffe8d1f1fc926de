#pragma once

#include "browser/ReferenceLoadingSelection.h"
#include "lsp/CallHierarchyItem.h"
#include "lsp/SymbolInformation.h"
#include "project/ModelData.h"
#include "project/support/RecordingClient.h"
#include "support/TestUtil.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lorvane::test {

inline const std::string kCallsProject = "file:///p/";
inline const std::string kCallsFile = "file:///p/src/shapes.ts";

// An item of the project kCallsProject spanning whole lines.
inline std::shared_ptr<SymbolInformation> projectItem(std::string name, SymbolKind kind, std::uint64_t line,
                                                      std::uint64_t endLine,
                                                      std::shared_ptr<SymbolInformation> parent = nullptr,
                                                      std::string uri = kCallsFile) {
    auto symbol = std::make_shared<SymbolInformation>(
        kCallsProject, SymbolInformation::Provenance::thisProject(), std::move(name), kind, std::nullopt,
        Location{std::move(uri), LSPRange{{line, 2}, {endLine, 1}}, std::nullopt}, std::nullopt);
    symbol->parent = std::move(parent);
    return symbol;
}

// The call-hierarchy item that a server gives for an item.
inline CallHierarchyItem hierarchyItemOf(const SymbolInformation& symbol) {
    return CallHierarchyItem{symbol.name, symbol.kind, std::nullopt, symbol.location.uri, symbol.location.range,
                             symbol.location.range, std::nullopt};
}

// The result of a calls request of direction: a call from or to each of the
// others.
inline nlohmann::json callsAnswer(CallDirection direction,
                                  const std::vector<std::shared_ptr<SymbolInformation>>& others) {
    auto calls = nlohmann::json::array();
    for (const auto& other : others) {
        const auto item = hierarchyItemOf(*other).encode();
        const auto ranges = nlohmann::json::array({other->location.range.encode()});
        calls.push_back(direction == CallDirection::incoming ? nlohmann::json{{"from", item}, {"fromRanges", ranges}}
                                                             : nlohmann::json{{"to", item}, {"fromRanges", ranges}});
    }
    return calls;
}

// A small project of a class with two methods and two functions in one
// file, the model naming it, and the reference loading of its window, whose
// requests a recording client keeps and whose answers the test gives.
struct Calls {
    Calls() {
        model.setProjectID(kCallsProject);
        model.setWorkspaceSymbols({widget, render, layout, step, measure});
        loading.setClientProvider([c = client] { return c; });
    }

    // The methods of the requests sent so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> methods;
        for (const auto& message : client->sent)
            if (message.contains("id"))
                methods.push_back(message.value("method", ""));
        return methods;
    }
    // The ids of the requests sent so far.
    std::vector<std::uint64_t> requestIDs() const {
        std::vector<std::uint64_t> ids;
        for (const auto& message : client->sent)
            if (message.contains("id"))
                ids.push_back(message["id"].get<std::uint64_t>());
        return ids;
    }
    // The line each prepare request asks at.
    std::vector<std::uint64_t> preparedLines() const {
        std::vector<std::uint64_t> lines;
        for (const auto& message : client->sent)
            if (message.value("method", "") == "textDocument/prepareCallHierarchy")
                lines.push_back(message["params"]["position"]["line"].get<std::uint64_t>());
        return lines;
    }

    void select(const std::shared_ptr<SymbolInformation>& symbol) { loading.setSymbolListSelection(symbol->id()); }

    // Answers a prepare request with the item of symbol.
    void answerPrepare(std::uint64_t id, const SymbolInformation& symbol) {
        client->answer(id, nlohmann::json::array({hierarchyItemOf(symbol).encode()}));
        drainEvents();
    }
    // Answers a calls request with calls from or to the others.
    void answerCalls(std::uint64_t id, CallDirection direction,
                     const std::vector<std::shared_ptr<SymbolInformation>>& others) {
        client->answer(id, callsAnswer(direction, others));
        drainEvents();
    }
    // Answers the two prepare requests of a first selection of symbol and the
    // calls requests that follow: callers, then callees.
    void answerFirstLoad(const std::shared_ptr<SymbolInformation>& symbol,
                         const std::vector<std::shared_ptr<SymbolInformation>>& callers,
                         const std::vector<std::shared_ptr<SymbolInformation>>& callees) {
        const auto ids = requestIDs();
        const std::uint64_t incoming = ids[ids.size() - 2];
        const std::uint64_t outgoing = ids[ids.size() - 1];
        answerPrepare(incoming, *symbol);
        answerCalls(client->lastRequestID(), CallDirection::incoming, callers);
        answerPrepare(outgoing, *symbol);
        answerCalls(client->lastRequestID(), CallDirection::outgoing, callees);
    }

    ModelData model;
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    ReferenceLoadingSelection loading{model, kCallsProject};
    std::shared_ptr<SymbolInformation> widget = projectItem("Widget", SymbolKind::Class, 0, 20);
    std::shared_ptr<SymbolInformation> render = projectItem("render", SymbolKind::Method, 2, 5, widget);
    std::shared_ptr<SymbolInformation> layout = projectItem("layout", SymbolKind::Method, 6, 9, widget);
    std::shared_ptr<SymbolInformation> step = projectItem("step", SymbolKind::Function, 22, 25);
    std::shared_ptr<SymbolInformation> measure = projectItem("measure", SymbolKind::Function, 26, 29);
};

}  // namespace lorvane::test
