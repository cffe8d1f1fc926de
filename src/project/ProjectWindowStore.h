#pragma once

#include "project/LoadAllSymbolsAction.h"
#include "project/LoadReferencesForSymbolAction.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class ModelData;
class ResponseWorkspaceSymbol;
class SymbolInformation;

// What the project window does with the loaders' results. Both drop, logged,
// a result for a project other than the model's (the user has turned to
// another project since the load started). Main thread only.

// Starts action's load of projectID with completion. Once the load has
// begun, model records the changes made to its items
// (ModelData::startRecordingChanges) until the load is over: the list the load
// reads may have been read before them, so the background store of that list
// (storeLoadedSymbolsInBackground, from completion) makes them again over it.
// Returns whether a load began.
bool startWholeProjectLoad(ModelData& model, LoadAllSymbolsAction& action, const std::string& projectID,
                           LoadAllSymbolsAction::Completion completion);

// Stores a whole-project load of the project projectID: clears the list
// selection (the selected item's identifier text) when the selected item is
// not among the new items, sorts the items with compareSymbolsByNameThenPath
// (items that compare equal keep the order of the load) and stores them with
// ModelData::setWorkspaceSymbols, and the count of the load's files that the
// server could not read (pass LoadAllSymbolsAction::unreadableFilesCount) with
// ModelData::setUnreadableFilesCount.
void storeLoadedSymbols(ModelData& model, const std::string& projectID, const ResponseWorkspaceSymbol& response,
                        std::optional<std::string>& selectedItemID, std::int64_t unreadableFilesCount = 0);

// The same store made on the background pool (ModelData::setWorkspaceSymbolsInBackground):
// the sort, the identifier texts and the indexes are built there, then put
// in place in one later turn of the main thread, which also stores the count
// and calls stored. The selection is checked then, by stored, with
// dropSelectionOfGoneItem. A store that the model drops (a later store,
// another project) does nothing and does not call stored.
void storeLoadedSymbolsInBackground(ModelData& model, const std::string& projectID,
                                    std::vector<std::shared_ptr<SymbolInformation>> symbols,
                                    std::int64_t unreadableFilesCount, std::function<void()> stored);

// Clears the list selection (an item's identifier text) when no item of the
// model has it.
void dropSelectionOfGoneItem(const ModelData& model, std::optional<std::string>& selectedItemID);

// Stores a reference load's result (a loaded list) as the item's calls list
// of direction, then sends the model's change notification. The item belongs
// to the project named by its projectID. When the model no longer holds the
// item (a Reload landed while the list loaded, and the list was matched with
// its items), the list goes to the model's item of the same identifier
// instead; without a live one it is dropped, logged.
void storeLoadedReferences(ModelData& model, const std::shared_ptr<SymbolInformation>& symbol,
                           CallDirection direction, LazilyLoadedSymbolReferences references);

}  // namespace lorvane
