#include "project/LoadReferencesForSymbolAction.h"

#include "lsp/LSPClient.h"
#include "lsp/LSPResponse.h"
#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/MainThreadAssert.h"
#include "platform/Text.h"

#include <QPointer>

#include <cstdint>
#include <optional>

namespace lorvane {

namespace {

const Logger& logger(CallDirection direction) {
    static const Logger incoming("com.orrelin.lorvane.main", "LoadIncomingReferencesForSymbolAction");
    static const Logger outgoing("com.orrelin.lorvane.main", "LoadOutgoingReferencesForSymbolAction");
    return direction == CallDirection::incoming ? incoming : outgoing;
}

const char* callsMethod(CallDirection direction) {
    return direction == CallDirection::incoming ? "callHierarchy/incomingCalls" : "callHierarchy/outgoingCalls";
}

bool notAfter(const Position& a, const Position& b) {
    return a.line < b.line || (a.line == b.line && a.character <= b.character);
}

// The distance between two positions, the first not after the second.
std::uint64_t gap(const Position& from, const Position& to) {
    if (from.line != to.line)
        return 100 * (to.line - from.line);
    return to.character - from.character;
}

// The other item of each call of a calls answer, in order; none when the
// answer has no result.
template <class Response, class Call>
std::optional<std::vector<const CallHierarchyItem*>> otherItems(const Response& response,
                                                                CallHierarchyItem Call::*item) {
    if (!response.result)
        return std::nullopt;
    std::vector<const CallHierarchyItem*> items;
    for (const auto& call : *response.result)
        items.push_back(&(call.*item));
    return items;
}

// A callee that the outgoing loader keeps though the model has no item for it.
bool isOutsideTheProject(const CallHierarchyItem& item) {
    return (item.detail && item.detail->starts_with("Swift.")) || item.isFromDependency();
}

// A caller that the incoming loader keeps though no model item encloses it:
// a file or module as a whole, as typescript-language-server names the top
// level of a file that calls.
bool isWholeFileOrModule(const CallHierarchyItem& item) {
    return item.kind == SymbolKind::File || item.kind == SymbolKind::Module;
}

// A server that holds paths as Unicode text cannot hold a file name that is
// not UTF-8: typescript-language-server keeps the escapes of our URL of such
// a file as text ("caf%E9.ts") and escapes their percent signs when it names
// the file ("caf%25E9.ts"). The URL we make of the file whose name those
// escapes spell; none when the server's path is no such text.
std::optional<std::string> urlOfNameKeptEscaped(const std::string& serverPath) {
    if (serverPath.find('%') == std::string::npos || !text::isValidUtf8(serverPath))
        return std::nullopt;
    const std::optional<std::string> name = fileurl::percentDecodeBytes(serverPath);
    if (!name || text::isValidUtf8(*name))
        return std::nullopt;
    return fileurl::fileUrlFromPath(*name);
}

}  // namespace

// One load's state, carried by its handlers.
struct LoadReferencesForSymbolAction::Load {
    CallDirection direction;
    QPointer<LoadReferencesForSymbolAction> loader;
    std::weak_ptr<LSPClient> client;
    QPointer<ModelData> model;
    Completion completion;
    std::string symbolName;

