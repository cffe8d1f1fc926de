/*
 * Builds the inspector panel for the selected symbol: a header with parent link, name, kind and
 * location, a height-bounded source box, incoming and outgoing reference sections, and two "Learn
 * more" notices. ItemInspector keeps the Inputs from its column, looks the selected identifier up
 * in ModelData and redraws everything on model resets and changes. The reference sections alone
 * are redrawn when the shown symbol's references change or a loader's stage or connection flag
 * changes. The content widgets are built the first time something is selected and then kept:
 * hidden while nothing is selected, with their per-item states cleared when shown again.
 */
#include "browser/ItemInspector.h"

#include "browser/EditorLink.h"
#include "browser/ElidedText.h"
#include "browser/TextStyles.h"
#include "lsp/SymbolInformation.h"
#include "platform/Text.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/SymbolTexts.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace lorvane {

namespace {

// Like plainTextLabel with the primary tone, with the weight raised to DemiBold.
QLabel* semiboldLabel(const QString& text, TextStyle style, QWidget* parent) {
    QLabel* label = plainTextLabel(text, style, TextTone::primary, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

}  // namespace

QString sourceBoxText(std::string_view sourceText) {
    // When graphemePrefix gives a prefix for sourceBoxCharacterLimit, that prefix is shown, ending
    // in "… (truncated)"; otherwise the whole source text. Counting graphemes keeps a combined
    // character whole at the cut.
    if (const auto prefix = text::graphemePrefix(sourceText, sourceBoxCharacterLimit))
        return text::toQString(*prefix) + QStringLiteral("\u2026 (truncated)");
    return text::toQString(sourceText);
}

QString locationCaption(const SymbolInformation& symbol, std::string_view projectDirectory) {
    // The location as it renders itself for the project directory, turned into a QString.
    return text::toQString(symbol.location.displayString(projectDirectory));
}

ItemInspectorHeader::ItemInspectorHeader(SelectParent selectParent, QWidget* parent)
    : QWidget(parent), m_selectParent(std::move(selectParent)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // Both the top-level label and the parent row are built; setSymbol shows exactly one of them.
    m_topLevel = plainTextLabel(QStringLiteral("Top-level item"), TextStyle::body, TextTone::secondary, this);
    layout->addWidget(m_topLevel);
    m_parentRow = new QWidget(this);
    auto* parentRow = new QHBoxLayout(m_parentRow);
    parentRow->setContentsMargins(0, 0, 0, 0);
    parentRow->setSpacing(0);
    parentRow->addWidget(plainTextLabel(QStringLiteral("Parent: "), TextStyle::body, TextTone::secondary, m_parentRow));
    m_parentLink = new LinkButton(m_parentRow);
    m_parentLink->setObjectName(QStringLiteral("parentLink"));
    parentRow->addWidget(m_parentLink);
    parentRow->addStretch(1);
    layout->addWidget(m_parentRow);
    // The click uses the symbol from the last setSymbol, and is ignored with no handler or no
    // symbol.
    connect(m_parentLink, &QPushButton::clicked, this, [this] {
        if (m_selectParent && m_symbol)
            m_selectParent(m_symbol);
    });

    // The name is cut at the end; its font is title2 made semibold.
    m_name = new ElidedLabel(QString(), this);
    m_name->setFont(fontFor(TextStyle::title2));
    QFont semibold = m_name->font();
    semibold.setWeight(QFont::DemiBold);
    m_name->setFont(semibold);
    layout->addWidget(m_name);

    auto* captions = new QHBoxLayout();
    m_kind = plainTextLabel(QString(), TextStyle::caption, TextTone::tertiary, this);
    // ElideMiddle keeps both the start and the end of a long location text, where the file name
    // and line are.
    m_location = new ElidedLabel(QString(), this, Qt::ElideMiddle);
    m_location->setFont(fontFor(TextStyle::caption));
    applyTone(m_location, TextTone::tertiary);
    captions->addWidget(m_kind, 0, Qt::AlignVCenter);
    captions->addWidget(m_location, 1, Qt::AlignVCenter);
    layout->addLayout(captions);
}

void ItemInspectorHeader::setSymbol(const std::shared_ptr<SymbolInformation>& symbol,
                                    std::string_view projectDirectory) {
    m_symbol = symbol;
    // A null symbol is only stored; the widgets keep the previous symbol's texts.
    if (!symbol)
        return;
    const bool hasParent = symbol->parent != nullptr;
    m_topLevel->setVisible(!hasParent);
    m_parentRow->setVisible(hasParent);
    // The parent link text is only set when there is a parent; the row is hidden otherwise.
    if (hasParent)
        m_parentLink->setLinkText(text::toQString(symbol->parent->name));
    m_name->setText(text::toQString(symbol->name));
    m_kind->setText(text::toQString(displayName(symbol->kind)));
    m_location->setText(lorvane::locationCaption(*symbol, projectDirectory));
}

ItemInspectorSource::ItemInspectorSource(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Read-only and with no text interaction: no cursor and no selection, only scrolling.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    setFont(font);
    setStyleSheet(QStringLiteral("QPlainTextEdit { border: 0.5px solid palette(mid); border-radius: 4px; "
                                 "padding: 5px; background: transparent; }"));
    setMinimumHeight(0);
    // Sources taller than maximumBoxHeight scroll inside the box.
    setMaximumHeight(maximumBoxHeight);
}

void ItemInspectorSource::setSymbol(const SymbolInformation& symbol) { setSourceText(symboltexts::sourceText(symbol)); }

void ItemInspectorSource::setSourceText(std::string_view sourceText) {
    const QString text = sourceBoxText(sourceText);
    // The same text is not set again, so a repeated redraw leaves the document untouched.
    if (text != toPlainText())
        setPlainText(text);
    // As tall as its lines (and a horizontal scroll bar) need, up to the limit.
    const int lines = std::max(1, document()->blockCount());
    // Frame on both sides, document margin on both sides, and 10 for the style sheet's 5px padding
    // top and bottom; e.g. 3 lines at spacing 15 with frame width 1 and margin 4 give 45 + 20 plus
    // the scroll bar's height.
    const int frame = 2 * frameWidth() + 2 * int(document()->documentMargin()) + 10;
    const int height = lines * fontMetrics().lineSpacing() + frame + horizontalScrollBar()->sizeHint().height();
    setFixedHeight(std::min(height, maximumBoxHeight));
}

LearnMoreNotice::LearnMoreNotice(const QString& title, const QStringList& paragraphs, QWidget* parent)
    : QWidget(parent), m_paragraphs(paragraphs) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(semiboldLabel(title, TextStyle::body, this));
    auto* row = new QHBoxLayout();
    row->addWidget(plainTextLabel(QStringLiteral("Not built yet."), TextStyle::body, TextTone::secondary, this), 0,
                   Qt::AlignVCenter);
    m_button = new LinkButton(this);
    m_button->setObjectName(QStringLiteral("learnMore"));
    m_button->setLinkText(QStringLiteral("Learn more\u2026"));
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addLayout(row);
    // The button only opens the popup; closing is left to the popup itself.
    connect(m_button, &QPushButton::clicked, this, [this] { setShowLearnMore(true); });
}

// Reads visibility, so a popup closed by a click elsewhere reports false.
bool LearnMoreNotice::showLearnMore() const { return m_popover && m_popover->isVisible(); }

void LearnMoreNotice::setShowLearnMore(bool show) {
    if (!show) {
        if (m_popover)
            m_popover->hide();
        return;
    }
    if (!m_popover) {
        // A popup closes when the user clicks anywhere else.
        m_popover = new QFrame(this, Qt::Popup);
        m_popover->setObjectName(QStringLiteral("learnMorePopover"));
        m_popover->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(17, 17, 17, 17);
        layout->setSpacing(12);
        for (const QString& paragraph : m_paragraphs) {
            QLabel* label = plainTextLabel(paragraph, TextStyle::callout, TextTone::primary, m_popover);
            label->setWordWrap(true);
            // A fixed width gives wrapped labels their whole height.
            label->setFixedWidth(200);
            layout->addWidget(label);
        }
        // SetFixedSize makes the popup exactly as large as its labels need.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
    // Resized before its size is read for placement.
    m_popover->adjustSize();
    // Under the button, kept inside its window (above it when there is no
    // room below).
    const QWidget* top = m_button->window();
    const QRect area(top->mapToGlobal(QPoint(0, 0)), top->size());
    const QSize size = m_popover->size();
    QPoint at = m_button->mapToGlobal(QPoint(0, m_button->height()));
    // If the popup would pass the window's bottom it goes above the button, but not above the
    // window's top; e.g. with the window bottom at 599, a button bottom at 550 and a popup 120
    // high, 670 > 599, so it sits 120 above the button's top.
    if (at.y() + size.height() > area.bottom())
        at.setY(std::max(area.top(), m_button->mapToGlobal(QPoint(0, 0)).y() - size.height()));
    // x is pulled left so the right edge stays in the window, but never left of the window's left
    // edge.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() - size.width())));
    m_popover->move(at);
    m_popover->show();
}

// A LearnMoreNotice with fixed texts and no behaviour of its own.
ItemInspectorActions::ItemInspectorActions(QWidget* parent)
    : LearnMoreNotice(
          QStringLiteral("Actions"),
          {QStringLiteral("It'd be cool if you could define custom actions for different item types."),
           QStringLiteral("For example, when you select a test, you might define an action to run that test and show "
                          "the result in this sidebar (along with a history of test results)."),
           QStringLiteral("Or when you select an API endpoint, you might define an action that'll generate copyable "
                          "cURL examples for invoking that API, or show a history of requests to that endpoint."),
           QStringLiteral("Let me know if this is a feature you'd be interested in.")},
          parent) {}

ItemInspectorDocumentationReferences::ItemInspectorDocumentationReferences(QWidget* parent)
    : LearnMoreNotice(
          QStringLiteral("Documentation References"),
          {QStringLiteral("Orrelin will let you write documentation and create diagrams that relate to your code."),
           QStringLiteral("You'll be able to embed references to items in your codebase in a more native way than "
                          "just linking to Github. You'll be able to embed the results of a query across your "
                          "codebase, and Orrelin will keep the results up-to-date in your documentation. You'll "
                          "even be able to generate diagrams from queries, and, of course, Orrelin will keep them "
                          "up-to-date."),
           QStringLiteral("When you're looking at a codebase item, you might also want to know where that item is "
                          "referenced in documentation. That way, you can see if there's any context or assumptions "
                          "you might need to account for, or documentation that you'll need to update as a result "
                          "of your changes."),
           QStringLiteral("Let me know if this is a feature you'd be interested in.")},
          parent) {}

ItemInspector::ItemInspector(ModelData& modelData, std::shared_ptr<ProjectManager> projectManager, OpenUrl openUrl,
                             QWidget* parent)
    : QWidget(parent), m_model(modelData), m_projectManager(std::move(projectManager)),
      m_openUrl(std::move(openUrl)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Shown whenever no symbol is found for the selection.
    m_nothingSelected = plainTextLabel(QStringLiteral("Nothing selected."), TextStyle::title2, TextTone::secondary, this);
    m_nothingSelected->setAlignment(Qt::AlignCenter);
    m_nothingSelected->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_nothingSelected);

    // Both whole-model signals redraw everything, looking the symbol up again by identifier.
    connect(&m_model, &ModelData::symbolsReset, this, &ItemInspector::redraw);
    connect(&m_model, &ModelData::changed, this, &ItemInspector::redraw);
    connect(&m_model, &ModelData::symbolReferencesChanged, this,
            [this](const std::shared_ptr<SymbolInformation>& symbol) {
                // Only reference changes of the shown symbol, compared by pointer, redraw the
                // sections.
                if (symbol && symbol == m_shown)
                    redrawSections();
            });
    // The inputs are still empty here, so this shows "Nothing selected."
    redraw();
}

ItemInspector::~ItemInspector() {
    // The loaders are not owned here; their connections are cut before the inspector's members are
    // destroyed.
    for (const auto& connection : m_loaderConnections)
        disconnect(connection);
}

void ItemInspector::setInputs(Inputs inputs) {
    // Loaders are connected before the redraw that reads their stages.
    m_inputs = std::move(inputs);
    observeLoaders();
    redraw();
}

void ItemInspector::observeLoaders() {
    // Earlier loaders must stop triggering redraws once the inputs are replaced.
    for (const auto& connection : m_loaderConnections)
        disconnect(connection);
    m_loaderConnections.clear();
    for (const auto& loader : {m_inputs.loadIncomingReferencesForSymbolAction,
                               m_inputs.loadOutgoingReferencesForSymbolAction}) {
        // A missing or already destroyed loader is skipped.
        if (!loader)
            continue;
        m_loaderConnections.push_back(
            connect(loader, &LoadReferencesForSymbolAction::stageChanged, this, &ItemInspector::redrawSections));
        m_loaderConnections.push_back(connect(loader, &LoadReferencesForSymbolAction::serverNotConnectedChanged,
                                              this, &ItemInspector::redrawSections));
    }
}

std::shared_ptr<SymbolInformation> ItemInspector::selectedSymbol() const {
    if (!m_inputs.selectedSymbolID)
        return nullptr;
    // If several symbols share the identifier, the model's first one is shown.
    return m_model.firstSymbolWithID(*m_inputs.selectedSymbolID);
}

void ItemInspector::selectParent(const std::shared_ptr<SymbolInformation>& symbol) {
    if (!symbol || !symbol->parent)
        return;
    // The parent's identifier as its texts read now.
    const std::string identifier = symboltexts::identifierText(*symbol->parent);
    // With nothing selected in the column the setter is empty and the click does nothing.
    if (m_inputs.setSelectedSymbolID)
        m_inputs.setSelectedSymbolID(identifier);
}

void ItemInspector::openReferenceInEditor(const SymbolInformation& reference) {
    // No noLink callback: a reference whose URI does not decode is only logged.
    openInEditor(reference.location, m_openUrl);
}

bool ItemInspector::showsNothingSelected() const { return !m_contentShown; }

void ItemInspector::buildContent() {
    m_scrollArea = new QScrollArea(this);
    // The content follows the area's width and never scrolls sideways; long texts are cut by the
    // elided widgets instead.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(m_scrollArea);
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(12);
    // The header reports its stored symbol, whose parent then becomes the selection.
    m_header = new ItemInspectorHeader([this](const auto& symbol) { selectParent(symbol); }, content);
    m_source = new ItemInspectorSource(content);
    const auto open = [this](const SymbolInformation& reference) { openReferenceInEditor(reference); };
    m_incoming = new ItemInspectorIncomingReferences(open, content);
    m_outgoing = new ItemInspectorOutgoingReferences(open, content);
    for (ItemInspectorReferences* section : {static_cast<ItemInspectorReferences*>(m_incoming),
                                             static_cast<ItemInspectorReferences*>(m_outgoing)})
        section->setIsHeld([this](const SymbolInformation& item) { return m_model.rowOf(item).has_value(); });
    m_actions = new ItemInspectorActions(content);
    m_documentation = new ItemInspectorDocumentationReferences(content);
    stack->addWidget(m_header);
    stack->addWidget(m_source);
    stack->addWidget(divider(content));
    stack->addWidget(m_incoming);
    stack->addWidget(m_outgoing);
    stack->addWidget(divider(content));
    stack->addWidget(m_actions);
    stack->addWidget(divider(content));
    stack->addWidget(m_documentation);
    // The stretch keeps the sections packed at the top.
    stack->addStretch(1);
    m_scrollArea->setWidget(content);
    layout()->addWidget(m_scrollArea);
}

void ItemInspector::hideContent() {
    if (!m_contentShown)
        return;
    m_scrollArea->hide();
    m_contentShown = false;
    // Marks the states stale so the next showContent clears them.
    m_statesStale = true;
}

void ItemInspector::showContent() {
    // Built on the first selection only.
    if (!m_scrollArea)
        buildContent();
    // Only after a hide: moving from one selected item to another while shown keeps filters,
    // popups and scroll.
    if (m_statesStale) {
        // Kept, not built again (that costs a frame): its states start afresh.
        m_incoming->filterField()->clear();
        m_outgoing->filterField()->clear();
        m_actions->setShowLearnMore(false);
        m_documentation->setShowLearnMore(false);
        m_scrollArea->verticalScrollBar()->setValue(0);
        m_statesStale = false;
    }
    m_scrollArea->show();
    m_contentShown = true;
}

void ItemInspector::redraw() {
    // Looked up anew on each redraw, so a symbol replaced in the model is picked up.
    m_shown = selectedSymbol();
    if (!m_shown) {
        hideContent();
        m_nothingSelected->show();
        return;
    }
    m_nothingSelected->hide();
    showContent();
    // Without a project manager the location is rendered for an empty project directory.
    m_header->setSymbol(m_shown, m_projectManager ? std::string_view(m_projectManager->config().directory)
                                                  : std::string_view());
    m_source->setSymbol(*m_shown);
    redrawSections();
}

void ItemInspector::redrawSections() {
    // Also keeps the sections from being used before buildContent has made them.
    if (!m_shown || !m_contentShown)
        return;
    using Stage = LoadReferencesForSymbolAction::Stage;
    const auto stageOf = [](const QPointer<LoadReferencesForSymbolAction>& loader) {
        // A missing loader reads as idle and as connected.
        return loader ? loader->stage() : Stage::idle;
    };
    const auto notConnected = [](const QPointer<LoadReferencesForSymbolAction>& loader) {
        return loader && loader->serverNotConnected();
    };
    // Each section gets the symbol, its loader's stage, the reload action (empty when nothing can
    // be reloaded) and the connection flag.
    m_incoming->show(m_shown, stageOf(m_inputs.loadIncomingReferencesForSymbolAction),
                     m_inputs.reloadIncomingReferences, notConnected(m_inputs.loadIncomingReferencesForSymbolAction));
    m_outgoing->show(m_shown, stageOf(m_inputs.loadOutgoingReferencesForSymbolAction),
                     m_inputs.reloadOutgoingReferences, notConnected(m_inputs.loadOutgoingReferencesForSymbolAction));
}

}  // namespace lorvane
