/*
 * Builds one content column of the project window: a header with the title, the name filter and
 * the quick-look button, then the scope bar, the item table, a scrolling server-error text and a
 * status bar. The table pulls its rows through a row source closure that combines the configured
 * item source (a kind predicate or a user-defined type), the window's scope and the filter text,
 * and refresh() only asks the table model to call it again. configure() and configureAfresh() set
 * the source, rewire the custom type's signals and rebuild the title, the field-match columns and
 * the rows, in that order. The scope and the selection stay in the window and are reached through
 * m_bindings, while the status line and the error text follow the model's flags and the language
 * server manager.
 */
#include "browser/ItemsContentView.h"

#include "browser/ElidedText.h"
#include "browser/Icons.h"
#include "browser/ItemInspector.h"
#include "browser/ItemScopeBarView.h"
#include "browser/VisualEffectBackground.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/SymbolInformation.h"
#include "platform/Text.h"
#include "project/CustomItemType.h"
#include "project/LanguageServerStatus.h"
#include "project/ProjectRegistry.h"
#include "project/SymbolTexts.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace lorvane {

namespace {

// A one-pixel horizontal rule in the palette's mid colour, separating the table from the parts
// above and below it.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

// The server error's text beside the viewport's margins, which with the
// document's own margin keep it as far from the pane's sides as the status
// line's text.
constexpr int serverErrorSideMargin = 6;

// The viewport is inset by serverErrorSideMargin on both sides; fitServerError() subtracts the
// same margin twice when it measures the wrapped height.
class ServerErrorText : public QTextEdit {
public:
    explicit ServerErrorText(QWidget* parent) : QTextEdit(parent) {
        setViewportMargins(serverErrorSideMargin, 0, serverErrorSideMargin, 0);
    }
};

}  // namespace

// Works line by line: each '\n' splits the text, each line is converted alone and the newlines are
// put back. "ab\ncd" gives "ab", '\n', "cd", and a trailing '\n' yields an empty last line, so the
// output ends with '\n' as well. Empty input returns an empty string.
QString quickLookSourceText(std::string_view sourceText) {
    QString shown;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = sourceText.find('\n', start);
        // On the last line end is npos, and substr(start, npos) takes the rest of the text.
        const std::string_view line = sourceText.substr(start, end == std::string_view::npos ? end : end - start);
        // A line of no more bytes than the limit has no more characters.
        shown += line.size() > sourceBoxCharacterLimit ? sourceBoxText(line) : text::toQString(line);
        if (end == std::string_view::npos)
            return shown;
        shown += QLatin1Char('\n');
        // The next line starts just past the newline.
        start = end + 1;
    }
}