    void setStage(Stage stage) const {
        if (loader)
            loader->setStage(stage);
    }
    // Logs a failed answer; the list stays unloaded.
    void fail(const std::string& what) const {
        logger(direction).error("Could not load the " +
                                std::string(direction == CallDirection::incoming ? "callers" : "callees") + " of " +
                                symbolName + ": " + what);
        setStage(Stage::idle);
    }
};

LoadReferencesForSymbolAction::LoadReferencesForSymbolAction(CallDirection direction, QObject* parent)
    : QObject(parent), m_direction(direction) {}

LoadReferencesForSymbolAction::~LoadReferencesForSymbolAction() = default;

void LoadReferencesForSymbolAction::setStage(Stage stage) {
    if (m_stage == stage)
        return;
    m_stage = stage;
    Q_EMIT stageChanged(stage);
}

void LoadReferencesForSymbolAction::setServerNotConnected(bool value) {
    if (m_serverNotConnected == value)
        return;
    m_serverNotConnected = value;
    Q_EMIT serverNotConnectedChanged(value);
}

void LoadReferencesForSymbolAction::start(const SymbolInformation& symbol, const std::shared_ptr<LSPClient>& client,
                                          ModelData& model, Completion completion) {
    LORVANE_ASSERT_MAIN_THREAD();
    auto load = std::make_shared<Load>(Load{m_direction, this, client, &model, std::move(completion), symbol.name});
    setServerNotConnected(!client);
    setStage(Stage::preparingCallHierarchy);
    if (!client) {
        load->fail("the language server is not connected");
        return;
    }
    client->prepareCallHierarchy(
        symbol, handlerFor<ResponsePrepareCallHierarchy>(
                    [load](const std::shared_ptr<const ResponsePrepareCallHierarchy>& response) {
                        handlePrepareCallHierarchyResponse(load, *response);
                    }));
}

void LoadReferencesForSymbolAction::handlePrepareCallHierarchyResponse(const std::shared_ptr<Load>& load,
                                                                       const ResponsePrepareCallHierarchy& response) {
    const ResponsePrepareCallHierarchy* prepared = &response;
    if (prepared->failed()) {
        load->fail("textDocument/prepareCallHierarchy: " + describeFailure(*prepared));
        return;
    }
    if (!prepared->result || prepared->result->empty()) {
        if (load->completion)
            load->completion(LazilyLoadedSymbolReferences::empty());
        load->setStage(Stage::idle);
        return;
    }
    const CallHierarchyItem& first = prepared->result->front();
    load->setStage(Stage::requestingReferences);
    const std::shared_ptr<LSPClient> client = load->client.lock();
    if (!client) {
        load->fail("the language server went away");
        return;
    }
    if (load->direction == CallDirection::incoming) {
        client->incomingCalls(first, handlerFor<ResponseCallHierarchyIncomingCalls>(
                                         [load](const std::shared_ptr<const ResponseCallHierarchyIncomingCalls>& answer) {
                                             handleCallsResponse(load, *answer,
                                                                 otherItems(*answer, &CallHierarchyIncomingCall::from));
                                         }));
    } else {
        client->outgoingCalls(first, handlerFor<ResponseCallHierarchyOutgoingCalls>(
                                         [load](const std::shared_ptr<const ResponseCallHierarchyOutgoingCalls>& answer) {
                                             handleCallsResponse(load, *answer,
                                                                 otherItems(*answer, &CallHierarchyOutgoingCall::to));
                                         }));
    }
}

void LoadReferencesForSymbolAction::handleCallsResponse(const std::shared_ptr<Load>& load, const LSPResponse& response,
                                                        std::optional<std::vector<const CallHierarchyItem*>> items) {
    if (response.failed()) {
        load->fail(std::string(callsMethod(load->direction)) + ": " + describeFailure(response));
        return;
    }
    if (!items) {
        if (load->completion)
            load->completion(LazilyLoadedSymbolReferences::empty());
        load->setStage(Stage::idle);
        return;
    }

    load->setStage(Stage::reconcilingResponseToDatabase);
    static const ModelData::SymbolList noSymbols;
    const ModelData::SymbolList& symbols = load->model ? load->model->workspaceSymbols() : noSymbols;
    LazilyLoadedSymbolReferences::Items references;
    // The new items: nothing but the list holds them.
    LazilyLoadedSymbolReferences::Items kept;
    std::size_t unmatchedCount = 0;
    std::string ambiguousFile;
    for (const CallHierarchyItem* item : *items) {
        CallHierarchyItemMatch match = matchCallHierarchyItem(*item, symbols);
        if (match.fileIsAmbiguous) {
            ++unmatchedCount;
            if (ambiguousFile.empty())
                ambiguousFile = item->uri;
        } else if (match.symbol) {
            references.push_back(std::move(match.symbol));
        } else if (load->direction == CallDirection::outgoing ? isOutsideTheProject(*item)
                                                              : isWholeFileOrModule(*item)) {
            CallHierarchyItem outside = *item;
            outside.uri = std::move(match.fileURI);
            references.push_back(SymbolInformation::fromCallHierarchyItem(std::nullopt, outside));
            kept.push_back(references.back());
        }
    }
    if (unmatchedCount > 0)
        logger(load->direction)
            .info("Left out " + std::to_string(unmatchedCount) + " of the " +
                  (load->direction == CallDirection::incoming ? "callers" : "callees") + " of " + load->symbolName +
                  ": the language server names their file as it names another file of the project (" +
                  ambiguousFile + ")");
    if (load->completion)
        load->completion(LazilyLoadedSymbolReferences::loaded(references, unmatchedCount, std::move(kept)));
    load->setStage(Stage::idle);
}

CallHierarchyItemMatch matchCallHierarchyItem(const CallHierarchyItem& item, const ModelData::SymbolList& symbols) {
    // The model's items carry file URLs of our own making, while a server
    // may escape other characters (typescript-language-server writes "(" as
    // "%28"): the item's file is also looked for under our form of its URL.
    const std::string serverPath = fileurl::decodedPath(item.uri);
    const std::string ourURL = fileurl::fileUrlFromPath(serverPath);
    const std::optional<std::string> keptEscapedURL = urlOfNameKeptEscaped(serverPath);
    // The item's name, which its range may precede by a documentation
    // comment that the model's items leave out; an empty selection (a whole
    // file's item names its first character) names nothing.
    const LSPRange& target = item.selectionRange.start == item.selectionRange.end ? item.range : item.selectionRange;
    // A removed item keeps the range it had, which a live item of the same
    // file may hold now (a renamed function): a removed item is the match only
    // where no live item encloses the target.
    CallHierarchyItemMatch match{nullptr, item.uri, false};
    bool namedFileHeld = false;
    bool keptEscapedFileHeld = false;
    std::uint64_t bestScore = 0;
    for (const auto& symbol : symbols) {
        if (!symbol)
            continue;
        if (symbol->location.uri == item.uri || symbol->location.uri == ourURL)
            namedFileHeld = true;
        else if (keptEscapedURL && symbol->location.uri == *keptEscapedURL)
            keptEscapedFileHeld = true;
        else
            continue;
        const LSPRange& range = symbol->location.range;
        if (!notAfter(range.start, target.start) || !notAfter(target.end, range.end))
            continue;
        const std::uint64_t score = gap(range.start, target.start) + gap(target.end, range.end);
        const std::shared_ptr<SymbolInformation>& best = match.symbol;
        const bool better = !best || (best->removed && !symbol->removed) ||
                            (best->removed == symbol->removed && score < bestScore);
        if (better) {
            match.symbol = symbol;
            bestScore = score;
        }
    }
    if (namedFileHeld && keptEscapedFileHeld)
        return CallHierarchyItemMatch{nullptr, item.uri, true};
    if (keptEscapedFileHeld)
        match.fileURI = *keptEscapedURL;
    return match;
}

std::shared_ptr<SymbolInformation> enclosingSymbol(const CallHierarchyItem& item,
                                                   const ModelData::SymbolList& symbols) {
    return matchCallHierarchyItem(item, symbols).symbol;
}

}  // namespace lorvane
