/*
 * Drives a PredicateEditor through its widgets the way a user would, then checks the predicate it
 * holds and the predicateChanged signals it sends. Each test builds the editor from
 * itemPredicateShapes() and compares editor.predicate() with predicates made by row and allOf.
 * Changes made in the rows send the whole predicate as an "and" of one comparison per row.
 * setPredicate replaces the rows without sending anything. A stored predicate that the rows cannot
 * express is kept as it is, with a note shown, until a row changes.
 */
#include "browser/PredicateEditor.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace lorvane;

namespace {

using Op = PredicateOperatorType;

// Collects a combo's entries in index order, so a whole menu can be compared with one QStringList
// literal; an empty combo gives an empty list.
QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Picks an entry the way a user does: activated follows.
void choose(QComboBox* combo, const QString& text) {
    // findText gives -1 for an entry the menu lacks; the failed ASSERT then returns from this
    // helper only and prints the missing text, and the calling test goes on.
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    // setCurrentIndex alone never emits activated, because Qt emits that only for user
    // interaction, so it is emitted here by hand with the same index.
    Q_EMIT combo->activated(index);
}

// The default options value is the one every comparison written by the editor is expected to
// carry; stored predicates built with 0 show whether a stored value is kept or rewritten.
ComparisonPredicate row(std::string key, Op op, nlohmann::json constant, ComparisonPredicateOptions options = 4) {
    return ComparisonPredicate{std::move(key), op, std::move(constant), options};
}

// Wraps rows in an "and" compound, the shape the editor writes for any number of rows, even one.
Predicate allOf(std::vector<Predicate> rows) {
    return Predicate(CompoundPredicate{CompoundPredicateType::andPredicate, std::move(rows)});
}

}  // namespace

TEST(PredicateEditor, EachKeyOffersItsOperatorsAndValues) {
    PredicateEditor editor(PredicateEditor::itemPredicateShapes());
    // Shown, because isVisible() stays false for children of a hidden widget, and the value field
    // and kind menu are checked by their visibility.
    editor.show();
    ASSERT_EQ(editor.rowCount(), 1);
    EXPECT_EQ(items(editor.keyCombo(0)),
              (QStringList{"filename", "symbolName", "symbolKind", "containerName"}));
    EXPECT_EQ(editor.keyCombo(0)->height(), PredicateEditor::rowHeight);
    // The same row switches between keys in turn, so every text key is checked after a change away
    // from another key, not only in the row's first state.
    for (const QString key : {"filename", "symbolName", "containerName"}) {
        choose(editor.keyCombo(0), key);
        EXPECT_EQ(items(editor.operatorCombo(0)), (QStringList{"is", "begins with", "contains", "ends with"}));
        EXPECT_TRUE(editor.valueField(0)->isVisible()) << key.toStdString();
        EXPECT_FALSE(editor.kindCombo(0)->isVisible());
    }
    // symbolKind narrows the operators to "is" and swaps the free text field for the kind menu.
    choose(editor.keyCombo(0), "symbolKind");
    EXPECT_EQ(items(editor.operatorCombo(0)), QStringList{"is"});
    EXPECT_FALSE(editor.valueField(0)->isVisible());
    ASSERT_TRUE(editor.kindCombo(0)->isVisible());
    const QStringList kinds = items(editor.kindCombo(0));
    ASSERT_EQ(kinds.size(), 26);
    EXPECT_EQ(kinds.front(), "File");
    EXPECT_EQ(kinds[21], "EnumMember");
    EXPECT_EQ(kinds.back(), "TypeParameter");
}

TEST(PredicateEditor, RemovingRowsStopsAtOne) {
    PredicateEditor editor(PredicateEditor::itemPredicateShapes());
    // A lone row's remove button starts disabled.
    EXPECT_FALSE(editor.removeButton(0)->isEnabled());
    editor.addButton(0)->click();
    editor.addButton(1)->click();
    ASSERT_EQ(editor.rowCount(), 3);
    // Rows go 3 → 2 by removing the last row, then 2 → 1 by removing the first.
    editor.removeButton(2)->click();
    editor.removeButton(0)->click();
    ASSERT_EQ(editor.rowCount(), 1);
    EXPECT_FALSE(editor.removeButton(0)->isEnabled());
    // QAbstractButton::click() does nothing on a disabled button, but an emitted clicked still
    // reaches the connected slots, so this checks that the handler itself refuses to remove the
    // last row.
    Q_EMIT editor.removeButton(0)->clicked();
    EXPECT_EQ(editor.rowCount(), 1);
}

