#pragma once

#include "browser/ItemInspector.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvane {

class ProjectManager;
class ReferenceLoadingSelection;

// The project window's detail column: the inspector of the selected item,
// 250 to 400 wide, 300 at first. With an item selected it shows that
// identifier's loaders kept by the window's reference loading and offers its
// reload actions, and the parent link selects through selectItem; with
// nothing selected it shows two fresh idle loaders of its own and nothing
// can be written. The window sets the identifier after the load step has run
// for it. Main thread only.
class InspectorColumn : public QWidget {
    Q_OBJECT

public:
    // Selects the item of an identifier text (none: nothing). Identifiers
    // are bytes: a path in one need not be UTF-8.
    using SelectItem = std::function<void(const std::optional<std::string>& identifier)>;

    static constexpr int minimumColumnWidth = 250;
    static constexpr int idealColumnWidth = 300;
    static constexpr int maximumColumnWidth = 400;

    InspectorColumn(ReferenceLoadingSelection& loading, std::shared_ptr<ProjectManager> projectManager,
                    ItemInspector::OpenUrl openUrl, SelectItem selectItem, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    ItemInspector* inspector() const { return m_inspector; }
    const std::optional<std::string>& selectedItemIdentifier() const { return m_selection; }

    // Shows the item of the identifier; none: nothing selected.
    void setSelectedItemIdentifier(std::optional<std::string> identifier);

private:
    void rebuild();

    ReferenceLoadingSelection& m_loading;
    SelectItem m_selectItem;
    std::optional<std::string> m_selection;
    ItemInspector* m_inspector;
    // The fresh loaders shown with nothing selected.
    std::unique_ptr<LoadReferencesForSymbolAction> m_idleIncoming;
    std::unique_ptr<LoadReferencesForSymbolAction> m_idleOutgoing;
};

}  // namespace lorvane
