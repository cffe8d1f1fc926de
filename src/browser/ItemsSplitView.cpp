/*
 * Builds the project window's three columns in a splitter: a sidebar of views (all items, the
 * user's item types, the built-in kinds and, for some servers, project settings), a stacked
 * content column with one page per group of views, and the inspector column. The sidebar's
 * QStandardItemModel rows carry their view in custom roles; a navigation selection picks a group,
 * and updateContent() configures that group's lazily built ItemsContentView. The window keeps the
 * item scope and the selected item identifier, and every list reads and writes them through
 * bindings. Reload checks the project folder, may restart the language server and runs a
 * whole-project load, queued until initial indexing; the loaded symbols are stored in the
 * background while the tables show a load state. The model's flags raise the server-error and
 * compilation-database alerts, one at a time.
 */
#include "browser/ItemsSplitView.h"

#include "browser/EditorLink.h"
#include "browser/Icons.h"
#include "browser/InspectorColumn.h"
#include "browser/ItemsContentView.h"
#include "browser/ProgressCircle.h"
#include "browser/ReferenceLoadingSelection.h"
#include "lsp/LSPResponse.h"
#include "lsp/LanguageServerManager.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "project/CustomItemType.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/LoadReferencesForSymbolAction.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace lorvane {

namespace {

// A function-local static, built on first use and shared by every window.
const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ItemsSplitView");
    return instance;
}

// The sidebar rows' data.
enum SidebarRole {
    // Roles start above Qt::UserRole, so they do not overlap Qt's own data roles.
    SelectionCaseRole = Qt::UserRole + 1,  // a NavigationSelection::Case, or none for a header
    PayloadRole,                           // the type's id or the kind's raw value
    BadgeRole,                             // the count, 0 for none
    HeaderRole,                            // true on a section header
};

using Case = ItemsSplitView::NavigationSelection::Case;

// The values match the content stack's indices: the placeholder at 0, then one page per group in
// this order, so group g is stack index g and m_groupPages[g - 1].
enum Group { placeholderGroup, allItemsGroup, builtInGroup, customGroup, settingsGroup };

// No selection shows the placeholder, and so does a case outside the enumeration.
int groupOf(const std::optional<ItemsSplitView::NavigationSelection>& selection) {
    if (!selection)
        return placeholderGroup;
    switch (selection->selectionCase) {
    case Case::allItems: return allItemsGroup;
    case Case::builtInItemType: return builtInGroup;
    case Case::customItemType: return customGroup;
    case Case::projectSettings: return settingsGroup;
    }
    return placeholderGroup;
}

QLabel* titleLabel(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setObjectName(QStringLiteral("navigationTitle"));
    label->setTextFormat(Qt::PlainText);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// Draws the sidebar's rows with their count badge; a count of 0 shows none.
// Section headers are drawn small and in the secondary colour.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Header rows are bold, at 85% of the size, in the placeholder colour.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(HeaderRole).toBool()) {
            option->font.setBold(true);
            option->font.setPointSizeF(option->font.pointSizeF() * 0.85);
            option->palette.setColor(QPalette::Text, option->palette.color(QPalette::PlaceholderText));
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Rows are at least 24 pixels high, so the 16-pixel badge fits with room above and below
        // it.
        size.setHeight(std::max(size.height(), 24));
        return size;
    }

    // The badge is the count's text advance plus 12 pixels wide, 16 high and 6 pixels from the
    // right edge, and the row's own text ends 4 pixels before it. For "128" with an advance of 20
    // in a row ending at x 200, the badge spans 162 to 193 and the text ends at 158.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int count = index.data(BadgeRole).toInt();
        QStyleOptionViewItem opt = option;
        QRect badge;
        if (count > 0) {
            QFont font = option.font;
            font.setPointSizeF(font.pointSizeF() * 0.85);
            const QString text = QString::number(count);
            const int width = QFontMetrics(font).horizontalAdvance(text) + 12;
            badge = QRect(option.rect.right() - width - 6, option.rect.center().y() - 8, width, 16);
            opt.rect.setRight(badge.left() - 4);
        }
        QStyledItemDelegate::paint(painter, opt, index);
        // Rows without a count keep the default painting and the full width.
        if (count <= 0)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = option.palette.color(QPalette::WindowText);
        // A 10% tint of the window text colour; a corner radius of 8, half the badge's height,
        // rounds its ends fully.
        fill.setAlphaF(0.1f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(badge, 8, 8);
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(badge, Qt::AlignCenter, QString::number(count));
        painter->restore();
    }
};

// The sidebar list. A row that is no view (a section header, "None Yet…")
// takes the keyboard's place and a click, and collapses or expands its
// section, but never the selection: the view on show stays.
class SidebarView : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override {
        // Rows without ItemIsSelectable (headers and "None Yet…") leave the selection as it is,
        // while still getting the current index and the click.
        if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
            return QItemSelectionModel::NoUpdate;
        return QTreeView::selectionCommand(index, event);
    }
};

// "No view selected.": it asks for a wide column, but never widens the
// window to get one.
class PlaceholderLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        const QSize hint = QLabel::sizeHint();
        // Only the width hint is raised, to at least placeholderWidth; the height stays the
        // label's own.
        return {std::max(hint.width(), ItemsSplitView::placeholderWidth), hint.height()};
    }
};

QStandardItem* headerItem(const QString& text) {
    // A header is enabled but not selectable and has no SelectionCaseRole, so selectionOf() gives
    // nullopt for it.
    auto* item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(true, HeaderRole);
    return item;
}

// The case is always stored; a user-defined type adds its id as text and a built-in kind adds its
// raw value, while all items and project settings need nothing more.
QStandardItem* linkItem(const QString& text, const ItemsSplitView::NavigationSelection& value) {
    auto* item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(int(value.selectionCase), SelectionCaseRole);
    if (value.selectionCase == Case::customItemType) {
        item->setData(text::toQString(value.customItemTypeID), PayloadRole);
        // A user's name may be longer than the sidebar is wide.
        item->setToolTip(text);
    }
    else if (value.selectionCase == Case::builtInItemType)
        item->setData(rawValue(value.kind), PayloadRole);
    return item;
}

