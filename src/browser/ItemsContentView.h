#pragma once

#include "browser/DynamicWorkspaceSymbolsList.h"
#include "browser/ItemRows.h"
#include "browser/ItemScope.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextEdit;
class QToolButton;

namespace lorvane {

class CustomItemType;
class ElidedLabel;
class ItemScopeBarView;
class ModelData;

// The quick look's text: the source lines, each longer than 1000 characters
// (as the user sees them) cut there and marked "… (truncated)", as the
// inspector's source box cuts its text; a minified file of one long line
// stays quick to lay out.
QString quickLookSourceText(std::string_view sourceText);

// The item list of the project window's content column: the scope bar, the
// item table of every item, of one built-in kind or of one user-defined
// type (with a column per field match), narrowed by the scope and the name
// filter, and the language server's status line. The quick look shows the
// selected item's source. The scope and the selection belong to the window
// and are reached through bindings.
class ItemsContentView : public QWidget {
    Q_OBJECT

public:
    struct Bindings {
        std::function<ItemScope()> itemScope;
        std::function<void(ItemScope)> setItemScope;
        DynamicWorkspaceSymbolsList::SelectionBinding selection;
    };

    ItemsContentView(ModelData& model, std::string projectID, Bindings bindings,
                     std::function<void(const QUrl&)> openUrl, bool showKindColumn, QWidget* parent = nullptr);
    ~ItemsContentView() override;

    // Shows an item set: a new list shows no rows until it is configured;
    // configured again, it keeps its filter text.
    void configure(std::optional<ModelData::SymbolPredicate> predicate, std::shared_ptr<CustomItemType> customItemType);
    // Shows another item set as a new list would: the filter empty, the
    // quick look closed and the rows scrolled to the top.
    void configureAfresh(std::optional<ModelData::SymbolPredicate> predicate,
                         std::shared_ptr<CustomItemType> customItemType);
    const ItemListSource& source() const { return m_source; }

    // Computes the rows anew (after a change of the scope or the type).
    void refresh();
    // Shows the model's scopes with the window's selected one.
    void refreshScopes();
    // Follows a change of the window's selection (the quick-look button).
    void selectionChanged();

    // "Items", or the user-defined type's name verbatim.
    QString navigationTitle() const;
    QString searchTerm() const;
    void setSearchTerm(const QString& term);

    // Opens the quick look of the selected item; nothing without one.
    void showQuickLook();
    // The open quick look, or nullptr.
    QFrame* quickLook() const { return m_quickLook; }
    QString quickLookText() const;

    DynamicWorkspaceSymbolsList* table() const { return m_table; }
    ItemScopeBarView* scopeBar() const { return m_scopeBar; }
    QLineEdit* filterField() const { return m_filter; }
    QToolButton* quickLookButton() const { return m_quickLookButton; }
    QLabel* titleLabel() const;
    QLabel* statusLabel() const;
    // The language server's error, whole, above the status line (which cuts
    // it): selectable plain text wrapped to the pane's width, long parts of
    // paths too, that scrolls past four lines; hidden while there is none.
    QTextEdit* serverErrorView() const { return m_serverError; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshStatus();
    // Sizes the server error's area to its wrapped text, up to a few lines.
    void fitServerError();
    // Tab goes through the column's controls in their order on screen.
    void orderTabStops();
    void refreshTitle();
    void refreshColumns();
    void watchCustomItemType();

    ModelData& m_model;
    std::string m_projectID;
    Bindings m_bindings;
    ItemListSource m_source;
    FieldMatchValues m_fieldMatchValues;
    std::vector<QMetaObject::Connection> m_typeConnections;

    ElidedLabel* m_title;
    QLineEdit* m_filter;
    QToolButton* m_quickLookButton;
    ItemScopeBarView* m_scopeBar;
    DynamicWorkspaceSymbolsList* m_table;
    ElidedLabel* m_status;
    QTextEdit* m_serverError;
    QPointer<QFrame> m_quickLook;
    QPlainTextEdit* m_quickLookText = nullptr;
    // Set while configureAfresh() clears the filter: the rows are computed
    // once, for the new set.
    bool m_holdRefresh = false;
};

}  // namespace lorvane