// Each user change writes the whole predicate, the rows joined by "and",
// each comparison with the normalized option.
TEST(PredicateEditor, EveryChangeWritesTheWholePredicate) {
    struct Case {
        const char* what;
        std::function<void(PredicateEditor&)> change;
        Predicate expected;
    };
    // Each case starts from a fresh editor on the filename key; the expected constant is ""
    // wherever no text was typed, and a kind row writes its kind name as the constant.
    const Case cases[] = {
        {"typing a value",
         [](PredicateEditor& e) { QTest::keyClicks(e.valueField(0), "get"); },
         allOf({row("filename", Op::equalTo, "get")})},
        {"choosing an operator",
         [](PredicateEditor& e) {
             choose(e.keyCombo(0), "symbolName");
             choose(e.operatorCombo(0), "begins with");
         },
         allOf({row("symbolName", Op::beginsWith, "")})},
        {"choosing the kind row", [](PredicateEditor& e) { choose(e.keyCombo(0), "symbolKind"); },
         allOf({row("symbolKind", Op::equalTo, "File")})},
        {"choosing a kind",
         [](PredicateEditor& e) {
             choose(e.keyCombo(0), "symbolKind");
             choose(e.kindCombo(0), "Struct");
         },
         allOf({row("symbolKind", Op::equalTo, "Struct")})},
        {"adding a row",
         [](PredicateEditor& e) {
             QTest::keyClicks(e.valueField(0), "a");
             // The added row starts on the filename key with an empty value; only its operator is
             // then changed, to "ends with".
             e.addButton(0)->click();
             choose(e.operatorCombo(1), "ends with");
         },
         allOf({row("filename", Op::equalTo, "a"), row("filename", Op::endsWith, "")})},
        {"removing a row",
         [](PredicateEditor& e) {
             e.addButton(0)->click();
             QTest::keyClicks(e.valueField(1), "b");
             // Removing row 0 leaves the row that holds "b" as the only row, so the written "and"
             // has one comparison.
             e.removeButton(0)->click();
         },
         allOf({row("filename", Op::equalTo, "b")})},
    };
    // Each case gets a new editor and a new spy, attached before the change, so nothing sent by an
    // earlier case is counted.
    for (const Case& c : cases) {
        PredicateEditor editor(PredicateEditor::itemPredicateShapes());
        editor.show();
        QSignalSpy written(&editor, &PredicateEditor::predicateChanged);
        c.change(editor);
        // Only checks that something was sent; typing "get" goes through three key presses and may
        // send more than once.
        ASSERT_FALSE(written.isEmpty()) << c.what;
        EXPECT_EQ(editor.predicate(), c.expected) << c.what << ": " << editor.predicate().toJson().dump();
    }
}

TEST(PredicateEditor, APredicateFromOutsideReplacesTheRowsAndSendsNothing) {
    PredicateEditor editor(PredicateEditor::itemPredicateShapes());
    editor.show();
    // The empty "and" a new type starts with: one blank row, kept as it is.
    EXPECT_EQ(editor.rowCount(), 1);
    // A fresh editor's single blank row reads back as exactly Predicate::emptyAnd().
    EXPECT_EQ(editor.predicate(), Predicate::emptyAnd());
    EXPECT_FALSE(editor.note()->isVisible());

    QSignalSpy written(&editor, &PredicateEditor::predicateChanged);
    // Options 0 differ from what the editor writes for a row, so the equality below holds only if
    // setPredicate keeps the stored predicate instead of rebuilding it from its rows.
    const Predicate stored = allOf({row("symbolName", Op::contains, "Widget", 0), row("symbolKind", Op::equalTo, "Class")});
    editor.setPredicate(stored);
    EXPECT_TRUE(written.isEmpty());
    EXPECT_EQ(editor.predicate(), stored);
    ASSERT_EQ(editor.rowCount(), 2);
    EXPECT_EQ(editor.keyCombo(0)->currentText(), "symbolName");
    EXPECT_EQ(editor.operatorCombo(0)->currentText(), "contains");
    EXPECT_EQ(editor.valueField(0)->text(), "Widget");
    // The second stored row is a symbolKind comparison, so its constant appears in the kind menu,
    // not in the text field.
    EXPECT_EQ(editor.kindCombo(1)->currentText(), "Class");
    EXPECT_FALSE(editor.note()->isVisible());

    // Two rows collapse back to one blank row, still without a signal.
    editor.setPredicate(Predicate::emptyAnd());
    EXPECT_EQ(editor.rowCount(), 1);
    EXPECT_EQ(editor.valueField(0)->text(), "");
    EXPECT_TRUE(written.isEmpty());
}