// The reverse of linkItem(): an invalid index or a row without a case gives nullopt, and so does a
// built-in raw value that no longer names a kind.
std::optional<ItemsSplitView::NavigationSelection> selectionOf(const QModelIndex& index) {
    const QVariant selectionCase = index.data(SelectionCaseRole);
    if (!index.isValid() || !selectionCase.isValid())
        return std::nullopt;
    switch (Case(selectionCase.toInt())) {
    case Case::allItems: return ItemsSplitView::NavigationSelection::allItems();
    case Case::customItemType:
        return ItemsSplitView::NavigationSelection::customItemType(text::fromQString(index.data(PayloadRole).toString()));
    case Case::builtInItemType:
        if (const auto kind = symbolKindFromRawValue(index.data(PayloadRole).toInt()))
            return ItemsSplitView::NavigationSelection::builtInItemType(*kind);
        return std::nullopt;
    case Case::projectSettings: return ItemsSplitView::NavigationSelection::projectSettings();
    }
    return std::nullopt;
}

// The box's texts carry paths and messages from outside: never read as markup
// (its informative text does not follow the box's own text format).
void showLabelsAsPlainText(QMessageBox& box) {
    // Applies only to the labels that exist at the time of the call, so it must be called again
    // after setInformativeText, which can add a label.
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

}  // namespace

// buildSidebar() runs first because the splitter adds the sidebar's column, m_sidebar's parent, as
// its first part.
ItemsSplitView::ItemsSplitView(std::string openProjectID, ModelData& modelData,
                               LoadAllSymbolsAction& loadAllSymbolsAction, Actions actions, QWidget* parent)
    : QWidget(parent),
      m_openProjectID(std::move(openProjectID)),
      m_modelData(modelData),
      m_loadAllSymbolsAction(loadAllSymbolsAction),
      m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("itemsSplitView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(true);
    layout->addWidget(m_splitter);

    buildSidebar();

    m_contentStack = new QStackedWidget(m_splitter);
    m_contentStack->setObjectName(QStringLiteral("contentColumn"));
    m_placeholder = new PlaceholderLabel(QStringLiteral("No view selected."), m_contentStack);
    m_placeholder->setObjectName(QStringLiteral("contentMessage"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    QFont title2 = m_placeholder->font();
    title2.setPointSizeF(title2.pointSizeF() * 1.6);
    m_placeholder->setFont(title2);
    m_placeholder->setForegroundRole(QPalette::PlaceholderText);
    m_contentStack->addWidget(m_placeholder);
    // The pages are added in group order right after the placeholder, keeping stack index equal to
    // group.
    for (QWidget*& page : m_groupPages) {
        page = new QWidget(m_contentStack);
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->setSpacing(0);
        m_contentStack->addWidget(page);
    }
    // The custom group's page holds the message for a selected type id that no longer exists;
    // updateContent() shows and hides it.
    m_missingType = new QLabel(m_groupPages[customGroup - 1]);
    m_missingType->setObjectName(QStringLiteral("contentMessage"));
    m_missingType->setTextFormat(Qt::PlainText);
    m_missingType->setAlignment(Qt::AlignCenter);
    m_missingType->hide();
    m_groupPages[customGroup - 1]->layout()->addWidget(m_missingType);

    m_detailHolder = new QWidget(m_splitter);
    m_detailHolder->setObjectName(QStringLiteral("detailColumn"));
    auto* detailLayout = new QVBoxLayout(m_detailHolder);
    detailLayout->setContentsMargins(0, 0, 0, 0);

    m_splitter->addWidget(m_sidebar->parentWidget());
    m_splitter->addWidget(m_contentStack);
    m_splitter->addWidget(m_detailHolder);
    // Only the content column grows with the window; the sidebar and the inspector keep their
    // widths.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    m_splitter->setSizes({sidebarIdealWidth, 900, InspectorColumn::idealColumnWidth});

    // The inspector of the selected item; its parent link selects through
    // the window, as the table does.
    m_referenceLoading = new ReferenceLoadingSelection(m_modelData, m_openProjectID, this);
    // A project without registered tools gives the inspector a null project manager.
    const ProjectTools* tools = ProjectRegistry::shared().find(m_openProjectID);
    m_inspectorColumn = new InspectorColumn(*m_referenceLoading, tools ? tools->projectManager : nullptr,
                                            [this](const QUrl& link) { openEditorLink(link); },
                                            [this](const std::optional<std::string>& identifier) {
                                                // The inspector's parent link goes through
                                                // selectItem(), which may switch to "All items" to
                                                // show an item the current list does not hold.
                                                selectItem(identifier);
                                            });
    setDetailColumn(m_inspectorColumn);

    // Any model change can change the sidebar's counts.
    connect(&m_modelData, &ModelData::changed, this, &ItemsSplitView::refreshCounts);
    // A store the model dropped (another store, the project left) is over too.
    connect(&m_modelData, &ModelData::symbolsReset, this, &ItemsSplitView::refreshLoadState);
    // A raised or lowered flag can open or close an alert.
    connect(&m_modelData, &ModelData::flagsChanged, this, &ItemsSplitView::showAlerts);
    // The toolbar swaps the reload button and the progress circle as the load's stage and progress
    // change.
    connect(&m_loadAllSymbolsAction, &LoadAllSymbolsAction::stageChanged, this, &ItemsSplitView::updateToolbar);
    connect(&m_loadAllSymbolsAction, &LoadAllSymbolsAction::progressChanged, this, &ItemsSplitView::updateToolbar);
    connect(&m_loadAllSymbolsAction, &LoadAllSymbolsAction::queuedStartsChanged, this,
            &ItemsSplitView::refreshLoadState);
    // Connected only if the manager exists when the window is built.
    if (LanguageServerManager* manager = languageServerManager())
        connect(manager, &LanguageServerManager::changed, this, &ItemsSplitView::refreshLoadState);
    connect(&m_loadAllSymbolsAction, &LoadAllSymbolsAction::loadLostItsServer, this, [this](const QString& projectID) {
        // The signal names the project whose load lost its server; only this window's project
        // counts.
        if (projectID.toStdString() != m_openProjectID)
            return;
        // A first load has no list of its own to keep: nothing to say then.
        m_reloadCutShort = !m_modelData.workspaceSymbols().empty();
        // An open server-error alert gets the new text, and its labels are set to plain text again
        // because the informative label may be new.
        if (m_serverErrorAlert) {
            m_serverErrorAlert->setInformativeText(serverErrorText());
            showLabelsAsPlainText(*m_serverErrorAlert);
        }
    });
    if (ProjectManager* manager = projectManager()) {
        // Adding, removing or renaming types rebuilds the type rows and the content, so a shown
        // type that was deleted turns into the missing-type message.
        connect(manager, &ProjectManager::customItemTypesChanged, this, [this] {
            refreshItemTypeRows();
            updateContent();
        });
        // A config change rebuilds the whole sidebar, since the server type decides whether the
        // settings row exists.
        connect(manager, &ProjectManager::configChanged, this, &ItemsSplitView::rebuildSidebarItems);
        connect(manager, &ProjectManager::projectFolderMovedOrDeleted, this, &ItemsSplitView::showProjectFolderAlert);
    }

    updateContent();
    updateToolbar();
    // The flags may have been raised before the window was built.
    QMetaObject::invokeMethod(this, &ItemsSplitView::showAlerts, Qt::QueuedConnection);
}

ItemsSplitView::~ItemsSplitView() {
    // Alerts still referenced are deleted here, before the base class destroys the remaining
    // children.
    delete m_serverErrorAlert;
    delete m_compilationDatabaseAlert;
    delete m_projectFolderAlert;
    delete m_editorLinkAlert;
}

ProjectManager* ItemsSplitView::projectManager() const {
    // Looked up in the registry on each call: null when the project has no tools or no manager.
    const ProjectTools* tools = ProjectRegistry::shared().find(m_openProjectID);
    return tools ? tools->projectManager.get() : nullptr;
}

LanguageServerManager* ItemsSplitView::languageServerManager() const {
    const ProjectTools* tools = ProjectRegistry::shared().find(m_openProjectID);
    return tools ? tools->languageServerManager.get() : nullptr;
}

std::shared_ptr<CustomItemType> ItemsSplitView::customItemType(const std::string& id) const {
    // A linear search by id that skips null entries; nullptr when no type matches or there is no
    // project manager.
    ProjectManager* manager = projectManager();
    if (!manager)
        return nullptr;
    for (const auto& type : manager->customItemTypes()) {
        if (type && type->id() == id)
            return type;
    }
    return nullptr;
}

// The sidebar.

void ItemsSplitView::buildSidebar() {
    // The column is held between sidebarMinimumWidth and sidebarMaximumWidth, at least 400 pixels
    // high.
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("sidebarColumn"));
    column->setMinimumSize(sidebarMinimumWidth, 400);
    column->setMaximumWidth(sidebarMaximumWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The title and the toolbar's reload control at its trailing end.
    auto* top = new QHBoxLayout();
    top->setContentsMargins(10, 6, 8, 6);
    top->addWidget(titleLabel(QStringLiteral("Schema Types"), column));
    top->addStretch(1);
    // The reload button and the progress circle share one place; updateToolbar() shows one of
    // them.
    m_reloadButton = new QToolButton(column);
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_reloadButton->setIcon(themedIcon(QStringLiteral("view-refresh"), QStringLiteral("arrow-clockwise")));
    m_reloadButton->setToolTip(QStringLiteral("Reload"));
    m_reloadButton->setAccessibleName(QStringLiteral("Reload"));
    m_reloadButton->setAutoRaise(true);
    m_reloadButton->setFixedSize(24, 24);
    connect(m_reloadButton, &QToolButton::clicked, this, &ItemsSplitView::reloadAllSymbols);
    top->addWidget(m_reloadButton);
    m_progress = new ProgressCircle(column);
    m_progress->setObjectName(QStringLiteral("loadProgress"));
    m_progress->setFixedSize(24, 24);
    m_progress->hide();
    top->addWidget(m_progress);
    layout->addLayout(top);

    m_sidebar = new SidebarView(column);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setHeaderHidden(true);
    m_sidebar->setRootIsDecorated(false);
    m_sidebar->setIndentation(8);
    m_sidebar->setExpandsOnDoubleClick(false);
    m_sidebar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Single selection: one view at a time.
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setContextMenuPolicy(Qt::CustomContextMenu);
    m_sidebar->setItemDelegate(new SidebarDelegate(m_sidebar));
    m_sidebarModel = new QStandardItemModel(this);
    m_sidebar->setModel(m_sidebarModel);
    layout->addWidget(m_sidebar, 1);

    // Only user changes reach setNavigationSelection(); sidebarSelectionChanged() ignores those
    // made while m_updatingSidebarSelection is set.
    connect(m_sidebar->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ItemsSplitView::sidebarSelectionChanged);
    connect(m_sidebar, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        // "Built-in Item types" collapses and expands; "Your Item Types" does not.
        if (index.data(HeaderRole).toBool() && index.row() == 2 && !index.parent().isValid())
            m_sidebar->setExpanded(index, !m_sidebar->isExpanded(index));
    });
    // Row 1, "Your Item Types", is re-expanded each time it collapses, so it stays open.
    connect(m_sidebar, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (index.row() == 1 && !index.parent().isValid())
            m_sidebar->expand(index);
    });
    connect(m_sidebar, &QTreeView::customContextMenuRequested, this, &ItemsSplitView::showSidebarMenu);
    rebuildSidebarItems();
}

