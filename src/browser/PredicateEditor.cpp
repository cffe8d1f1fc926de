/*
 * Converts between a Predicate and editable rows of attribute, comparison and value, and keeps a
 * widget of those rows in step with the held predicate. rowsFor maps a predicate onto RowValues
 * through shapeOf and rowFor, and marks the view incomplete for any part no row fits. showRows
 * rebuilds the row widgets from that view, filling them under m_filling so no change is reported.
 * Each user edit goes through userChanged, which reads rowValues back, rebuilds the predicate with
 * predicateFor as an "and" of one comparison per row, hides the note and emits predicateChanged.
 */
#include "browser/PredicateEditor.h"

#include "browser/EditorSupport.h"
#include "lsp/SymbolKind.h"
#include "platform/Text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lorvane {

namespace {

using Op = PredicateOperatorType;

// Linear search in which the first shape with a matching key path wins, so a later duplicate is
// never used; returns null when no shape matches.
const PredicateShape* shapeOf(const PredicateShapes& shapes, std::string_view keyPath) {
    for (const PredicateShape& shape : shapes)
        if (shape.keyPath == keyPath)
            return &shape;
    return nullptr;
}

// Exact match against each symbol kind's display name; a kind row's value must pass this so that
// the kind combo can select it.
bool isKindName(std::string_view text) {
    for (SymbolKind kind : allSymbolKinds())
        if (displayName(kind) == text)
            return true;
    return false;
}

// The row that shows comparison, or none when no row can.
std::optional<PredicateEditor::RowValue> rowFor(const ComparisonPredicate& comparison,
                                                const PredicateShapes& shapes) {
    // A comparison fits a row only when its key path has a shape, its constant is text, the shape
    // offers its operator, and, for the kind attribute, the text names a kind. For example,
    // symbolKind with "contains" fails, because the kind shape offers only equalTo.
    const PredicateShape* shape = shapeOf(shapes, comparison.keyPath);
    const std::string* text = comparison.constantText();
    if (!shape || !text)
        return std::nullopt;
    if (std::find(shape->operators.begin(), shape->operators.end(), comparison.operatorType) == shape->operators.end())
        return std::nullopt;
    if (comparison.keyPath == PredicateEditor::kindKeyPath && !isKindName(*text))
        return std::nullopt;
    return PredicateEditor::RowValue{comparison.keyPath, comparison.operatorType, *text};
}

// Square buttons, rowHeight on each side, so that "+" and "−" line up with the row's other
// controls.
QToolButton* rowButton(const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setFixedSize(PredicateEditor::rowHeight, PredicateEditor::rowHeight);
    return button;
}

}  // namespace

// Function-local static, built once on the first call and shared by every caller afterwards.
const PredicateShapes& PredicateEditor::itemPredicateShapes() {
    static const PredicateShapes shapes = {
        {"filename", {Op::equalTo, Op::beginsWith, Op::contains, Op::endsWith}},
        {"symbolName", {Op::equalTo, Op::beginsWith, Op::contains, Op::endsWith}},
        {kindKeyPath, {Op::equalTo}},
        {"containerName", {Op::equalTo, Op::beginsWith, Op::contains, Op::endsWith}},
    };
    return shapes;
}

QString PredicateEditor::operatorTitle(PredicateOperatorType operatorType) {
    switch (operatorType) {
    case Op::equalTo: return QStringLiteral("is");
    case Op::beginsWith: return QStringLiteral("begins with");
    case Op::contains: return QStringLiteral("contains");
    case Op::endsWith: return QStringLiteral("ends with");
    // An operator that no row offers still gets a title, built from its numeric value.
    default: return QStringLiteral("operator %1").arg(qint64(operatorType));
    }
}

const QString& PredicateEditor::incompleteNote() {
    static const QString note =
        QStringLiteral("Some conditions of this item type can't be shown here; changing a row replaces them.");
    return note;
}

// No shapes yields a default RowValue with an empty key path and equalTo. A shape with no
// operators falls back to equalTo. A kind row starts on the first kind's name, so that its value
// passes isKindName.
PredicateEditor::RowValue PredicateEditor::blankRow(const PredicateShapes& shapes) {
    if (shapes.empty())
        return {};
    RowValue row{shapes.front().keyPath, shapes.front().operators.empty() ? Op::equalTo : shapes.front().operators.front(),
                 ""};
    if (row.keyPath == kindKeyPath)
        row.value = std::string(displayName(allSymbolKinds().front()));
    return row;
}

