#include "project/SourceKitLSPSymbolUpsert.h"

#include "lsp/LSPClient.h"
#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"
#include "project/LoadReferencesForSymbolAction.h"
#include "project/ModelData.h"

#include <QPointer>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace lorvane::SourceKitLSPSymbolUpsert {

namespace {

using SymbolList = std::vector<std::shared_ptr<SymbolInformation>>;

bool isInitializerMethod(const SymbolInformation& symbol) {
    return symbol.name.starts_with("init(") && (symbol.kind == SymbolKind::Method || symbol.kind == SymbolKind::Null) &&
           symbol.containerName.has_value();
}

// The distinct names of the items whose container is named container.
std::set<std::string> memberNames(const SymbolList& items, const std::string& container) {
    std::set<std::string> names;
    for (const auto& item : items)
        if (item->containerName == container)
            names.insert(item->name);
    return names;
}

// Whether at least half of the candidate's members are among the new item's.
bool hasSimilarMembers(const std::set<std::string>& newMembers, const std::set<std::string>& candidateMembers) {
    if (candidateMembers.empty() || newMembers.empty())
        return false;
    std::size_t shared = 0;
    for (const auto& name : candidateMembers)
        shared += newMembers.count(name);
    return double(shared) / double(candidateMembers.size()) >= 0.5;
}

// The items of one calls list gathered for reloading: each once, by
// identifier text, in the order first met.
class ItemSet {
public:
    void insert(const std::shared_ptr<SymbolInformation>& item) {
        if (item && m_ids.insert(item->id()).second)
            m_items.push_back(item);
    }
    const SymbolList& items() const { return m_items; }

private:
    std::unordered_set<std::string> m_ids;
    SymbolList m_items;
};

// Takes what the revived item's list held into set and resets the list.
void gather(ItemSet& set, const std::shared_ptr<SymbolInformation>& item, CallDirection direction,
            ModelData& model) {
    const LazilyLoadedSymbolReferences& list =
        direction == CallDirection::incoming ? item->incomingCallingSymbols : item->outgoingCallingSymbols;
    if (!list.isLoaded())
        return;
    set.insert(item);
    for (const auto& listed : list.symbols())
        set.insert(listed);
    if (direction == CallDirection::incoming)
        model.setIncomingCallingSymbols(item, LazilyLoadedSymbolReferences::notYetLoaded());
    else
        model.setOutgoingCallingSymbols(item, LazilyLoadedSymbolReferences::notYetLoaded());
}

void reload(const std::shared_ptr<SymbolInformation>& item, CallDirection direction, ModelData& model,
            const std::shared_ptr<LSPClient>& client) {
    std::shared_ptr<LoadReferencesForSymbolAction> loader;
    if (direction == CallDirection::incoming)
        loader = std::make_shared<LoadIncomingReferencesForSymbolAction>();
    else
        loader = std::make_shared<LoadOutgoingReferencesForSymbolAction>();
    QPointer<ModelData> guardedModel(&model);
    // The completion keeps the loader: both go when the request is done with.
    auto store = [loader, item, direction, guardedModel](LazilyLoadedSymbolReferences list) {
        if (!guardedModel)
            return;
        if (direction == CallDirection::incoming)
            guardedModel->setIncomingCallingSymbols(item, std::move(list));
        else
            guardedModel->setOutgoingCallingSymbols(item, std::move(list));
    };
    loader->start(*item, client, model, std::move(store));
}

}  // namespace

Result upsert(ModelData& model, const std::vector<std::shared_ptr<DocumentSymbol>>& documentSymbols,
              const std::string& fileURL, const std::string& projectID) {
    // A whole list being stored was read before this answer: it gets the
    // file's symbols too.
    model.replayAfterBackgroundStore([documentSymbols, fileURL, projectID](ModelData& storedModel) {
        upsert(storedModel, documentSymbols, fileURL, projectID);
    });
    const ModelData::Rows rows = model.rowsInFile(fileurl::decodedPath(fileURL));
    const SymbolList oldItems = model.symbolsAt(rows);
    const SymbolList newItems = flattenDocumentSymbols(documentSymbols, fileURL);
    // One announcement for the file: its items changed in place, then the
    // items it added.
    ModelData::Batch batch(model);
    Result result = reconcile(model, newItems, oldItems, projectID);
    // After the in-place changes: the model makes the texts it kept of them again.
    model.notifySymbolsChanged(rows, ModelData::ItemTexts::changed);
    return result;
}