void ItemsSplitView::rebuildSidebarItems() {
    // The guard keeps the clear and the rebuild below from being read as a user's choice of view.
    QScopedValueRollback<bool> guard(m_updatingSidebarSelection, true);
    // The collapsible section stays as the user left it.
    const QModelIndex builtInSection = m_sidebarModel->index(2, 0);
    const bool builtInCollapsed = builtInSection.isValid() && !m_sidebar->isExpanded(builtInSection);
    m_sidebarModel->clear();
    // The rows are fixed: 0 all items, 1 "Your Item Types", 2 built-in types, 3 project settings
    // when present; refreshItemTypeRows(), refreshCounts() and the click handlers find them by
    // these numbers.
    m_sidebarModel->appendRow(linkItem(QStringLiteral("All items"), NavigationSelection::allItems()));

    // "Your Item Types": its header carries the button that adds a type.
    m_sidebarModel->appendRow(headerItem(QString()));
    // The header's title and add button live in an index widget over row 1, whose own item has
    // empty text; the view takes ownership of the widget.
    auto* header = new QWidget();
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(4, 0, 2, 0);
    auto* headerTitle = new QLabel(QStringLiteral("Your Item Types"), header);
    QFont headerFont = headerTitle->font();
    headerFont.setBold(true);
    headerFont.setPointSizeF(headerFont.pointSizeF() * 0.85);
    headerTitle->setFont(headerFont);
    headerTitle->setForegroundRole(QPalette::PlaceholderText);
    headerLayout->addWidget(headerTitle);
    headerLayout->addStretch(1);
    auto* add = new QToolButton(header);
    add->setObjectName(QStringLiteral("addItemTypeButton"));
    add->setIcon(themedIcon(QStringLiteral("list-add"), QStringLiteral("plus")));
    add->setToolTip(QStringLiteral("New Item Type"));
    add->setAccessibleName(QStringLiteral("New Item Type"));
    add->setAutoRaise(true);
    add->setIconSize(QSize(12, 12));
    connect(add, &QToolButton::clicked, this, &ItemsSplitView::addItemTypeRequested);
    headerLayout->addWidget(add);
    m_sidebar->setIndexWidget(m_sidebarModel->index(1, 0), header);

    QStandardItem* builtIn = headerItem(QStringLiteral("Built-in Item types"));
    // One selectable child per kind from allSymbolKinds(), in that order; refreshCounts() reads
    // each child's raw kind back.
    for (SymbolKind kind : allSymbolKinds())
        builtIn->appendRow(linkItem(text::toQString(displayName(kind)), NavigationSelection::builtInItemType(kind)));
    m_sidebarModel->appendRow(builtIn);

    ProjectManager* manager = projectManager();
    // Without a project manager the server type counts as solargraph, which gets no settings row.
    const LanguageServer serverType =
        manager ? manager->config().languageServerConfig.serverType : LanguageServer(LanguageServer::solargraph);
    // Only the typescript and sourceKitLSP servers get a "Project Settings" row.
    if (serverType == LanguageServer::typescript || serverType == LanguageServer::sourceKitLSP) {
        QStandardItem* settings = linkItem(QStringLiteral("Project Settings"), NavigationSelection::projectSettings());
        settings->setIcon(themedIcon(QStringLiteral("preferences-system"), QStringLiteral("gear")));
        m_sidebarModel->appendRow(settings);
    }
    refreshItemTypeRows();
    m_sidebar->expandAll();
    if (builtInCollapsed)
        m_sidebar->collapse(m_sidebarModel->index(2, 0));
    // New rows get their counts at once; the current view is then selected again, since clear()
    // dropped the selection.
    refreshCounts();
    selectSidebarRow(m_navigationSelection);
}

