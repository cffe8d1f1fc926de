#include "browser/ItemInspectorReferences.h"

#include "browser/EditorLink.h"
#include "browser/ElidedText.h"
#include "browser/Icons.h"
#include "browser/TextStyles.h"
#include "lsp/SymbolInformation.h"
#include "platform/Text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

namespace lorvane {

namespace {

using Stage = LoadReferencesForSymbolAction::Stage;

// The texts that set the twins apart.
struct SectionTexts {
    QString title;
    QString loading;
    QString nothingFound;
    QString nothingPassesFilter;
    Qt::Alignment projectRowAlignment;
};

const SectionTexts& textsOf(CallDirection direction) {
    static const SectionTexts incoming{QStringLiteral("Incoming References"),
                                       QStringLiteral("Loading incoming references"),
                                       QStringLiteral("No incoming references."),
                                       QStringLiteral("No incoming references match filter."), Qt::AlignVCenter};
    static const SectionTexts outgoing{QStringLiteral("Outgoing References"),
                                       QStringLiteral("Loading outgoing references"),
                                       QStringLiteral("No outgoing references."),
                                       QStringLiteral("No outgoing references match filter."), Qt::AlignBaseline};
    return direction == CallDirection::incoming ? incoming : outgoing;
}

// The note on the calls that a list left out because their file was
// ambiguous: with it the section claims neither that there are none nor that
// its rows are all.
QString unmatchedText(CallDirection direction, std::size_t count) {
    if (count == 0)
        return QString();
    const QString which = direction == CallDirection::incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing");
    if (count == 1)
        return QStringLiteral("1 %1 reference is not shown: the language server names its file as it names another "
                              "file of the project.")
            .arg(which);
    return QStringLiteral("%1 %2 references are not shown: the language server names their files as it names other "
                          "files of the project.")
        .arg(count)
        .arg(which);
}

// A label of plain text that keeps to one line while its row has room for
// it and wraps where the row has not: none of it is ever cut.
class WrappingLabel final : public QLabel {
public:
    WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }

    // One line wide, so that a row gives it its whole text before it gives
    // the rest to the others.
    QSize sizeHint() const override {
        // As the label lays its text out: the advance alone, rounded, can
        // fall a pixel short of it.
        const QRect line = fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                                      Qt::TextWordWrap, text());
        const QMargins margins = contentsMargins();
        const int width = line.width() + margins.left() + margins.right() + 2 * margin();
        return {width, heightForWidth(width)};
    }
};

}  // namespace

std::vector<std::shared_ptr<SymbolInformation>> referencesMatchingFilter(
    const std::vector<std::shared_ptr<SymbolInformation>>& references, const QString& filter) {
    const std::string wanted = text::lowercased(text::fromQString(filter));
    std::vector<std::shared_ptr<SymbolInformation>> matching;
    for (const auto& reference : references) {
        if (reference && text::contains(text::lowercased(reference->name), wanted))
            matching.push_back(reference);
    }
    return matching;
}

QWidget* referenceRow(const std::shared_ptr<SymbolInformation>& reference, Qt::Alignment projectRowAlignment,
                      const std::function<void(const SymbolInformation& reference)>& open, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto& provenance = reference->provenance;
    const bool ofProject = provenance.kind() == SymbolInformation::Provenance::Kind::ThisProject;
    const Qt::Alignment alignment = ofProject ? projectRowAlignment : Qt::AlignBaseline;
    const auto add = [&](QWidget* widget) { layout->addWidget(widget, 0, alignment); };
    add(plainTextLabel(text::toQString(displayName(reference->kind)), TextStyle::caption, TextTone::secondary, row));
    // The name gives way first when the column is narrow.
    auto* name = new ElidedLabel(text::toQString(reference->name), row);
    name->setObjectName(QStringLiteral("referenceName"));
    name->setFont(fontFor(TextStyle::body));
    layout->addWidget(name, 1, alignment);
    if (ofProject) {
        // A location whose path does not decode has no link to open.
        if (editorLinkText(reference->location)) {
            auto* button = new QToolButton(row);
            button->setObjectName(QStringLiteral("openReference"));
            button->setAutoRaise(true);
            button->setIcon(themedIcon(QStringLiteral("go-up"), QStringLiteral("arrow-up-forward")));
            button->setToolTip(QStringLiteral("Open in editor"));
            button->setAccessibleName(QStringLiteral("Open in editor"));
            // The row names the item as its list does, without keeping it.
            QObject::connect(button, &QToolButton::clicked, row,
                             [weakReference = std::weak_ptr<SymbolInformation>(reference), open] {
                                 const auto reference = weakReference.lock();
                                 if (reference && open)
                                     open(*reference);
                             });
            add(button);
        }
    } else {
        const QString label = provenance.kind() == SymbolInformation::Provenance::Kind::Stdlib
                                  ? QStringLiteral("Stdlib")
                                  : text::toQString(provenance.dependencyName());
        auto* origin = new ElidedLabel(label, row);
        origin->setFont(fontFor(TextStyle::caption));
        applyTone(origin, TextTone::secondary);
        layout->addWidget(origin, 0, alignment);
    }
    return row;
}

