#pragma once

#include "project/Predicate.h"

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace lorvane {

// One kind of row: the item attribute it compares and the comparisons it
// offers, in menu order.
struct PredicateShape {
    std::string keyPath;
    std::vector<PredicateOperatorType> operators;
};
using PredicateShapes = std::vector<PredicateShape>;

// Edits a predicate as rows of attribute, comparison and value, joined by
// "and". Each change the user makes writes the whole predicate, the rows
// joined, and sends predicateChanged; a predicate set from outside replaces
// the rows and sends nothing. The last row cannot be removed.
//
// A stored predicate may hold what rows cannot show (an "or", a "not", nested
// groups, other attributes or comparisons, a value that is not text). The rows
// then show what they can, a note says that the rest is hidden, and the
// predicate stays as it was until the user changes a row.
class PredicateEditor : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 22;
    // Every comparison the rows write carries the normalized option.
    static constexpr ComparisonPredicateOptions rowOptions = 4;

    // "filename", "symbolName", "symbolKind" and "containerName"; the kind row
    // offers "is" only, the others "is", "begins with", "contains", "ends with".
    static const PredicateShapes& itemPredicateShapes();
    static QString operatorTitle(PredicateOperatorType operatorType);
    // The attribute whose value is chosen from the symbol kinds' names.
    static constexpr const char* kindKeyPath = "symbolKind";

    struct RowValue {
        std::string keyPath;
        PredicateOperatorType operatorType = PredicateOperatorType::equalTo;
        std::string value;
        bool operator==(const RowValue&) const = default;
    };
    struct RowsView {
        std::vector<RowValue> rows;  // at least one
        bool complete = true;        // false when parts of the predicate are not shown
    };
    // The rows that show predicate, and whether they show all of it.
    static RowsView rowsFor(const Predicate& predicate, const PredicateShapes& shapes);
    // The predicate the rows write: an "and" of one comparison per row.
    static Predicate predicateFor(const std::vector<RowValue>& rows);
    // The row a new row starts as.
    static RowValue blankRow(const PredicateShapes& shapes);

    static const QString& incompleteNote();

    explicit PredicateEditor(PredicateShapes shapes, QWidget* parent = nullptr);

    // Shows predicate, replacing the rows, unless it is the predicate already
    // held. Sends nothing.
    void setPredicate(const Predicate& predicate);
    const Predicate& predicate() const { return m_predicate; }

    int rowCount() const { return int(m_rows.size()); }
    std::vector<RowValue> rowValues() const;
    QComboBox* keyCombo(int row) const { return m_rows.at(row).key; }
    QComboBox* operatorCombo(int row) const { return m_rows.at(row).op; }
    QLineEdit* valueField(int row) const { return m_rows.at(row).text; }
    QComboBox* kindCombo(int row) const { return m_rows.at(row).kind; }
    QToolButton* addButton(int row) const { return m_rows.at(row).add; }
    QToolButton* removeButton(int row) const { return m_rows.at(row).remove; }
    // Visible while the rows do not show the whole predicate.
    QLabel* note() const { return m_note; }

Q_SIGNALS:
    // After a change made by the user; predicate() holds the result.
    void predicateChanged();

private:
    struct Row {
        QWidget* widget = nullptr;
        QComboBox* key = nullptr;
        QComboBox* op = nullptr;
        QLineEdit* text = nullptr;
        QComboBox* kind = nullptr;
        QToolButton* add = nullptr;
        QToolButton* remove = nullptr;
    };

    void showRows(const RowsView& view);
    Row makeRow(const RowValue& value);
    void setRowValue(Row& row, const RowValue& value);
    void fillOperators(Row& row, const std::string& keyPath, PredicateOperatorType selected);
    int indexOf(const QWidget* rowWidget) const;
    void updateRemoveButtons();
    // The user changed the rows: write the predicate they show.
    void userChanged();

    PredicateShapes m_shapes;
    Predicate m_predicate;
    std::vector<Row> m_rows;
    QVBoxLayout* m_rowsLayout;
    QLabel* m_note;
    bool m_filling = false;
};

}  // namespace lorvane