void ItemsSplitView::refreshItemTypeRows() {
    QScopedValueRollback<bool> guard(m_updatingSidebarSelection, true);
    // The type rows are children of row 1; before the sidebar is built there is no such row and
    // nothing is done.
    QStandardItem* section = m_sidebarModel->item(1);
    if (!section)
        return;
    // All previous type rows are replaced, so a removed type leaves no row behind.
    section->removeRows(0, section->rowCount());
    ProjectManager* manager = projectManager();
    if (!manager || manager->customItemTypes().empty()) {
        // Enabled but not selectable: a click on it keeps the current view.
        auto* none = new QStandardItem(QStringLiteral("None Yet…"));
        none->setFlags(Qt::ItemIsEnabled);
        none->setForeground(QApplication::palette().color(QPalette::PlaceholderText));
        section->appendRow(none);
    } else {
        for (const auto& type : manager->customItemTypes()) {
            if (!type)
                continue;
            section->appendRow(linkItem(text::toQString(type->name()),
                                        NavigationSelection::customItemType(type->id())));
            // UniqueConnection stops repeated rebuilds from stacking connections on the same type;
            // each rename rebuilds the rows.
            connect(type.get(), &CustomItemType::nameChanged, this, &ItemsSplitView::refreshItemTypeRows,
                    Qt::UniqueConnection);
        }
    }
    m_sidebar->expand(section->index());
    // Reselects the current view among the new rows; a type that was deleted leaves no sidebar
    // selection.
    selectSidebarRow(m_navigationSelection);
}

void ItemsSplitView::refreshCounts() {
    if (QStandardItem* all = m_sidebarModel->item(0))
        all->setData(int(m_modelData.workspaceSymbols().size()), BadgeRole);
    QStandardItem* builtIn = m_sidebarModel->item(2);
    if (!builtIn)
        return;
    const auto& byKind = m_modelData.workspaceSymbolsByKind();
    for (int row = 0; row < builtIn->rowCount(); ++row) {
        QStandardItem* item = builtIn->child(row);
        const auto kind = symbolKindFromRawValue(item->data(PayloadRole).toInt());
        // A kind with no items in the model, or a raw value that names no kind, gets 0, which
        // draws no badge.
        const auto group = kind ? byKind.find(*kind) : byKind.end();
        const int count = group == byKind.end() ? 0 : int(group->second.size());
        // Only changed counts are written, so unchanged rows emit no dataChanged.
        if (item->data(BadgeRole).toInt() != count)
            item->setData(count, BadgeRole);
    }
}

void ItemsSplitView::selectSidebarRow(const std::optional<NavigationSelection>& selection) {
    QScopedValueRollback<bool> guard(m_updatingSidebarSelection, true);
    // A depth-first search giving the first row whose view equals the selection; a null selection
    // matches no row, so the selection is cleared.
    std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
        for (int row = 0; row < m_sidebarModel->rowCount(parent); ++row) {
            const QModelIndex index = m_sidebarModel->index(row, 0, parent);
            if (selection && selectionOf(index) == selection)
                return index;
            if (const QModelIndex inner = find(index); inner.isValid())
                return inner;
        }
        return QModelIndex();
    };
    const QModelIndex index = find(QModelIndex());
    if (index.isValid())
        m_sidebar->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        m_sidebar->selectionModel()->clearSelection();
}

void ItemsSplitView::sidebarSelectionChanged() {
    if (m_updatingSidebarSelection)
        return;
    const QModelIndexList selected = m_sidebar->selectionModel()->selectedIndexes();
    // No selected row means no view, which shows the placeholder.
    setNavigationSelection(selected.isEmpty() ? std::nullopt : selectionOf(selected.first()));
}

