/*
 * Wraps an ItemInspector in a width-bounded column and feeds it its inputs. Each selection change,
 * and each loadersAdded for the shown identifier, rebuilds an Inputs value from the shared
 * ReferenceLoadingSelection and hands it to the inspector, which replaces its previous inputs and
 * redraws. The loading object is held by reference and must outlive the column.
 */
#include "browser/InspectorColumn.h"

#include "browser/ReferenceLoadingSelection.h"
#include "lsp/SymbolInformation.h"
#include "project/ModelData.h"

#include <QVBoxLayout>

namespace lorvane {

InspectorColumn::InspectorColumn(ReferenceLoadingSelection& loading, std::shared_ptr<ProjectManager> projectManager,
                                 ItemInspector::OpenUrl openUrl, SelectItem selectItem, QWidget* parent)
    : QWidget(parent), m_loading(loading), m_selectItem(std::move(selectItem)) {
    setMinimumWidth(minimumColumnWidth);
    setMaximumWidth(maximumColumnWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_inspector = new ItemInspector(loading.model(), std::move(projectManager), std::move(openUrl), this);
    layout->addWidget(m_inspector);
    // Loaders made for the shown identifier after it was set.
    connect(&m_loading, &ReferenceLoadingSelection::loadersAdded, this, [this](const std::string& identifier) {
        // Loaders made for any other identifier are ignored.
        if (m_selection == identifier)
            rebuild();
    });
    // With no selection yet, this first rebuild shows the idle state.
    rebuild();
}

QSize InspectorColumn::sizeHint() const { return {idealColumnWidth, QWidget::sizeHint().height()}; }

void InspectorColumn::setSelectedItemIdentifier(std::optional<std::string> identifier) {
    m_selection = std::move(identifier);
    rebuild();
}

void InspectorColumn::rebuild() {
    ItemInspector::Inputs inputs;
    if (m_selection) {
        inputs.selectedSymbolID = m_selection;
        // Parent clicks go through m_selectItem, so the window decides the selection; without one,
        // they do nothing.
        inputs.setSelectedSymbolID = [this](const std::optional<std::string>& identifier) {
            if (m_selectItem)
                m_selectItem(identifier);
        };
    }
    // Both loaders must exist; having only one is treated like having none.
    LoadReferencesForSymbolAction* incoming = m_selection ? m_loading.incomingLoader(*m_selection) : nullptr;
    LoadReferencesForSymbolAction* outgoing = m_selection ? m_loading.outgoingLoader(*m_selection) : nullptr;
    if (incoming && outgoing) {
        inputs.loadIncomingReferencesForSymbolAction = incoming;
        inputs.loadOutgoingReferencesForSymbolAction = outgoing;
        // The reload lambdas capture the loading object, not the column, and forward the symbol to
        // it.
        inputs.reloadIncomingReferences = [loading = &m_loading](const std::shared_ptr<SymbolInformation>& symbol) {
            loading->reloadIncomingReferences(symbol);
        };
        inputs.reloadOutgoingReferences = [loading = &m_loading](const std::shared_ptr<SymbolInformation>& symbol) {
            loading->reloadOutgoingReferences(symbol);
        };
    } else {
        // Nothing selected, or an identifier whose load step has not run yet
        // (loadersAdded brings its loaders): fresh idle loaders, no reloads.
        m_idleIncoming = std::make_unique<LoadIncomingReferencesForSymbolAction>();
        // Each rebuild makes a new idle pair, so no stage carries over from an earlier selection.
        m_idleOutgoing = std::make_unique<LoadOutgoingReferencesForSymbolAction>();
        inputs.loadIncomingReferencesForSymbolAction = m_idleIncoming.get();
        inputs.loadOutgoingReferencesForSymbolAction = m_idleOutgoing.get();
    }
    // The inspector reconnects to the loaders it is given and redraws.
    m_inspector->setInputs(std::move(inputs));
}

}  // namespace lorvane