// A stored predicate that rows cannot show is kept until the user changes a
// row; the rows show what they can and a note says that more is there.
TEST(PredicateEditor, WhatRowsCannotShowIsKeptUntilARowChanges) {
    const Predicate shown(row("symbolName", Op::beginsWith, "get"));
    const auto compound = [](CompoundPredicateType type, std::vector<Predicate> rows) {
        return Predicate(CompoundPredicate{type, std::move(rows)});
    };
    struct Case {
        const char* what;
        Predicate stored;
        int rowsShown;  // rows showing a stored comparison (0: one blank row)
    };
    // Rows show whatever comparisons they can express: both sides of the "or", the compared row
    // inside the "not", the outer row of the nested "and", and the row beside the unknown key;
    // every other case shows nothing of the stored predicate.
    const Case cases[] = {
        {"or", compound(CompoundPredicateType::orPredicate, {shown, shown}), 2},
        {"not", compound(CompoundPredicateType::notPredicate, {shown}), 1},
        {"nested and", allOf({shown, allOf({shown})}), 1},
        {"unknown key", allOf({shown, row("path", Op::equalTo, "x")}), 1},
        {"operator not offered", allOf({row("symbolKind", Op::beginsWith, "Cl")}), 0},
        {"unknown operator", allOf({row("symbolName", Op::like, "g*")}), 0},
        {"number constant", allOf({row("symbolName", Op::equalTo, 4)}), 0},
        {"no constant", allOf({ComparisonPredicate{"symbolName", Op::equalTo, std::nullopt, 4}}), 0},
        {"kind that is no kind", allOf({row("symbolKind", Op::equalTo, "Gadget")}), 0},
        {"unknown compound type", compound(CompoundPredicateType(7), {}), 0},
    };
    for (const Case& c : cases) {
        PredicateEditor editor(PredicateEditor::itemPredicateShapes());
        editor.show();
        QSignalSpy written(&editor, &PredicateEditor::predicateChanged);
        editor.setPredicate(c.stored);
        EXPECT_TRUE(editor.note()->isVisible()) << c.what;
        EXPECT_EQ(editor.note()->text().toStdString(),
                  "Some conditions of this item type can't be shown here; changing a row replaces them.");
        // The editor never has fewer than one row, so a stored predicate with nothing to show gets
        // one blank row.
        EXPECT_EQ(editor.rowCount(), std::max(c.rowsShown, 1)) << c.what;
        if (c.rowsShown > 0) {
            EXPECT_EQ(editor.valueField(0)->text(), "get") << c.what;
        }
        EXPECT_EQ(editor.predicate(), c.stored) << c.what;
        EXPECT_TRUE(written.isEmpty()) << c.what;

        // A single key press is a user change: the note goes, and the predicate is rebuilt from
        // the rows alone, dropping whatever they could not show, with exactly one signal.
        QTest::keyClicks(editor.valueField(0), "X");
        EXPECT_FALSE(editor.note()->isVisible()) << c.what;
        EXPECT_EQ(editor.predicate(), PredicateEditor::predicateFor(editor.rowValues())) << c.what;
        EXPECT_EQ(written.size(), 1) << c.what;
    }
}

TEST(PredicateEditor, ASingleComparisonIsShownAsItsRow) {
    // rowsFor works without any widgets; a bare comparison, not wrapped in an "and", is still
    // complete.
    const auto view = PredicateEditor::rowsFor(Predicate(row("containerName", Op::endsWith, "View", 0)),
                                               PredicateEditor::itemPredicateShapes());
    EXPECT_TRUE(view.complete);
    // RowValue holds key, operator and text only, so the stored options value 0 does not appear in
    // the row.
    EXPECT_EQ(view.rows, (std::vector<PredicateEditor::RowValue>{{"containerName", Op::endsWith, "View"}}));
}