ItemInspectorReferences::ItemInspectorReferences(CallDirection direction, OpenReference open, QWidget* parent)
    : QWidget(parent), m_direction(direction), m_open(std::move(open)) {
    const SectionTexts& texts = textsOf(direction);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    auto* titleRow = new QHBoxLayout();
    auto* title = new ElidedLabel(texts.title, this);
    title->setFont(fontFor(TextStyle::body));
    QFont semibold = title->font();
    semibold.setWeight(QFont::DemiBold);
    title->setFont(semibold);
    titleRow->addWidget(title, 1);
    m_reload = new QToolButton(this);
    m_reload->setObjectName(QStringLiteral("reload"));
    m_reload->setAutoRaise(true);
    m_reload->setIcon(themedIcon(QStringLiteral("view-refresh"), QStringLiteral("arrow-clockwise")));
    m_reload->setToolTip(QStringLiteral("Reload"));
    m_reload->setAccessibleName(QStringLiteral("Reload"));
    m_reload->hide();
    titleRow->addWidget(m_reload);
    layout->addLayout(titleRow);
    connect(m_reload, &QToolButton::clicked, this, [this] {
        if (m_reloadAction && m_symbol)
            m_reloadAction(m_symbol);
    });

    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(QStringLiteral("Filter by name"));
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this, &ItemInspectorReferences::redraw);

    m_loading = new QWidget(this);
    auto* loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    m_loadingText = new WrappingLabel(texts.loading, m_loading);
    m_loadingText->setFont(fontFor(TextStyle::callout));
    applyTone(m_loadingText, TextTone::secondary);
    m_loadingBar = new QProgressBar(m_loading);
    // The text comes first: the bar takes what it leaves, down to a short
    // stub (a bar's own minimum is its full width), and the text wraps only
    // where even that leaves it too little room.
    m_loadingBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_loadingBar->setMinimumWidth(24);
    m_loadingBar->setRange(0, 0);  // indeterminate
    m_loadingBar->setTextVisible(false);
    m_loadingBar->setMaximumHeight(8);
    loadingRow->addWidget(m_loadingText, 0);
    loadingRow->addWidget(m_loadingBar, 1);
    layout->addWidget(m_loading);

    m_message = plainTextLabel(QString(), TextStyle::callout, TextTone::secondary, this);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    m_rowsBox = new QWidget(this);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    layout->addWidget(m_rowsBox);
    redraw();
}

void ItemInspectorReferences::show(const std::shared_ptr<SymbolInformation>& symbol, Stage stage, Reload reload,
                                   bool serverNotConnected) {
    m_symbol = symbol;
    m_stage = stage;
    m_reloadAction = std::move(reload);
    m_serverNotConnected = serverNotConnected;
    redraw();
}

void ItemInspectorReferences::clearRows() {
    // Later: this may run inside a row button's handler.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
}

void ItemInspectorReferences::redraw() {
    const SectionTexts& texts = textsOf(m_direction);
    const bool removed = m_symbol && m_symbol->removed;
    m_reload->setVisible(bool(m_reloadAction) && !removed);
    clearRows();
    const auto showMessage = [this](QString message) {
        // A load that could not ask leaves the list as it was: why comes first.
        if (m_serverNotConnected && m_stage == Stage::idle && m_symbol && !m_symbol->removed) {
            const QString why = QStringLiteral("Nothing was loaded: the language server was not connected.");
            message = message.isEmpty() ? why : why + QLatin1Char('\n') + message;
        }
        m_message->setText(message);
        m_message->setVisible(!message.isEmpty());
    };
    m_loading->setVisible(m_stage != Stage::idle);
    if (removed) {
        // Its calls were asked where another item may stand now: none shown.
        m_loading->hide();
        showMessage(QStringLiteral("This item was removed from its file."));
        m_rowsBox->hide();
        return;
    }
    if (m_stage != Stage::idle || !m_symbol) {
        showMessage(QString());
        m_rowsBox->hide();
        return;
    }
    const LazilyLoadedSymbolReferences& list =
        m_direction == CallDirection::incoming ? m_symbol->incomingCallingSymbols : m_symbol->outgoingCallingSymbols;
    const QString unmatched = unmatchedText(m_direction, list.unmatchedCount());
    // The items of the list that are still there.
    const LazilyLoadedSymbolReferences::Items references = list.symbols();
    if (list.state() == LazilyLoadedSymbolReferences::State::NotYetLoaded) {
        showMessage(QStringLiteral("References haven't been loaded."));
    } else if (list.isOutOfDate(m_isHeld)) {
        // A Reload replaced items that it named: what is left of it would
        // show some of the calls, or none, as if they were all. As a list
        // not loaded: no rows, and the reload loads it again.
        showMessage(QStringLiteral("References are out of date. Reload to load them again."));
    } else if (references.empty()) {
        showMessage(unmatched.isEmpty() ? texts.nothingFound : unmatched);
    } else {
        const QString filter = m_filter->text();
        const auto visible = filter.isEmpty() ? references : referencesMatchingFilter(references, filter);
        QStringList lines;
        if (visible.empty())
            lines << texts.nothingPassesFilter;
        if (!unmatched.isEmpty())
            lines << unmatched;
        showMessage(lines.join(QLatin1Char('\n')));
        for (const auto& reference : visible) {
            if (reference)
                m_rows->addWidget(referenceRow(reference, texts.projectRowAlignment, m_open, m_rowsBox));
        }
    }
    m_rowsBox->setVisible(m_rows->count() > 0);
}

QString ItemInspectorReferences::stateText() const {
    if (m_loading->isVisibleTo(this))
        return m_loadingText->text();
    return m_message->isVisibleTo(this) ? m_message->text() : QString();
}

bool ItemInspectorReferences::isLoading() const { return m_loading->isVisibleTo(this); }

std::vector<QWidget*> ItemInspectorReferences::rows() const {
    std::vector<QWidget*> out;
    for (int i = 0; i < m_rows->count(); ++i)
        out.push_back(m_rows->itemAt(i)->widget());
    return out;
}

}  // namespace lorvane