void ItemsSplitView::showSidebarMenu(const QPoint& position) {
    const auto selection = selectionOf(m_sidebar->indexAt(position));
    // The context menu exists only on rows of user-defined types.
    if (!selection || selection->selectionCase != Case::customItemType)
        return;
    const QString id = text::toQString(selection->customItemTypeID);
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Edit…")), &QAction::triggered, this,
            [this, id] { Q_EMIT editItemTypeRequested(id); });
    connect(menu.addAction(QStringLiteral("Delete…")), &QAction::triggered, this,
            [this, id] { Q_EMIT deleteItemTypeRequested(id); });
    // exec() blocks until the menu closes; the actions only emit signals carrying the type's id.
    menu.exec(m_sidebar->viewport()->mapToGlobal(position));
}

void ItemsSplitView::setNavigationSelection(std::optional<NavigationSelection> selection) {
    // An equal selection changes nothing, so reselecting the view on show keeps its list as it is.
    if (selection == m_navigationSelection)
        return;
    m_navigationSelection = std::move(selection);
    // The sidebar follows first under its guard, so this call is not repeated through
    // sidebarSelectionChanged(); the content then follows.
    selectSidebarRow(m_navigationSelection);
    updateContent();
}

// The content column.

ItemsContentView* ItemsSplitView::itemsContentView() const {
    const int group = groupOf(m_navigationSelection);
    // Only the all-items, built-in and custom groups have lists, kept in m_lists[group - 1].
    if (group < allItemsGroup || group > customGroup)
        return nullptr;
    ItemsContentView* list = m_lists[group - 1];
    // A list not yet built, or hidden because its type is missing, gives nullptr.
    return list && list->isVisibleTo(m_contentStack) ? list : nullptr;
}

QString ItemsSplitView::contentMessage() const {
    const int group = groupOf(m_navigationSelection);
    // The message shown in place of a list: the placeholder's text, the missing type's text, or
    // empty while a list or the settings pane is shown.
    if (group == placeholderGroup)
        return m_placeholder->text();
    if (group == customGroup && !m_missingType->isHidden())
        return m_missingType->text();
    return QString();
}

void ItemsSplitView::updateContent() {
    const int group = groupOf(m_navigationSelection);
    // Entering is a change of group, such as from all items to a built-in kind; moving from one
    // kind to another stays in the same group.
    const bool entering = group != m_shownGroup;
    m_shownGroup = group;
    if (group == placeholderGroup) {
        m_contentStack->setCurrentIndex(0);
        return;
    }
    QWidget* page = m_groupPages[group - 1];
    // The settings pane is rebuilt only when the group is entered, so edits in it survive updates
    // made while it is shown.
    if (group == settingsGroup) {
        if (entering) {
            // Made afresh: a title and the pane for the project's language.
            delete m_settingsPane;
            // Deleting the previous pane before building a new one keeps a single pane on the
            // page.
            m_settingsPane = new QWidget(page);
            page->layout()->addWidget(m_settingsPane);
            auto* paneLayout = new QVBoxLayout(m_settingsPane);
            paneLayout->setContentsMargins(0, 0, 0, 0);
            ProjectManager* manager = projectManager();
            const LanguageServer serverType = manager ? manager->config().languageServerConfig.serverType
                                                      : LanguageServer(LanguageServer::solargraph);
            // The solargraph server gets an empty pane with no title; typescript gets the
            // Typescript title and every other server the Swift one.
            if (serverType != LanguageServer::solargraph) {
                auto* top = new QHBoxLayout();
                top->setContentsMargins(10, 6, 8, 6);
                top->addWidget(titleLabel(serverType == LanguageServer::typescript
                                              ? QStringLiteral("Typescript Project Settings")
                                              : QStringLiteral("Swift Project Settings"),
                                          m_settingsPane));
                paneLayout->addLayout(top);
                // The factory is optional and may return nullptr, which leaves a title over empty
                // space.
                if (QWidget* pane = m_settingsPaneFactory ? m_settingsPaneFactory(m_settingsPane) : nullptr) {
                    // Wider than the column, the pane scrolls: choosing it
                    // never widens the window.
                    auto* scroll = new QScrollArea(m_settingsPane);
                    scroll->setObjectName(QStringLiteral("settingsScroll"));
                    scroll->setFrameShape(QFrame::NoFrame);
                    scroll->setWidgetResizable(true);
                    scroll->viewport()->setAutoFillBackground(false);
                    scroll->setWidget(pane);
                    paneLayout->addWidget(scroll, 1);
                } else
                    paneLayout->addStretch(1);
            }
        }
        m_contentStack->setCurrentIndex(group);
        return;
    }

    std::shared_ptr<CustomItemType> type;
    if (group == customGroup) {
        // Looked up each time, so a type deleted since it was chosen is noticed here.
        type = customItemType(m_navigationSelection->customItemTypeID);
        m_missingType->setText(QStringLiteral("Couldn't find custom item type with ID ") +
                               text::toQString(m_navigationSelection->customItemTypeID));
        // The message is set in every case but shown only while the type is missing.
        m_missingType->setVisible(!type);
    }
    // Each group keeps its list: entering a group shows it afresh, moving
    // within one keeps its filter.
    ItemsContentView*& list = m_lists[group - 1];
    // A list is built once per group on first need, but for the custom group only once a type
    // exists; the kind column is shown only in the all-items list.
    if (!list && (group != customGroup || type)) {
        ItemsContentView::Bindings bindings;
        // The bindings read and write the window's state at each call, so every list sees the
        // current scope and selection.
        bindings.itemScope = [this] { return m_itemScope; };
        bindings.setItemScope = [this](ItemScope scope) { setItemScope(std::move(scope)); };
        bindings.selection.get = [this] { return m_symbolListSelection; };
        bindings.selection.set = [this](std::optional<std::string> id) { setSymbolListSelection(std::move(id)); };
        list = new ItemsContentView(m_modelData, m_openProjectID, std::move(bindings),
                                    [this](const QUrl& link) { openEditorLink(link); }, group == allItemsGroup, page);
        list->table()->setNoEditorLink([this](const std::string& place) { showNoEditorLinkAlert(place); });
        page->layout()->addWidget(list);
        // A newly built table starts with the current load state rather than waiting for the next
        // change.
        refreshLoadState();
    }
    if (list) {
        // A custom list stays built but hidden while its type is missing, so itemsContentView()
        // reports no list.
        list->setVisible(group != customGroup || type);
        // Entering a group shows its list afresh (filter cleared, quick look closed, rows at the
        // top); moving within a group keeps the filter, so going from one built-in kind to another
        // keeps the filter text.
        const auto configure = [list, entering](std::optional<ModelData::SymbolPredicate> predicate,
                                                std::shared_ptr<CustomItemType> itemType) {
            if (entering)
                list->configureAfresh(std::move(predicate), std::move(itemType));
            else
                list->configure(std::move(predicate), std::move(itemType));
        };
        // Built-in kinds filter by a kind predicate, a user-defined type brings its own predicate
        // through the type, and all items has neither.
        if (group == builtInGroup)
            configure(ModelData::SymbolPredicate::symbolKind(m_navigationSelection->kind), nullptr);
        else if (group == customGroup && type)
            configure(std::nullopt, type);
        else if (group == allItemsGroup)
            configure(std::nullopt, nullptr);
    }
    m_contentStack->setCurrentIndex(group);
}