// The widgets are stacked top to bottom: header row, scope bar, rule, table (the only stretching
// part), rule, server error text and status bar.
ItemsContentView::ItemsContentView(ModelData& model, std::string projectID, Bindings bindings,
                                   std::function<void(const QUrl&)> openUrl, bool showKindColumn, QWidget* parent)
    : QWidget(parent), m_model(model), m_projectID(std::move(projectID)), m_bindings(std::move(bindings)) {
    setObjectName(QStringLiteral("itemsContentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The column's title, the name filter and the quick look, where the
    // window's toolbar would hold them.
    auto* top = new QHBoxLayout();
    top->setContentsMargins(10, 6, 8, 6);
    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("navigationTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    top->addWidget(m_title, 1);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("filterField"));
    m_filter->setPlaceholderText(QStringLiteral("Filter by name"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMaximumWidth(240);
    top->addWidget(m_filter);
    m_quickLookButton = new QToolButton(this);
    m_quickLookButton->setObjectName(QStringLiteral("quickLookButton"));
    m_quickLookButton->setIcon(themedIcon(QStringLiteral("view-preview"), QStringLiteral("eye")));
    m_quickLookButton->setToolTip(QStringLiteral("Quick Look (Ctrl+Space)"));
    m_quickLookButton->setAccessibleName(QStringLiteral("Quick Look"));
    m_quickLookButton->setAutoRaise(true);
    top->addWidget(m_quickLookButton);
    layout->addLayout(top);

    m_scopeBar = new ItemScopeBarView(this);
    layout->addWidget(m_scopeBar);
    layout->addWidget(divider(this));

    // The scope is read once here for the scope bar's first state; without an itemScope binding
    // every scope is shown as all().
    const ItemScope initialScope = m_bindings.itemScope ? m_bindings.itemScope() : ItemScope::all();
    // The table receives the window's selection binding itself, so selecting a row in the table
    // writes the window's selection.
    m_table = new DynamicWorkspaceSymbolsList(model, showKindColumn, m_bindings.selection, std::move(openUrl), this);
    // The closure reads the scope and the filter text each time it runs, so refresh() needs no
    // arguments to pick up a changed scope, filter or source.
    m_table->tableModel()->setRowSource([this] {
        const ItemScope scope = m_bindings.itemScope ? m_bindings.itemScope() : ItemScope::all();
        return itemRows(m_model, m_source, scope, text::fromQString(m_filter->text()));
    });
    layout->addWidget(m_table, 1);
    layout->addWidget(divider(this));
    // Scrolled past a few lines, so that a long sentence never squeezes the
    // table out or is cut at a small window size. A part of a path wider
    // than the pane (a long folder name) is broken anywhere.
    m_serverError = new ServerErrorText(this);
    // The error text is read-only plain text, selectable with the mouse, and has no frame or
    // background of its own.
    m_serverError->setObjectName(QStringLiteral("serverErrorText"));
    m_serverError->setReadOnly(true);
    m_serverError->setAcceptRichText(false);
    m_serverError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Focused by a click, to copy what was selected; no stop for Tab.
    m_serverError->setFocusPolicy(Qt::ClickFocus);
    m_serverError->setFrameShape(QFrame::NoFrame);
    m_serverError->viewport()->setAutoFillBackground(false);
    m_serverError->setLineWrapMode(QTextEdit::WidgetWidth);
    // Breaks at word boundaries where it can and anywhere otherwise, so an unbroken path wider
    // than the pane still wraps instead of needing a horizontal scroll bar.
    m_serverError->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_serverError->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A fixed vertical size policy lets fitServerError() decide the height through setFixedHeight.
    m_serverError->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_serverError->document()->setDocumentMargin(4);
    // The height depends on the width at which the text wraps, so each resize of the text re-fits
    // it through eventFilter().
    m_serverError->installEventFilter(this);
    // Hidden until refreshStatus() finds a server error.
    m_serverError->hide();
    layout->addWidget(m_serverError);

    auto* bar = new VisualEffectBackground(VisualEffectBackground::Material::headerView,
                                           VisualEffectBackground::BlendingMode::withinWindow, false, this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 4, 10, 4);
    m_status = new ElidedLabel(QString(), bar);
    m_status->setObjectName(QStringLiteral("statusText"));
    barLayout->addWidget(m_status, 1);
    layout->addWidget(bar);

    // Each edit of the filter recomputes the rows, except while m_holdRefresh is set.
    connect(m_filter, &QLineEdit::textChanged, this, &ItemsContentView::refresh);
    // A choice in the scope bar only goes to the window; the bar is redrawn when the window calls
    // refreshScopes().
    connect(m_scopeBar, &ItemScopeBarView::scopeSelected, this, [this](const ItemScope& scope) {
        if (m_bindings.setItemScope)
            m_bindings.setItemScope(scope);
    });
    connect(m_quickLookButton, &QToolButton::clicked, this, &ItemsContentView::showQuickLook);
    auto* quickLookShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space), this);
    // WidgetWithChildrenShortcut makes Ctrl+Space and Ctrl+F fire only while focus is inside this
    // column, so several content views in one window do not compete for them.
    quickLookShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(quickLookShortcut, &QShortcut::activated, this, &ItemsContentView::showQuickLook);
    auto* findShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    findShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findShortcut, &QShortcut::activated, this, [this] {
        m_filter->setFocus();
        m_filter->selectAll();
    });

    // A change of the model's flags can change both the offered scopes and the status line.
    connect(&model, &ModelData::flagsChanged, this, [this] {
        refreshScopes();
        refreshStatus();
    });
    // A project without a language server manager gets no status updates from one, and
    // refreshStatus() then leaves the status line empty.
    if (const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID); tools && tools->languageServerManager)
        connect(tools->languageServerManager.get(), &LanguageServerManager::changed, this,
                &ItemsContentView::refreshStatus);

    // The scopes are set after the table exists, so orderTabStops() can place the new scope
    // buttons between the quick-look button and the table.
    m_scopeBar->setScopes(itemScopes(model), initialScope);
    orderTabStops();
    refreshTitle();
    refreshStatus();
    // Enables the quick-look button to match a selection that already exists when the view is
    // built.
    selectionChanged();
}

// m_quickLook is a QPointer and becomes null once the popup closes and deletes itself; only a
// popup still open is deleted here.
ItemsContentView::~ItemsContentView() {
    if (m_quickLook)
        delete m_quickLook;
}

// The order matters: the source first, then its signals, the title and the columns, and the rows
// last so that they are computed against the new source and columns.
void ItemsContentView::configure(std::optional<ModelData::SymbolPredicate> predicate,
                                 std::shared_ptr<CustomItemType> customItemType) {
    m_source.predicate = std::move(predicate);
    m_source.customItemType = std::move(customItemType);
    watchCustomItemType();
    refreshTitle();
    refreshColumns();
    refresh();
}

void ItemsContentView::configureAfresh(std::optional<ModelData::SymbolPredicate> predicate,
                                       std::shared_ptr<CustomItemType> customItemType) {
    // The popup deletes itself on close, which also clears m_quickLook.
    if (m_quickLook)
        m_quickLook->close();
    // Clearing the filter emits textChanged; with the hold set, that refresh is skipped and
    // configure() computes the rows once for the new set.
    m_holdRefresh = true;
    m_filter->clear();
    m_holdRefresh = false;
    // The scopes are redrawn before configure() so the bar shows the window's current scope when
    // the new set appears.
    refreshScopes();
    configure(std::move(predicate), std::move(customItemType));
    m_table->scrollToTop();
}

// The previous type's connections are dropped first; otherwise a list moved from one type to
// another would still follow the first type's renames and predicate edits.
void ItemsContentView::watchCustomItemType() {
    for (const auto& connection : m_typeConnections)
        disconnect(connection);
    m_typeConnections.clear();
    CustomItemType* type = m_source.customItemType.get();
    if (!type)
        return;
    // A rename changes only the title, while predicate and case-sensitivity changes recompute the
    // rows.
    m_typeConnections.push_back(connect(type, &CustomItemType::nameChanged, this, &ItemsContentView::refreshTitle));
    m_typeConnections.push_back(connect(type, &CustomItemType::predicateChanged, this, &ItemsContentView::refresh));
    m_typeConnections.push_back(
        connect(type, &CustomItemType::isCaseSensitiveChanged, this, &ItemsContentView::refresh));
}

// Builds one column per field match of the configured type, in the type's order; with no type the
// table gets an empty column list.
void ItemsContentView::refreshColumns() {
    std::vector<ItemTableModel::CustomColumn> columns;
    if (const auto& type = m_source.customItemType) {
        // The cell closures hold only a weak reference, so the columns do not keep a deleted type
        // alive; once it is gone every cell is empty.
        std::weak_ptr<CustomItemType> weakType = type;
        for (const CustomItemTypeFieldMatch& fieldMatch : type->fieldMatches()) {
            // The type keeps its field matches by value: each cell reads the
            // field match by id, as it is now.
            auto value = [this, weakType, id = fieldMatch.id](const SymbolInformation& symbol) -> std::string {
                // Each cell looks up its field match by id in the type's current list, so an
                // edited match shows its new value and a removed one shows an empty cell.
                const auto itemType = weakType.lock();
                if (!itemType)
                    return {};
                for (const CustomItemTypeFieldMatch& match : itemType->fieldMatches()) {
                    if (match.id == id)
                        return m_fieldMatchValues.value(symbol, match);
                }
                return {};
            };
            // The column is keyed by the field match's id and titled with its name as it is at
            // configure time.
            columns.push_back({fieldMatch.id, text::toQString(fieldMatch.name), std::move(value)});
        }
    }
    m_table->setCustomColumns(std::move(columns));
}

void ItemsContentView::refresh() {
    // Skipped only during the filter clear in configureAfresh().
    if (m_holdRefresh)
        return;
    m_table->tableModel()->refresh();
}

void ItemsContentView::refreshScopes() {
    // The scope comes from the window's binding; the tab order is rebuilt because the bar's button
    // list is read anew from the scope bar.
    m_scopeBar->setScopes(itemScopes(m_model), m_bindings.itemScope ? m_bindings.itemScope() : ItemScope::all());
    orderTabStops();
}

void ItemsContentView::orderTabStops() {
    // Top to bottom: the filter, the quick look, the scopes, the table (the
    // scope buttons are made after the table).
    QWidget* previous = m_quickLookButton;
    // The chain is filter, quick-look button, each scope button in order, then the table; with no
    // scope buttons the quick-look button links straight to the table.
    QWidget::setTabOrder(m_filter, previous);
    for (ItemScopeBarButton* button : m_scopeBar->buttons()) {
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
    QWidget::setTabOrder(previous, m_table);
}

void ItemsContentView::selectionChanged() {
    // There is a selection only when the binding has a getter and that getter returns a value.
    const bool hasSelection = m_bindings.selection.get && m_bindings.selection.get().has_value();
    m_quickLookButton->setEnabled(hasSelection);
    m_table->showSelection();
}

// The error text is replaced only when the sentence differs, because setPlainText resets the
// cursor and the scroll position, and an unchanged error would otherwise lose the user's
// selection.
void ItemsContentView::refreshStatus() {
    const auto& error = m_model.serverError();
    const QString sentence = error ? text::toQString(error->message()) : QString();
    if (sentence != m_serverError->toPlainText())
        m_serverError->setPlainText(sentence);
    // Visible exactly while the model holds a server error.
    m_serverError->setVisible(error.has_value());
    // Fitted after setVisible, since fitServerError() does nothing while the text is hidden.
    fitServerError();
    const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID);
    if (!tools || !tools->languageServerManager) {
        m_status->setText(QString());
        return;
    }
    m_status->setText(text::toQString(languageServerStatusLine(m_model, *tools->languageServerManager)));
}

bool ItemsContentView::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on in every case; the resize only triggers a re-measure.
    if (watched == m_serverError && event->type() == QEvent::Resize)
        fitServerError();
    return QWidget::eventFilter(watched, event);
}

