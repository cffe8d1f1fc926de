#pragma once

#include "lsp/CallHierarchyItem.h"
#include "lsp/LazilyLoadedSymbolReferences.h"
#include "project/ModelData.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class LSPClient;
class LSPResponse;
class ResponsePrepareCallHierarchy;
class SymbolInformation;

// Which of an item's two calls lists a load fills.
enum class CallDirection { incoming, outgoing };

// Loads the callers (incoming) or callees (outgoing) of one item: asks the
// server to prepare the call hierarchy at the item, then for the calls of the
// first item it returns, and turns each call's other item into the model item
// of the same file whose range encloses its name most tightly. The outgoing
// loader also keeps callees of the standard library, of frameworks and of
// packages, the incoming loader callers that are a whole file or module (the
// top level of a file), as new items that the model does not hold (the
// loaded list keeps them; it only names the model's items). Other items
// matching nothing are dropped; several calls from one item give it as
// often. A call whose file the server names as it names another file of the
// model could be either: it is left out and counted.
//
// The result goes to the load's completion; the object itself only publishes
// the stage, which the inspector shows. An error answer, an answer that does
// not decode, or none because the server ended, in either step, is logged,
// calls no completion (the item's list stays as it was, not loaded) and
// returns the stage to idle. Loads are not refused while one runs: each sets
// the stage as its answers arrive.
//
// The project window keeps one loader per direction and item. Main thread
// only. Logs under "com.orrelin.lorvane.main.<class name>".
class LoadReferencesForSymbolAction : public QObject {
    Q_OBJECT

public:
    enum class Stage { idle, preparingCallHierarchy, requestingReferences, reconcilingResponseToDatabase };
    Q_ENUM(Stage)

    // The loaded list: the model's items found, named but not kept, the new
    // items, which the list keeps, and how many calls were left out.
    using Completion = std::function<void(LazilyLoadedSymbolReferences references)>;

    ~LoadReferencesForSymbolAction() override;

    CallDirection direction() const { return m_direction; }
    Stage stage() const { return m_stage; }
    void setStage(Stage stage);

    // Whether the last load could not start because no language server was
    // connected: nothing was asked, and the item's list stays as it was. Set
    // before the stage returns to idle; the next start that asks clears it,
    // and so does the project window once a server is connected again.
    bool serverNotConnected() const { return m_serverNotConnected; }
    void setServerNotConnected(bool value);

    // Starts a load for symbol through client, matching against the items of
    // model when the calls arrive. The completion runs on the main thread,
    // after the loader is gone too.
    void start(const SymbolInformation& symbol, const std::shared_ptr<LSPClient>& client, ModelData& model,
               Completion completion);

Q_SIGNALS:
    void stageChanged(LoadReferencesForSymbolAction::Stage stage);
    void serverNotConnectedChanged(bool value);

protected:
    LoadReferencesForSymbolAction(CallDirection direction, QObject* parent);

private:
    struct Load;
    static void handlePrepareCallHierarchyResponse(const std::shared_ptr<Load>& load,
                                                   const ResponsePrepareCallHierarchy& response);
    // The other item of each call, in order, or none when the answer has no
    // result; the answer is incoming or outgoing calls.
    static void handleCallsResponse(const std::shared_ptr<Load>& load, const LSPResponse& response,
                                    std::optional<std::vector<const CallHierarchyItem*>> items);

    CallDirection m_direction;
    Stage m_stage = Stage::idle;
    bool m_serverNotConnected = false;
};

// The callers of one item.
class LoadIncomingReferencesForSymbolAction final : public LoadReferencesForSymbolAction {
public:
    explicit LoadIncomingReferencesForSymbolAction(QObject* parent = nullptr)
        : LoadReferencesForSymbolAction(CallDirection::incoming, parent) {}
};

// The callees of one item.
class LoadOutgoingReferencesForSymbolAction final : public LoadReferencesForSymbolAction {
public:
    explicit LoadOutgoingReferencesForSymbolAction(QObject* parent = nullptr)
        : LoadReferencesForSymbolAction(CallDirection::outgoing, parent) {}
};

// Where a call-hierarchy item lies among the items of the model.
struct CallHierarchyItemMatch {
    // The enclosing item; null when none encloses it or the file is unclear.
    std::shared_ptr<SymbolInformation> symbol;
    // The uri under which the model holds the item's file; the item's own
    // when the model holds it so, or holds nothing of the file.
    std::string fileURI;
    // The server's name of the file fits two files of the model.
    bool fileIsAmbiguous = false;
};

// The item of symbols, first in list order among the best, whose uri names
// item's file and whose range encloses item's selection range (its name; its
// range when the selection is empty) with the smallest gap: 100 per line
// between the starts (or the characters when on one line) plus the same
// between the ends. Live items come before removed ones: a removed item is
// the answer only when no live item encloses the range.
//
// The file is named by the same text, by the file URL we make of its path,
// or, for a file whose name is not UTF-8, by the form a server that holds
// paths as text gives it: the name's escapes kept as text and escaped again
// ("caf%25E9.ts" for "caf%E9.ts"). That form is also the right name of
// another file ("caf%E9.ts" as it is written): when the model holds both,
// the file is ambiguous and nothing matches.
CallHierarchyItemMatch matchCallHierarchyItem(const CallHierarchyItem& item, const ModelData::SymbolList& symbols);

// The enclosing item of the match; null when there is none.
std::shared_ptr<SymbolInformation> enclosingSymbol(const CallHierarchyItem& item, const ModelData::SymbolList& symbols);

}  // namespace lorvane