void ItemsSplitView::setSettingsPaneFactory(std::function<QWidget*(QWidget* parent)> factory) {
    // With settings on show, m_shownGroup is set to -1 so that updateContent() treats the group as
    // entered and rebuilds the pane with the new factory.
    m_settingsPaneFactory = std::move(factory);
    if (groupOf(m_navigationSelection) == settingsGroup) {
        m_shownGroup = -1;
        updateContent();
    }
}

void ItemsSplitView::setItemScope(ItemScope scope) {
    m_itemScope = std::move(scope);
    // Every list's scope bar follows the new scope, but only the visible list recomputes its rows;
    // a hidden list recomputes when configure() shows it again.
    for (ItemsContentView* list : m_lists) {
        if (!list)
            continue;
        list->refreshScopes();
        if (list->isVisibleTo(m_contentStack))
            list->refresh();
    }
}

// The selection.

QString ItemsSplitView::selectedItemIdentifier() const {
    // No selection gives an empty string.
    return m_symbolListSelection ? text::toQString(*m_symbolListSelection) : QString();
}

void ItemsSplitView::setSymbolListSelection(std::optional<std::string> identifier) {
    // The comparison is made before the move, since the move leaves the argument empty.
    const bool changed = identifier != m_symbolListSelection;
    m_symbolListSelection = std::move(identifier);
    if (changed) {
        // Each list's quick-look button follows the selection, hidden lists included.
        for (ItemsContentView* list : m_lists) {
            if (list)
                list->selectionChanged();
        }
    }
    // Every write loads what the item still lacks (a write of the same item
    // too), before the inspector shows the item with its loaders.
    m_referenceLoading->setSymbolListSelection(m_symbolListSelection);
    // The inspector and listeners hear only about a real change.
    if (!changed)
        return;
    if (m_inspectorColumn)
        m_inspectorColumn->setSelectedItemIdentifier(m_symbolListSelection);
    Q_EMIT selectedItemChanged(selectedItemIdentifier());
}

void ItemsSplitView::selectItem(const QString& identifier) {
    // An empty identifier counts as no selection.
    selectItem(identifier.isEmpty() ? std::nullopt : std::optional(text::fromQString(identifier)));
}

void ItemsSplitView::selectItem(const std::optional<std::string>& identifier) {
    std::optional<std::string> wanted;
    // An identifier the model does not hold clears the selection instead of keeping a dangling
    // one.
    if (identifier && m_modelData.rowOfID(*identifier))
        wanted = identifier;
    ItemsContentView* list = itemsContentView();
    // Listed means present among the rows of the list now on show, after its scope and filter.
    const bool listed = wanted && list && list->table()->tableModel()->rowOfIdentifier(*wanted);
    setSymbolListSelection(wanted);
    // An item the current list hides leads to "All items" with the scope reset; clearing a
    // non-empty filter already refreshes through textChanged, so the rows are computed only once
    // either way.
    if (wanted && !listed) {
        // Shown where every item is: "All items", no scope, no filter.
        m_itemScope = ItemScope::all();
        // Setting the scope directly, rather than through setItemScope(), refreshes only the list
        // shown next.
        setNavigationSelection(NavigationSelection::allItems());
        list = itemsContentView();
        if (list) {
            list->refreshScopes();
            if (list->searchTerm().isEmpty())
                list->refresh();
            else
                list->setSearchTerm(QString());
        }
    }
    if (list) {
        // The table selects the item again in its current rows, then scrolls to it if it is
        // listed.
        list->table()->reselect();
        if (const auto row = wanted ? list->table()->tableModel()->rowOfIdentifier(*wanted) : std::nullopt)
            list->table()->scrollTo(list->table()->tableModel()->index(*row, 0));
    }
}

// The detail column.

InspectorColumn* ItemsSplitView::inspectorColumn() const { return m_inspectorColumn; }

void ItemsSplitView::setDetailColumn(QWidget* widget) {
    // Passing the current widget again does nothing, so it is not deleted and then reused.
    if (widget == m_detail)
        return;
    delete m_detail;
    m_detail = widget;
    if (widget) {
        // The new widget is moved into the detail holder's layout and shown; the previous one has
        // already been deleted.
        widget->setParent(m_detailHolder);
        m_detailHolder->layout()->addWidget(widget);
        widget->show();
    }
}

// The toolbar and the reload.

void ItemsSplitView::refreshLoadState() {
    using LoadState = DynamicWorkspaceSymbolsList::LoadState;
    // The model is every window's: a load another window made counts too.
    LoadState state = m_modelData.hasStoredInBackground() ? LoadState::loaded : LoadState::notLoaded;
    // A press before the server was ready: the load waits for it, unless
    // the server has ended, when only another Reload starts it again.
    const LanguageServerManager* manager = languageServerManager();
    // Later checks override earlier ones: loading wins over queued, which wins over loaded or not
    // loaded; a window whose items were stored earlier shows loading while a reload runs.
    if (m_loadAllSymbolsAction.hasQueuedStart(m_openProjectID) && manager && !manager->serverEnded())
        state = LoadState::queued;
    // From the press until the items are in place: the load, then its store.
    if (m_loadAllSymbolsAction.stage() != LoadAllSymbolsAction::Stage::idle || m_modelData.isStoringInBackground())
        state = LoadState::loading;
    // Every list built so far gets the same state, hidden ones included.
    for (ItemsContentView* list : m_lists) {
        if (list)
            list->table()->setLoadState(state);
    }
}

