/*
 * Keeps the project window's selected item and starts loading its callers and callees.
 * setSymbolListSelection normalises and stores the identifier. loadReferencesForSelection then
 * resolves it in the model, makes the incoming and outgoing loaders on first use, and starts each
 * unloaded direction through startLoad. Results reach storeLoadedReferences only while the model
 * still exists. The two loader maps always gain a key together, which is why loaderCount reads the
 * incoming map alone. A signal from the project's language-server manager clears the loaders'
 * not-connected notes once a client is there.
 */
#include "browser/ReferenceLoadingSelection.h"

#include "lsp/LSPClient.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/SymbolInformation.h"
#include "platform/Log.h"
#include "platform/MainThreadAssert.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"
#include "project/SymbolTexts.h"

#include <QPointer>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ItemsSplitView");
    return instance;
}

// Used only in log messages.
const char* listName(CallDirection direction) {
    return direction == CallDirection::incoming ? "callers" : "callees";
}

}  // namespace

ReferenceLoadingSelection::ReferenceLoadingSelection(ModelData& model, std::string projectID, QObject* parent)
    : QObject(parent), m_model(model), m_projectID(std::move(projectID)) {
    // The window is made after the project was registered; the manager
    // stays for as long as the project is open.
    if (const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID); tools && tools->languageServerManager)
        connect(tools->languageServerManager.get(), &LanguageServerManager::lspClientChanged, this,
                &ReferenceLoadingSelection::serverConnectionChanged);
}

ReferenceLoadingSelection::~ReferenceLoadingSelection() = default;

void ReferenceLoadingSelection::setSymbolListSelection(std::optional<std::string> identifier) {
    LORVANE_ASSERT_MAIN_THREAD();
    // Normalised so that "" and none compare equal: selecting "" after none sends no change
    // signal.
    if (identifier && identifier->empty())
        identifier.reset();
    if (identifier != m_symbolListSelection) {
        m_symbolListSelection = std::move(identifier);
        Q_EMIT symbolListSelectionChanged();
    }
    // Runs even when the selection is unchanged, so selecting the same item again retries lists
    // that found no client.
    loadReferencesForSelection(m_symbolListSelection);
}

void ReferenceLoadingSelection::loadReferencesForSelection(const std::optional<std::string>& identifier) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (!identifier)
        return;
    const std::shared_ptr<SymbolInformation> symbol = m_model.firstSymbolWithID(*identifier);
    // The count before and after tells whether this call made loaders: the first selection of "f"
    // raises it from 0 to 1 and sends loadersAdded, a second leaves it at 1 and sends nothing.
    const std::size_t loadersBefore = loaderCount();
    // Made on every path so that both maps gain the identifier in the same call.
    LoadReferencesForSymbolAction* incoming =
        loaderFor(m_symbolIncomingReferencesActions, CallDirection::incoming, *identifier);
    if (!symbol) {
        // Still made for an unknown identifier so that it gets both idle loaders.
        loaderFor(m_symbolOutgoingReferencesActions, CallDirection::outgoing, *identifier);
        logger().error("Not loading the references of " + *identifier + ": the project has no such item");
    } else if (symbol->removed) {
        // Its range may belong to another item now: asking the server there
        // would show that item's calls under this one's name.
        loaderFor(m_symbolOutgoingReferencesActions, CallDirection::outgoing, *identifier);
        logger().info("Not loading the references of " + *identifier + ": it was removed from its file");
    } else {
        // A loaded list is not asked for again; reload is the way to refresh it.
        if (!symbol->incomingCallingSymbols.isLoaded())
            startLoad(symbol, *incoming);
        // Made only after the incoming load has started, so the incoming request goes out first.
        LoadReferencesForSymbolAction* outgoing =
            loaderFor(m_symbolOutgoingReferencesActions, CallDirection::outgoing, *identifier);
        if (!symbol->outgoingCallingSymbols.isLoaded())
            startLoad(symbol, *outgoing);
    }
    if (loaderCount() != loadersBefore)
        Q_EMIT loadersAdded(*identifier);
}