Result reconcile(ModelData& model, const SymbolList& newItems, const SymbolList& oldItems,
                 const std::string& projectID) {
    std::map<std::string, SymbolList> initializersByContainer;
    for (const auto& old : oldItems) {
        old->removed = true;
        if (isInitializerMethod(*old))
            initializersByContainer[*old->containerName].push_back(old);
    }

    std::vector<std::string> oldQualifiedNames;
    oldQualifiedNames.reserve(oldItems.size());
    for (const auto& old : oldItems)
        oldQualifiedNames.push_back(old->qualifiedName());
    std::unordered_set<std::string> newQualifiedNames;
    for (const auto& item : newItems)
        newQualifiedNames.insert(item->qualifiedName());

    // An old item is taken by one new item at most: overloads and the
    // declarations that share a name (an interface and a const) each keep an
    // item of their own.
    std::vector<bool> taken(oldItems.size(), false);
    Result result;
    constexpr std::size_t none = std::size_t(-1);
    for (const auto& item : newItems) {
        std::size_t match = none;
        // Whether old items of this qualified name were all taken already: a
        // further declaration of it (one more overload) is a new item then.
        bool nameAllTaken = false;
        const std::string qualifiedName = item->qualifiedName();
        for (std::size_t index = 0; index < oldItems.size() && match == none; ++index) {
            if (oldQualifiedNames[index] != qualifiedName)
                continue;
            if (taken[index])
                nameAllTaken = true;
            else
                match = index;
        }

        if (match == none && !nameAllTaken) {
            // Moved elsewhere in the file: same name and kind, similar members.
            std::optional<std::set<std::string>> members;
            for (std::size_t index = 0; index < oldItems.size() && match == none; ++index) {
                const auto& candidate = oldItems[index];
                if (taken[index] || candidate->name != item->name || candidate->kind != item->kind ||
                    newQualifiedNames.contains(oldQualifiedNames[index]))
                    continue;
                if (!members)
                    members = memberNames(newItems, item->name);
                if (hasSimilarMembers(*members, memberNames(oldItems, candidate->name)))
                    match = index;
            }
        }

        if (match == none) {
            item->projectID = projectID;
            model.addSymbol(item);
            result.added.push_back(item);
            continue;
        }
        taken[match] = true;
        const auto& revived = oldItems[match];
        revived->removed = false;
        revived->location = item->location;
        revived->containerName = item->containerName;
        // With its new container it goes by its new qualified name.
        oldQualifiedNames[match] = revived->qualifiedName();
        result.revived.push_back(revived);
    }

    for (const auto& entry : initializersByContainer) {
        const std::string& container = entry.first;
        const bool containerRemains = std::any_of(newItems.begin(), newItems.end(), [&](const auto& item) {
            return item->name == container && (item->kind == SymbolKind::Struct || item->kind == SymbolKind::Class);
        });
        if (containerRemains)
            for (const auto& initializer : entry.second)
                initializer->removed = false;
    }
    return result;
}

void reloadReferences(const SymbolList& revived, ModelData& model, const std::shared_ptr<LSPClient>& client) {
    ItemSet incoming;
    ItemSet outgoing;
    for (const auto& item : revived) {
        if (!item)
            continue;
        gather(incoming, item, CallDirection::incoming, model);
        gather(outgoing, item, CallDirection::outgoing, model);
    }
    for (const auto& item : incoming.items())
        reload(item, CallDirection::incoming, model, client);
    for (const auto& item : outgoing.items())
        reload(item, CallDirection::outgoing, model, client);
}

}  // namespace lorvane::SourceKitLSPSymbolUpsert