void ItemsSplitView::updateToolbar() {
    refreshLoadState();
    // Idle shows the reload button; finding files shows the circle with no value, and requesting
    // symbols shows the action's progress.
    switch (m_loadAllSymbolsAction.stage()) {
    case LoadAllSymbolsAction::Stage::idle:
        m_progress->hide();
        m_reloadButton->show();
        return;
    case LoadAllSymbolsAction::Stage::findingFiles:
        m_reloadButton->hide();
        m_progress->setValue(std::nullopt);
        m_progress->show();
        return;
    case LoadAllSymbolsAction::Stage::requestingSymbols:
        m_reloadButton->hide();
        m_progress->setValue(m_loadAllSymbolsAction.progress());
        m_progress->show();
        return;
    }
}

void ItemsSplitView::reloadAllSymbols() {
    LanguageServerManager* manager = languageServerManager();
    ProjectManager* project = projectManager();
    // Without a language server manager or a project manager there is nothing to reload; the
    // reason is only logged.
    if (!manager || !project) {
        logger().error("No language server to reload the symbols of " + m_openProjectID);
        return;
    }
    // One rule: watch the folder again if its watch stopped, start the
    // server again if it ended, then load.
    if (!project->projectFolderExists()) {
        // A missing folder stops the reload and shows its alert.
        showProjectFolderAlert();
        return;
    }
    if (!project->isFSEventStreamRunning())
        project->startFSEventStream();
    // A new reload clears the cut-short note added to the server-error text.
    m_reloadCutShort = false;
    // An ended server is restarted only after the callback passed to decideServerRestart runs; the
    // QPointer skips it if the view is gone by then.
    if (manager->serverEnded() && m_actions.decideServerRestart) {
        QPointer<ItemsSplitView> self(this);
        m_actions.decideServerRestart([self] {
            if (self)
                self->restartServerAndLoad();
        });
        return;
    }
    restartServerAndLoad();
}

void ItemsSplitView::restartServerAndLoad() {
    LanguageServerManager* manager = languageServerManager();
    if (!manager)
        return;
    // Read before the restart call, since serverEnded() can change once the server is started
    // again.
    const bool restarting = manager->serverEnded();
    if (!manager->restartServerIfEnded())
        return;  // told through the server-error alert
    // Only a restart clears the old server's error and its alert flag; a plain reload keeps them.
    if (restarting) {
        // The error was the old server's: the status line follows the new one.
        m_modelData.setServerError(std::nullopt);
        m_modelData.setShowServerError(false);
    }
    // The closures copy plain pointers and the project id; self is checked, so a view closed while
    // the load ran does not receive the result.
    QPointer<ItemsSplitView> self(this);
    ModelData* model = &m_modelData;
    LoadAllSymbolsAction* action = &m_loadAllSymbolsAction;
    const std::string projectID = m_openProjectID;
    auto start = [self, model, action, projectID] {
        auto store = [self, model, action, projectID](ResponseWorkspaceSymbol& response) {
            // With the view alive, its own store step drops the selection of a removed item and
            // refreshes the load state; otherwise the items are stored with no completion.
            if (self) {
                self->storeLoadedSymbols(std::move(response));
                return;
            }
            lorvane::storeLoadedSymbolsInBackground(*model, projectID, std::move(response.result),
                                                    action->unreadableFilesCount(), nullptr);
        };
        // Edits re-indexed while the load runs are kept over its items.
        startWholeProjectLoad(*model, *action, projectID, std::move(store));
    };
    // A server that has finished initial indexing starts the load at once.
    if (manager->serverFinishedInitialIndexing()) {
        start();
        return;
    }
    // Queued until the initial indexing is over; by then the user may have
    // turned to another project, whose load this must not be.
    QPointer<ModelData> guardedModel(model);
    // The queued work may run after the model or the action is gone; the QPointers make it do
    // nothing then.
    QPointer<LoadAllSymbolsAction> guardedAction(action);
    // Held until the work below has run or was dropped: meanwhile the
    // tables say that the load waits.
    std::shared_ptr<void> queued = action->holdQueuedStart(projectID);
    // The work is prepended to the queue, and the held token keeps the tables showing "queued"
    // until it runs or is dropped.
    manager->prependToDoUponInitialIndexingQueue([guardedModel, guardedAction, projectID, start, queued] {
        if (!guardedModel || !guardedAction)
            return;
        // A model now showing another project skips the load and logs both ids.
        if (guardedModel->projectID() != projectID) {
            logger().notice("Not starting the queued load of " + projectID + ": the open project is " +
                            guardedModel->projectID().value_or("none"));
            return;
        }
        start();
    });
}

void ItemsSplitView::storeLoadedSymbols(ResponseWorkspaceSymbol response) {
    QPointer<ItemsSplitView> self(this);
    // The completion runs after the background store ends and checks self first, because the
    // window may have closed meanwhile.
    lorvane::storeLoadedSymbolsInBackground(m_modelData, m_openProjectID, std::move(response.result),
                                            m_loadAllSymbolsAction.unreadableFilesCount(), [self] {
                                                if (!self)
                                                    return;
                                                // The selection as it is now, the user may have changed it
                                                // while the store was building.
                                                std::optional<std::string> selection = self->m_symbolListSelection;
                                                // The selection is read when the store ends;
                                                // dropSelectionOfGoneItem() empties it if its item
                                                // is no longer in the model.
                                                dropSelectionOfGoneItem(self->m_modelData, selection);
                                                // An emptied selection is written back, which
                                                // updates the lists, the inspector and listeners.
                                                if (!selection)
                                                    self->setSymbolListSelection(std::nullopt);
                                                self->refreshLoadState();
                                                Q_EMIT self->loadedSymbolsStored();
                                            });
    // Called right away, so the tables show loading while the store runs.
    refreshLoadState();
}

// The alerts.

void ItemsSplitView::openEditorLink(const QUrl& link) {
    // Without an openUrl action links are not followed; the failure callback shows the no-editor
    // alert only if the view still exists.
    if (!m_actions.openUrl)
        return;
    QPointer<ItemsSplitView> self(this);
    m_actions.openUrl(link, [self, link] {
        if (self)
            self->showNoEditorAlert(link);
    });
}

