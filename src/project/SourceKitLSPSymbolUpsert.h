#pragma once

#include "lsp/DocumentSymbol.h"

#include <memory>
#include <string>
#include <vector>

namespace lorvane {

class LSPClient;
class ModelData;
class SymbolInformation;

// Merges a file's fresh document symbols into the model without replacing
// the file's items wholesale: an item that still exists keeps its identity
// (the same object, its place in every collection of the model and its calls
// lists) and only takes the new location and container; an item that is gone
// stays in the model flagged removed; a symbol that matches nothing becomes
// a new item. Main thread only.
namespace SourceKitLSPSymbolUpsert {

struct Result {
    // New items that became model items, in order of addition.
    std::vector<std::shared_ptr<SymbolInformation>> added;
    // Model items matched by a new item, in order of matching; each once.
    std::vector<std::shared_ptr<SymbolInformation>> revived;
};

// Takes the model's items of the file (the rows whose decoded file path is
// the file URL's), flattens the document symbols into new items for fileURL,
// reconciles them, and announces it all as one batch of the model: the
// file's rows changed in place, the items added, and one changed(). While
// the model stores a list in the background, the merge is made again over
// the new items once they are stored.
Result upsert(ModelData& model, const std::vector<std::shared_ptr<DocumentSymbol>>& documentSymbols,
              const std::string& fileURL, const std::string& projectID);

// Flags every old item removed, then matches each new item in order, the
// first rule that finds an old item deciding; an old item is matched once at
// most:
//   1. the first old item not matched yet with the same qualified name (so
//      overloads, and declarations that share a name, take the old items of
//      that name one by one, in old order);
//   2. when no old item has its qualified name, the first old item not
//      matched yet of the same name and kind whose qualified name is no new
//      item's, and of whose distinct member names (old items whose container
//      is its name) at least half are among the new item's (when old items
//      of its qualified name were all matched already, the new item is one
//      more declaration of that name: it goes on to 3);
//   (an old item matched earlier goes by its new qualified name in both)
//   3. none: the new item joins the model (addSymbol) with the project's id.
// A matched old item is revived: no longer removed, with the new item's
// location and container (also when that has none), and nothing else of it
// changed. Last, "init(" methods (kind Method or Null) of a container that
// is still a struct or class among the new items are no longer removed,
// keeping their old location; they are not counted as revived.
// Changes items in place without notifying: the caller announces the change.
Result reconcile(ModelData& model, const std::vector<std::shared_ptr<SymbolInformation>>& newItems,
                 const std::vector<std::shared_ptr<SymbolInformation>>& oldItems, const std::string& projectID);

// Loads again the calls lists that had been loaded for the revived items,
// since the file's calls may have changed: for each direction, every revived
// item whose list was loaded and every item listed in it (each item once, by
// identifier text) is loaded through a fresh loader, after the revived
// items' own lists were reset to not loaded. The results are set through the
// model (symbolReferencesChanged) without its change notification. The
// loaders live as long as their requests.
void reloadReferences(const std::vector<std::shared_ptr<SymbolInformation>>& revived, ModelData& model,
                      const std::shared_ptr<LSPClient>& client);

}  // namespace SourceKitLSPSymbolUpsert

}  // namespace lorvane
