#include "project/ProjectWindowStore.h"

#include "lsp/LSPResponse.h"
#include "lsp/SymbolInformation.h"
#include "platform/Log.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"

#include <algorithm>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ItemsSplitView");
    return instance;
}

// Whether the model holds projectID's items; logs what is dropped otherwise.
bool isOpenProject(const ModelData& model, const std::optional<std::string>& projectID, const std::string& what) {
    if (projectID && model.projectID() == projectID)
        return true;
    logger().notice("Dropping " + what + " of " + projectID.value_or("no project") + ": the open project is " +
                    model.projectID().value_or("none"));
    return false;
}

}  // namespace

bool startWholeProjectLoad(ModelData& model, LoadAllSymbolsAction& action, const std::string& projectID,
                           LoadAllSymbolsAction::Completion completion) {
    if (!action.start(projectID, std::move(completion)))
        return false;
    model.startRecordingChanges();
    // By the time the load is over its store, if any, has taken the recording
    // over; a load without a result leaves nothing to make the changes again on.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&action, &LoadAllSymbolsAction::stageChanged, &model,
                                   [&model, connection](LoadAllSymbolsAction::Stage stage) {
                                       if (stage != LoadAllSymbolsAction::Stage::idle)
                                           return;
                                       QObject::disconnect(*connection);
                                       model.stopRecordingChanges();
                                   });
    return true;
}

void storeLoadedSymbols(ModelData& model, const std::string& projectID, const ResponseWorkspaceSymbol& response,
                        std::optional<std::string>& selectedItemID, std::int64_t unreadableFilesCount) {
    if (!isOpenProject(model, projectID, "the loaded symbols"))
        return;
    ModelData::SymbolList sorted = response.result;
    std::erase(sorted, nullptr);
    sortSymbolsByNameThenPath(sorted);
    // Storing gives the items their identifier texts.
    model.setWorkspaceSymbols(std::move(sorted));
    model.setUnreadableFilesCount(unreadableFilesCount);
    dropSelectionOfGoneItem(model, selectedItemID);
}

void storeLoadedSymbolsInBackground(ModelData& model, const std::string& projectID,
                                    std::vector<std::shared_ptr<SymbolInformation>> symbols,
                                    std::int64_t unreadableFilesCount, std::function<void()> stored) {
    if (!isOpenProject(model, projectID, "the loaded symbols"))
        return;
    // The model keeps and calls the last step itself, so model is there then.
    model.setWorkspaceSymbolsInBackground(
        std::move(symbols), [](ModelData::SymbolList& list) { sortSymbolsByNameThenPath(list); },
        [&model, unreadableFilesCount, stored = std::move(stored)] {
            model.setUnreadableFilesCount(unreadableFilesCount);
            if (stored)
                stored();
        });
}

void dropSelectionOfGoneItem(const ModelData& model, std::optional<std::string>& selectedItemID) {
    if (selectedItemID && !model.symbolWithID(*selectedItemID))
        selectedItemID.reset();
}

void storeLoadedReferences(ModelData& model, const std::shared_ptr<SymbolInformation>& symbol,
                           CallDirection direction, LazilyLoadedSymbolReferences references) {
    if (!symbol || !isOpenProject(model, symbol->projectID, "the loaded calls of " + symbol->name))
        return;
    std::shared_ptr<SymbolInformation> item = symbol;
    if (!model.rowOf(*symbol)) {
        // A Reload stored new items while the list loaded, and the list was
        // matched with them: it is the calls of the new item of the same
        // identifier, which the user now sees in place of this one.
        item = model.firstSymbolWithID(symbol->id());
        if (!item || item->removed) {
            logger().notice(std::string("Dropping the loaded ") +
                            (direction == CallDirection::incoming ? "callers" : "callees") + " of " + symbol->id() +
                            ": a Reload replaced the item, and " +
                            (item ? "the new one was removed from its file" : "no new item has its identifier"));
            return;
        }
    }
    if (direction == CallDirection::incoming)
        model.setIncomingCallingSymbols(item, std::move(references));
    else
        model.setOutgoingCallingSymbols(item, std::move(references));
    model.notifySymbolChanged(item, ModelData::ItemTexts::unchanged);
}

}  // namespace lorvane