void ItemsSplitView::showNoEditorAlert(const QUrl& link) {
    // The message names the link's scheme; the place shown is taken from the link.
    showEditorLinkAlert(QStringLiteral("No application on this desktop opens %1:// links.").arg(link.scheme()),
                        editorLinkPlace(link));
}

void ItemsSplitView::showNoEditorLinkAlert(const std::string& place) {
    showEditorLinkAlert(QStringLiteral("No editor link can be made for this item's file."), place);
}

void ItemsSplitView::showEditorLinkAlert(const QString& message, const std::string& place) {
    // At most one editor-link alert: an open one is closed, and it deletes itself.
    if (m_editorLinkAlert)
        m_editorLinkAlert->close();
    // The place on a line of its own: a long path then wraps at its later
    // separators, never between its leading "/" and its first folder, and
    // it copies whole. Its bytes need not be UTF-8: shown with replacement
    // characters.
    const QString text = message + QStringLiteral(" The item is at:\n") + text::toQString(place);
    // Parented to this view and opened window-modal with open(), so the call returns at once.
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, this);
    alert->setObjectName(QStringLiteral("editorLinkAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setTextFormat(Qt::PlainText);
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_editorLinkAlert = alert;
    alert->open();
}

void ItemsSplitView::showAlerts() {
    // A closed alert deletes itself later; it no longer counts.
    if (m_serverErrorAlert && (!m_modelData.showServerError() || m_serverErrorAlert->isHidden())) {
        // Alerts whose flag was lowered, or that the user closed, are closed and forgotten, so new
        // ones can be raised below.
        m_serverErrorAlert->close();
        m_serverErrorAlert = nullptr;
    }
    if (m_compilationDatabaseAlert &&
        (!m_modelData.showCreateCompilationDatabaseAlert() || m_compilationDatabaseAlert->isHidden())) {
        m_compilationDatabaseAlert->close();
        m_compilationDatabaseAlert = nullptr;
    }

    // The server-error alert comes first; while it is open the compilation-database alert waits.
    if (m_modelData.showServerError() && !m_serverErrorAlert) {
        auto* alert = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("Error running language server."),
                                      QMessageBox::NoButton, this);
        alert->setObjectName(QStringLiteral("serverErrorAlert"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setTextFormat(Qt::PlainText);
        alert->setInformativeText(serverErrorText());
        showLabelsAsPlainText(*alert);
        QPushButton* edit = alert->addButton(QStringLiteral("Edit Server Settings…"), QMessageBox::ActionRole);
        QPushButton* ok = alert->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
        alert->setDefaultButton(ok);
        alert->setEscapeButton(ok);
        // Both buttons lower the flag; Edit also opens the server settings with the project's
        // config when both exist.
        connect(edit, &QPushButton::clicked, this, [this] {
            m_modelData.setShowServerError(false);
            if (ProjectManager* manager = projectManager(); manager && m_actions.openServerSettings)
                m_actions.openServerSettings(manager->config());
        });
        connect(ok, &QPushButton::clicked, this, [this] { m_modelData.setShowServerError(false); });
        // When the alert is gone, showAlerts() runs again through the event loop, so a waiting
        // compilation-database alert can then appear.
        connect(alert, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(this, &ItemsSplitView::showAlerts, Qt::QueuedConnection);
        });
        m_serverErrorAlert = alert;
        alert->open();
        return;
    }
    // One alert at a time: the compilation-database alert after the other.
    if (m_modelData.showCreateCompilationDatabaseAlert() && !m_compilationDatabaseAlert && !m_serverErrorAlert) {
        // Raised only while its flag is up and no alert of either kind is open.
        auto* alert = new QMessageBox(QMessageBox::Information, QString(),
                                      QStringLiteral("No compilation database found."), QMessageBox::NoButton, this);
        alert->setObjectName(QStringLiteral("compilationDatabaseAlert"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setTextFormat(Qt::PlainText);
        alert->setInformativeText(QStringLiteral(
            "Orrelin needs a compilation database (a `compile_commands.json` file containing a list of source files "
            "and the commands used to compile them) to fully support this project. Orrelin can help you create one."));
        QPushButton* wizard = alert->addButton(QStringLiteral("Open compilation database wizard"),
                                               QMessageBox::AcceptRole);
        QPushButton* ignore = alert->addButton(QStringLiteral("Ignore"), QMessageBox::RejectRole);
        alert->setDefaultButton(wizard);
        alert->setEscapeButton(ignore);
        connect(wizard, &QPushButton::clicked, this, [this] {
            m_modelData.setShowCreateCompilationDatabaseAlert(false);
            if (m_actions.openCompilationDatabaseWizard)
                m_actions.openCompilationDatabaseWizard();
        });
        // Any dismissal stores false.
        connect(alert, &QDialog::finished, this, [this] { m_modelData.setShowCreateCompilationDatabaseAlert(false); });
        m_compilationDatabaseAlert = alert;
        alert->open();
    }
}

// The base message is the model's error, followed by a line if the last reload was cut short and
// another if the server has ended; with both, the text has three lines.
QString ItemsSplitView::serverErrorText() const {
    const auto& error = m_modelData.serverError();
    QString message =
        error ? text::toQString(error->message()) : QStringLiteral("No error (this should not be shown).");
    if (m_reloadCutShort)
        message += QStringLiteral("\nThe reload could not finish: the items from before it are kept.");
    // A server that ended is started again by the reload.
    if (const LanguageServerManager* manager = languageServerManager(); manager && manager->serverEnded())
        message += QStringLiteral("\nPress Reload to start the language server again.");
    return message;
}

void ItemsSplitView::showProjectFolderAlert() {
    // Only one folder alert is visible at a time; a hidden one is replaced.
    if (m_projectFolderAlert && !m_projectFolderAlert->isHidden())
        return;
    const ProjectManager* manager = projectManager();
    // The folder comes from the project's config, or is the project id when there is no manager.
    const std::string folder = manager ? manager->config().directory : m_openProjectID;
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(),
                                  QStringLiteral("The project folder was moved or deleted: ") + text::toQString(folder),
                                  QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("projectFolderAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setTextFormat(Qt::PlainText);
    QPushButton* ok = alert->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    // Set after the button is added, so every label the box holds then is plain text.
    showLabelsAsPlainText(*alert);
    m_projectFolderAlert = alert;
    alert->open();
}

}  // namespace lorvane