void ItemsContentView::fitServerError() {
    // Hidden, it holds no sentence to measure.
    if (m_serverError->isHidden())
        return;
    // As tall as the sentence wrapped at the pane's whole width, up to four
    // lines (without the margin below them, so that no part of a fifth
    // shows); the rest scrolls.
    QTextDocument* document = m_serverError->document();
    // A clone is measured so that setting a text width on it leaves the shown document's layout
    // untouched.
    const std::unique_ptr<QTextDocument> probe(document->clone());
    // The measuring width is the widget's width minus both side margins, clamped at 0 for a widget
    // narrower than its margins.
    probe->setTextWidth(std::max(0, m_serverError->width() - 2 * serverErrorSideMargin));
    // Four line spacings plus one document margin: with a line spacing of 17 and a margin of 4
    // this gives 72, while a one-line sentence measures about 25 and is shown at that height.
    const int most = 4 * m_serverError->fontMetrics().lineSpacing() + int(document->documentMargin());
    // The document's height is fractional, so it is rounded up before the cap is applied.
    m_serverError->setFixedHeight(std::min(int(std::ceil(probe->size().height())), most));
}

void ItemsContentView::refreshTitle() { m_title->setText(navigationTitle()); }

QLabel* ItemsContentView::titleLabel() const { return m_title; }

