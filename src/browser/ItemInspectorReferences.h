#pragma once

#include "project/LoadReferencesForSymbolAction.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace lorvane {

class SymbolInformation;

// The references whose name, lower-cased, contains the filter text,
// lower-cased; in list order. The filter text is not trimmed.
std::vector<std::shared_ptr<SymbolInformation>> referencesMatchingFilter(
    const std::vector<std::shared_ptr<SymbolInformation>>& references, const QString& filter);

// The row of one reference: its kind's name as a caption and its name, then
// for a reference of the project a button that calls open with it while it
// is there (none when its location has no editor link), for one of the standard library
// "Stdlib", for one of a dependency the dependency's name. Project rows are
// aligned as projectRowAlignment says, the others on their first baseline.
QWidget* referenceRow(const std::shared_ptr<SymbolInformation>& reference, Qt::Alignment projectRowAlignment,
                      const std::function<void(const SymbolInformation& reference)>& open, QWidget* parent);

// One of the inspector's two lists of an item's references: its title with
// a reload button when there is a reload action, a "Filter by name" field,
// and what the loader is doing or what the list holds, with a note on the
// calls that the list left out. The filter text belongs to the section and
// stays while the shown item changes.
class ItemInspectorReferences : public QWidget {
    Q_OBJECT

public:
    using Reload = std::function<void(const std::shared_ptr<SymbolInformation>& symbol)>;
    using OpenReference = std::function<void(const SymbolInformation& reference)>;
    // Whether the project still holds an item.
    using IsHeld = std::function<bool(const SymbolInformation& item)>;

    CallDirection direction() const { return m_direction; }

    // Shows the item's list of this direction as the loader's stage allows;
    // reload, when set, is offered as the reload button. serverNotConnected:
    // the loader's last load asked nothing for want of a language server,
    // which the section says above what the list holds.
    void show(const std::shared_ptr<SymbolInformation>& symbol, LoadReferencesForSymbolAction::Stage stage,
              Reload reload, bool serverNotConnected = false);
    // Shows the item again with what was last given.
    void redraw();
    // Where the section learns that a Reload replaced the items of a list
    // (LazilyLoadedSymbolReferences::isOutOfDate): such a list is out of
    // date and shows no rows. Without it only items that are gone count.
    void setIsHeld(IsHeld isHeld) { m_isHeld = std::move(isHeld); }

    QLineEdit* filterField() const { return m_filter; }
    QToolButton* reloadButton() const { return m_reload; }
    // The text of the state area: empty when it lists references and has
    // no note on calls left out.
    QString stateText() const;
    // Whether the loading bar shows.
    bool isLoading() const;
    // The rows shown, in order.
    std::vector<QWidget*> rows() const;

protected:
    ItemInspectorReferences(CallDirection direction, OpenReference open, QWidget* parent);

private:
    void clearRows();

    CallDirection m_direction;
    OpenReference m_open;
    std::shared_ptr<SymbolInformation> m_symbol;
    LoadReferencesForSymbolAction::Stage m_stage = LoadReferencesForSymbolAction::Stage::idle;
    Reload m_reloadAction;
    bool m_serverNotConnected = false;
    IsHeld m_isHeld;
    QToolButton* m_reload;
    QLineEdit* m_filter;
    QWidget* m_loading;
    QLabel* m_loadingText;
    QProgressBar* m_loadingBar;
    QLabel* m_message;
    QWidget* m_rowsBox;
    QVBoxLayout* m_rows;
};

// The callers: "Incoming References".
class ItemInspectorIncomingReferences final : public ItemInspectorReferences {
    Q_OBJECT

public:
    explicit ItemInspectorIncomingReferences(OpenReference open, QWidget* parent = nullptr)
        : ItemInspectorReferences(CallDirection::incoming, std::move(open), parent) {}
};

// The callees: "Outgoing References".
class ItemInspectorOutgoingReferences final : public ItemInspectorReferences {
    Q_OBJECT

public:
    explicit ItemInspectorOutgoingReferences(OpenReference open, QWidget* parent = nullptr)
        : ItemInspectorReferences(CallDirection::outgoing, std::move(open), parent) {}
};

}  // namespace lorvane