// Only one level is read: a nested compound has no comparison, so it becomes no row and marks the
// view incomplete, as does any comparison rowFor rejects.
PredicateEditor::RowsView PredicateEditor::rowsFor(const Predicate& predicate, const PredicateShapes& shapes) {
    RowsView view;
    auto take = [&](const Predicate& node) {
        const ComparisonPredicate* comparison = node.comparison();
        auto row = comparison ? rowFor(*comparison, shapes) : std::nullopt;
        if (row)
            view.rows.push_back(std::move(*row));
        else
            view.complete = false;
    };
    // An "or" or "not" still shows its fitting subpredicates as rows, but the view is flagged as
    // incomplete.
    if (const CompoundPredicate* compound = predicate.compound()) {
        // Only an "and" joins rows the way the rows do.
        if (compound->type != CompoundPredicateType::andPredicate)
            view.complete = false;
        for (const Predicate& sub : compound->subpredicates)
            take(sub);
    } else {
        take(predicate);
    }
    // There is always at least one row. An empty "and", or a predicate with nothing showable, gets
    // one blank row, and complete keeps whatever was computed above.
    if (view.rows.empty())
        view.rows.push_back(blankRow(shapes));
    return view;
}

// Row order is kept, and every comparison carries rowOptions. An empty vector gives an "and" with
// no subpredicates.
Predicate PredicateEditor::predicateFor(const std::vector<RowValue>& rows) {
    CompoundPredicate compound{CompoundPredicateType::andPredicate, {}};
    for (const RowValue& row : rows)
        compound.subpredicates.emplace_back(ComparisonPredicate{row.keyPath, row.operatorType, row.value, rowOptions});
    return Predicate(std::move(compound));
}

// Starts from an empty "and", which rowsFor shows as one blank row with complete still true, so
// the note starts hidden.
PredicateEditor::PredicateEditor(PredicateShapes shapes, QWidget* parent)
    : QWidget(parent), m_shapes(std::move(shapes)), m_predicate(Predicate::emptyAnd()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setSpacing(2);
    layout->addLayout(m_rowsLayout);
    m_note = new QLabel(incompleteNote(), this);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    QPalette palette = m_note->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    m_note->setPalette(palette);
    m_note->hide();
    layout->addWidget(m_note);
    showRows(rowsFor(m_predicate, m_shapes));
}

void PredicateEditor::setPredicate(const Predicate& predicate) {
    // Setting the held predicate again leaves the rows as they are, including any value hidden
    // from view.
    if (predicate == m_predicate)
        return;
    m_predicate = predicate;
    showRows(rowsFor(m_predicate, m_shapes));
}

void PredicateEditor::showRows(const RowsView& view) {
    // Old row widgets are deleted at once, taking their controls and connections with them, before
    // the new rows are built.
    for (Row& row : m_rows)
        delete row.widget;
    m_rows.clear();
    for (const RowValue& value : view.rows) {
        m_rows.push_back(makeRow(value));
        m_rowsLayout->addWidget(m_rows.back().widget);
    }
    m_note->setVisible(!view.complete);
    updateRemoveButtons();
}