QLabel* ItemsContentView::statusLabel() const { return m_status; }

QString ItemsContentView::navigationTitle() const {
    // A user-defined type's name is shown as it is; the built-in and all-items lists both show
    // "Items".
    if (m_source.customItemType)
        return text::toQString(m_source.customItemType->name());
    return QStringLiteral("Items");
}

QString ItemsContentView::searchTerm() const { return m_filter->text(); }

void ItemsContentView::setSearchTerm(const QString& term) { m_filter->setText(term); }

void ItemsContentView::showQuickLook() {
    // The selection is read through the window's binding; with no getter or no selected item
    // nothing opens.
    const std::optional<std::string> id = m_bindings.selection.get ? m_bindings.selection.get() : std::nullopt;
    if (!id)
        return;
    // The popup is built lazily and again after each close, since it deletes itself on close;
    // m_quickLookText is set together with it and read only while m_quickLook is non-null.
    if (!m_quickLook) {
        m_quickLook = new QFrame(this, Qt::Popup);
        m_quickLook->setObjectName(QStringLiteral("quickLook"));
        m_quickLook->setFrameShape(QFrame::StyledPanel);
        m_quickLook->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(m_quickLook);
        layout->setContentsMargins(8, 8, 8, 8);
        m_quickLookText = new QPlainTextEdit(m_quickLook);
        m_quickLookText->setReadOnly(true);
        m_quickLookText->setFrameShape(QFrame::NoFrame);
        // No wrapping: long lines scroll sideways, and quickLookSourceText() cuts the longest
        // ones.
        m_quickLookText->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(14);  // 14 points on macOS
        m_quickLookText->setFont(font);
        layout->addWidget(m_quickLookText);
    }
    // An item gone from the model since it was selected shows nothing.
    // Of items sharing the identifier, the first (the one the table selects).
    const auto symbol = m_model.firstSymbolWithID(*id);
    m_quickLookText->setPlainText(symbol ? quickLookSourceText(symboltexts::sourceText(*symbol)) : QString());
    // A fixed 560×320 popup whose right edge lines up with the button's right edge, just below it:
    // x = button width − 560 in the button's coordinates.
    m_quickLook->resize(560, 320);
    m_quickLook->move(m_quickLookButton->mapToGlobal(QPoint(m_quickLookButton->width() - 560,
                                                            m_quickLookButton->height())));
    m_quickLook->show();
}

QString ItemsContentView::quickLookText() const {
    // Empty while no quick look is open.
    return m_quickLook && m_quickLookText ? m_quickLookText->toPlainText() : QString();
}

}  // namespace lorvane