LoadReferencesForSymbolAction* ReferenceLoadingSelection::loaderFor(LoaderMap& map, CallDirection direction,
                                                                    const std::string& identifier) {
    // An existing loader is returned as it is; loaders are children of this object and never leave
    // the map, so the pointer lives as long as this object.
    if (const auto it = map.find(identifier); it != map.end())
        return it->second;
    LoadReferencesForSymbolAction* loader = nullptr;
    if (direction == CallDirection::incoming)
        loader = new LoadIncomingReferencesForSymbolAction(this);
    else
        loader = new LoadOutgoingReferencesForSymbolAction(this);
    // The key was just found missing, so this always inserts.
    map.emplace(identifier, loader);
    return loader;
}

LoadReferencesForSymbolAction* ReferenceLoadingSelection::incomingLoader(std::string_view identifier) const {
    // The std::less<> comparator lets a string_view be looked up without building a std::string.
    const auto it = m_symbolIncomingReferencesActions.find(identifier);
    return it == m_symbolIncomingReferencesActions.end() ? nullptr : it->second;
}

LoadReferencesForSymbolAction* ReferenceLoadingSelection::outgoingLoader(std::string_view identifier) const {
    const auto it = m_symbolOutgoingReferencesActions.find(identifier);
    return it == m_symbolOutgoingReferencesActions.end() ? nullptr : it->second;
}

void ReferenceLoadingSelection::reloadIncomingReferences(const std::shared_ptr<SymbolInformation>& symbol) {
    reload(symbol, CallDirection::incoming);
}

void ReferenceLoadingSelection::reloadOutgoingReferences(const std::shared_ptr<SymbolInformation>& symbol) {
    reload(symbol, CallDirection::outgoing);
}

void ReferenceLoadingSelection::reload(const std::shared_ptr<SymbolInformation>& symbol, CallDirection direction) {
    LORVANE_ASSERT_MAIN_THREAD();
    // A removed item's range may belong to another item, so it is never reloaded.
    if (!symbol || symbol->removed)
        return;
    // The identifier as the item reads now: after its declaration changed on
    // disk it names no loader, and the reload does nothing.
    const std::string identifier = symboltexts::identifierText(*symbol);
    LoadReferencesForSymbolAction* loader =
        direction == CallDirection::incoming ? incomingLoader(identifier) : outgoingLoader(identifier);
    if (!loader) {
        logger().info(std::string("Not reloading the ") + listName(direction) + " of " + identifier +
                      ": it has no loader");
        return;
    }
    // The old list stays until the loader's callback stores the new one.
    startLoad(symbol, *loader);
}

void ReferenceLoadingSelection::serverConnectionChanged() {
    LORVANE_ASSERT_MAIN_THREAD();
    // Nothing is done when the server goes away; notes are cleared only once a client exists
    // again.
    if (!client())
        return;
    for (const LoaderMap* map : {&m_symbolIncomingReferencesActions, &m_symbolOutgoingReferencesActions}) {
        for (const auto& [identifier, loader] : *map)
            loader->setServerNotConnected(false);
    }
}

std::shared_ptr<LSPClient> ReferenceLoadingSelection::registeredClient() const {
    const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID);
    // Logged as an error on each call, so every load attempt after the project is unregistered
    // leaves a line.
    if (!tools || !tools->languageServerManager) {
        logger().error("The project " + m_projectID + " is not registered");
        return nullptr;
    }
    return tools->languageServerManager->lspClient();
}

void ReferenceLoadingSelection::startLoad(const std::shared_ptr<SymbolInformation>& symbol,
                                          LoadReferencesForSymbolAction& loader) {
    const CallDirection direction = loader.direction();
    std::shared_ptr<LSPClient> client = this->client();
    if (!client) {
        logger().error(std::string("Not loading the ") + listName(direction) + " of " + symbol->name +
                       ": the language server is not connected");
        // The inspector says why its list stays as it was.
        loader.setServerNotConnected(true);
        return;
    }
    loader.start(*symbol, client, m_model,
                 [model = QPointer<ModelData>(&m_model), symbol, direction](LazilyLoadedSymbolReferences references) {
                     if (model)
                         storeLoadedReferences(*model, symbol, direction, std::move(references));
                 });
}

}  // namespace lorvane
