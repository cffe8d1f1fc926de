#pragma once

#include "project/LoadReferencesForSymbolAction.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

class LSPClient;
class ModelData;
class SymbolInformation;

// The project window's selected item and the loading of its callers and
// callees that every write of the selection starts. The window keeps one for
// as long as it shows the project; it owns the loaders it makes, one per
// direction and identifier ever selected, and never drops one.
//
// A selection is resolved through the model's identifier index (the first
// item in stored order). Each direction whose list is not loaded yet is
// loaded through the project's language-server client, incoming first; a
// list loaded already sends nothing, and neither does an item removed from
// its file (its range may be another item's now). What the loaders find is stored with
// storeLoadedReferences. An identifier that names no item still gets its two
// idle loaders (the inspector shows them); without a client nothing is sent
// and the lists stay unloaded for a later selection to try again. Both cases
// are logged. Once the registered project's language server connects again,
// no loader goes on saying that its last load could not ask for want of one.
// Main thread only; logs under "com.orrelin.lorvane.main.ItemsSplitView".
class ReferenceLoadingSelection : public QObject {
    Q_OBJECT

public:
    // The client that sends the requests, or null when none is connected.
    using ClientProvider = std::function<std::shared_ptr<LSPClient>()>;

    // Loads for the project registered under projectID, through its
    // language-server manager's client.
    ReferenceLoadingSelection(ModelData& model, std::string projectID, QObject* parent = nullptr);
    ~ReferenceLoadingSelection() override;

    // Replaces where the client comes from (tests and benchmarks stand in a
    // recording client).
    void setClientProvider(ClientProvider provider) { m_clientProvider = std::move(provider); }

    const std::string& projectID() const { return m_projectID; }
    ModelData& model() const { return m_model; }

    // The selected item's identifier; none when nothing is selected.
    const std::optional<std::string>& symbolListSelection() const { return m_symbolListSelection; }
    // Stores the identifier (an empty one counts as none), sends
    // symbolListSelectionChanged when it differs, then runs
    // loadReferencesForSelection with it, also when it was stored already.
    void setSymbolListSelection(std::optional<std::string> identifier);

    // Makes sure that both loaders of the identifier exist and that each of
    // its item's lists is loaded or loading. Nothing for none.
    void loadReferencesForSelection(const std::optional<std::string>& identifier);

    // Loads the item's list again, whatever it holds, through the loader kept
    // under the item's identifier as it reads now; nothing when there is no
    // such loader (the item has changed since it was selected). The old list
    // stays until the new one is stored.
    void reloadIncomingReferences(const std::shared_ptr<SymbolInformation>& symbol);
    void reloadOutgoingReferences(const std::shared_ptr<SymbolInformation>& symbol);

    // The loaders kept under an identifier; null when it was never selected.
    LoadReferencesForSymbolAction* incomingLoader(std::string_view identifier) const;
    LoadReferencesForSymbolAction* outgoingLoader(std::string_view identifier) const;
    // How many identifiers have loaders.
    std::size_t loaderCount() const { return m_symbolIncomingReferencesActions.size(); }

Q_SIGNALS:
    void symbolListSelectionChanged();
    // Loaders were made for an identifier.
    void loadersAdded(const std::string& identifier);

private:
    using LoaderMap = std::map<std::string, LoadReferencesForSymbolAction*, std::less<>>;

    // The loader under identifier in map, made when missing.
    LoadReferencesForSymbolAction* loaderFor(LoaderMap& map, CallDirection direction, const std::string& identifier);
    void reload(const std::shared_ptr<SymbolInformation>& symbol, CallDirection direction);
    void startLoad(const std::shared_ptr<SymbolInformation>& symbol, LoadReferencesForSymbolAction& loader);
    // The registered project's client, or null (logged).
    std::shared_ptr<LSPClient> registeredClient() const;
    // The client that sends the requests now, or null.
    std::shared_ptr<LSPClient> client() const { return m_clientProvider ? m_clientProvider() : registeredClient(); }
    // The language server connected or went: once a client is there, every
    // loader's note that its last load asked nothing for want of a server is
    // cleared, so that the inspector shows the lists as they are.
    void serverConnectionChanged();

    ModelData& m_model;
    std::string m_projectID;
    ClientProvider m_clientProvider;
    std::optional<std::string> m_symbolListSelection;
    LoaderMap m_symbolIncomingReferencesActions;
    LoaderMap m_symbolOutgoingReferencesActions;
};

}  // namespace lorvane