// Each row holds both a text field and a kind combo, and the key path decides which one is
// visible. Its handlers capture the row widget, not an index, and look the index up with indexOf
// when they fire, so they stay correct after rows above are added or removed.
PredicateEditor::Row PredicateEditor::makeRow(const RowValue& value) {
    Row row;
    row.widget = new QWidget(this);
    row.widget->setFixedHeight(rowHeight);
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    row.key = new QComboBox(row.widget);
    for (const PredicateShape& shape : m_shapes)
        row.key->addItem(text::toQString(shape.keyPath));
    row.op = new QComboBox(row.widget);
    row.text = new QLineEdit(row.widget);
    row.text->setMinimumWidth(160);
    row.kind = new QComboBox(row.widget);
    for (SymbolKind kind : allSymbolKinds())
        row.kind->addItem(text::toQString(displayName(kind)));
    row.remove = rowButton(QStringLiteral("−"), row.widget);
    row.remove->setToolTip(QStringLiteral("Remove this row"));
    row.add = rowButton(QStringLiteral("+"), row.widget);
    row.add->setToolTip(QStringLiteral("Add a row"));
    for (QWidget* widget : {static_cast<QWidget*>(row.key), static_cast<QWidget*>(row.op)})
        widget->setFixedHeight(rowHeight);
    row.text->setFixedHeight(rowHeight);
    row.kind->setFixedHeight(rowHeight);
    layout->addWidget(row.key);
    layout->addWidget(row.op);
    layout->addWidget(row.text, 1);
    layout->addWidget(row.kind, 1);
    layout->addWidget(row.remove);
    layout->addWidget(row.add);
    setRowValue(row, value);

    QWidget* widget = row.widget;
    // Changing the attribute refills the operators and keeps the previous one when the new shape
    // offers it. For example, filename "contains" switched to symbolKind falls back to "is". The
    // text field keeps its old text while hidden.
    connect(row.key, &QComboBox::activated, this, [this, widget] {
        const int index = indexOf(widget);
        if (index < 0)
            return;
        Row& current = m_rows[index];
        const std::string keyPath = text::fromQString(current.key->currentText());
        const auto selected = PredicateOperatorType(current.op->currentData().toLongLong());
        fillOperators(current, keyPath, selected);
        const bool kindRow = keyPath == kindKeyPath;
        current.text->setVisible(!kindRow);
        current.kind->setVisible(kindRow);
        userChanged();
    });
    connect(row.op, &QComboBox::activated, this, [this] { userChanged(); });
    connect(row.kind, &QComboBox::activated, this, [this] { userChanged(); });
    connect(row.text, &QLineEdit::textEdited, this, [this] { userChanged(); });
    connect(row.add, &QToolButton::clicked, this, [this, widget] {
        const int index = indexOf(widget);
        if (index < 0)
            return;
        Row added = makeRow(blankRow(m_shapes));
        // The new row goes directly after the clicked one. The layout index matches the m_rows
        // index because m_rowsLayout holds only row widgets, in m_rows order.
        m_rows.insert(m_rows.begin() + index + 1, added);
        m_rowsLayout->insertWidget(index + 1, added.widget);
        updateRemoveButtons();
        userChanged();
    });
    connect(row.remove, &QToolButton::clicked, this, [this, widget] {
        const int index = indexOf(widget);
        // The last row is never removed, even if the click arrives while its button is disabled.
        if (index < 0 || m_rows.size() <= 1)
            return;
        QWidget* removed = m_rows[index].widget;
        m_rowsLayout->removeWidget(removed);
        // The handler runs inside a button owned by the removed widget, so deletion is deferred,
        // and hiding makes the row vanish at once.
        removed->hide();
        removed->deleteLater();
        m_rows.erase(m_rows.begin() + index);
        updateRemoveButtons();
        userChanged();
    });
    return row;
}

void PredicateEditor::setRowValue(Row& row, const RowValue& value) {
    // m_filling stops userChanged from rewriting the predicate while the controls are set from
    // code.
    m_filling = true;
    row.key->setCurrentText(text::toQString(value.keyPath));
    fillOperators(row, value.keyPath, value.operatorType);
    const bool kindRow = value.keyPath == kindKeyPath;
    if (kindRow)
        row.kind->setCurrentText(text::toQString(value.value));
    else
        row.text->setText(text::toQString(value.value));
    row.text->setVisible(!kindRow);
    row.kind->setVisible(kindRow);
    m_filling = false;
}

// An unknown key path leaves the operator combo empty. Each item stores its operator as qint64
// data, which rowValues reads back.
void PredicateEditor::fillOperators(Row& row, const std::string& keyPath, PredicateOperatorType selected) {
    row.op->clear();
    const PredicateShape* shape = shapeOf(m_shapes, keyPath);
    if (!shape)
        return;
    for (PredicateOperatorType operatorType : shape->operators)
        row.op->addItem(operatorTitle(operatorType), qint64(operatorType));
    const int index = row.op->findData(qint64(selected));
    // Selects the first offered operator when the requested one is not in the shape.
    row.op->setCurrentIndex(index >= 0 ? index : 0);
}

// Returns -1 when the widget is no longer among the rows, and every handler ignores that case.
int PredicateEditor::indexOf(const QWidget* rowWidget) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].widget == rowWidget)
            return int(i);
    return -1;
}

void PredicateEditor::updateRemoveButtons() {
    // Remove is enabled only while more than one row exists.
    for (Row& row : m_rows)
        row.remove->setEnabled(m_rows.size() > 1);
}

std::vector<PredicateEditor::RowValue> PredicateEditor::rowValues() const {
    std::vector<RowValue> values;
    values.reserve(m_rows.size());
    for (const Row& row : m_rows) {
        RowValue value;
        value.keyPath = text::fromQString(row.key->currentText());
        value.operatorType = PredicateOperatorType(row.op->currentData().toLongLong());
        // The value comes from whichever control the key path makes visible; the other control is
        // ignored.
        value.value = text::fromQString(value.keyPath == kindKeyPath ? row.kind->currentText() : row.text->text());
        values.push_back(std::move(value));
    }
    return values;
}

void PredicateEditor::userChanged() {
    if (m_filling)
        return;
    m_predicate = predicateFor(rowValues());
    // After any user change the predicate is exactly what the rows show, so any hidden parts are
    // replaced and the note no longer applies.
    m_note->hide();
    Q_EMIT predicateChanged();
}

}  // namespace lorvane
