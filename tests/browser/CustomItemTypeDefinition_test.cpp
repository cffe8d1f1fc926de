/*
 * Tests the sheet that defines one custom item type, whose Mode, create or update, decides the
 * button text, the starting values and what a commit hands back. Calls records the order in which
 * the dismiss and commit callbacks run and keeps the type it received. The tests cover the
 * identifier format, edits reaching an updated object only on Update, and field-match edit buffers
 * that become values only on Return or a focus change. They also cover regex validity colouring,
 * source highlighting through FieldMatchPatterns and highlightedSourceText, and a live preview
 * list that PreviewFixture fills from a registered project's model.
 */
#include "browser/CustomItemTypeDefinition.h"

#include "browser/ItemTypePreviewModel.h"
#include "browser/PredicateEditor.h"
#include "platform/FileUrl.h"
#include "project/KSUID.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"
#include "project/support/Items.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <QFontDatabase>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace lorvane;
using namespace lorvane::test;
using Mode = CustomItemTypeDefinition::Mode;

namespace {

// True for an empty string, since all_of over an empty range is true; the cast to unsigned char
// keeps isalnum defined for bytes above 127.
bool isBase62(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Records the callbacks' order and what they received.
struct Calls {
    // Callback names in the order they ran; the tests expect "callback" before "dismiss" on a
    // commit and only "dismiss" on a cancel.
    std::vector<std::string> order;
    // Last type passed to the commit callback; stays null when nothing was committed.
    std::shared_ptr<CustomItemType> received;

    // The closures capture this, so the Calls object must outlive the sheet built from the
    // returned Mode.
    Mode create() {
        return Mode::create([this] { order.push_back("dismiss"); },
                            [this](const auto& type) {
                                order.push_back("callback");
                                received = type;
                            });
    }
    // Same as create, with the type the sheet edits in place.
    Mode update(std::shared_ptr<CustomItemType> type) {
        return Mode::update([this] { order.push_back("dismiss"); }, std::move(type),
                            [this](const auto& updated) {
                                order.push_back("callback");
                                received = updated;
                            });
    }
};

// A stored type named "Getters": an AND group holding one symbolName beginsWith "get" comparison,
// case sensitive, and two field matches, the second with an empty name and empty regex.
std::shared_ptr<CustomItemType> storedType() {
    return std::make_shared<CustomItemType>(
        "cit_2Bz0vBWAqEeDGhYKfHRGdm1ALQc", "Getters",
        Predicate(CompoundPredicate{CompoundPredicateType::andPredicate,
                                    {Predicate(ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith,
                                                                   "get", 4})}}),
        true,
        std::vector<CustomItemTypeFieldMatch>{{"citfm_a", "Number", "(?<value>\\d+)"},
                                              {"citfm_b", "", ""}});
}

// setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test emits
// it to mimic a pick; ASSERT_GE returns early when the text is missing.
void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

void selectFieldMatch(CustomItemTypeDefinition& sheet, int row) {
    sheet.fieldMatchList()->setCurrentRow(row);
}

// Texts of every label in the row's item widget, in findChildren order; the tests expect the name
// first and the regex second.
QStringList rowTexts(QListWidget* list, int row) {
    QStringList texts;
    for (QLabel* label : list->itemWidget(list->item(row))->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

}  // namespace

// Committing untouched gives an empty name, the empty AND predicate, case insensitivity and no
// field matches, with the callback running before dismiss and the sheet hidden afterwards.
TEST(CustomItemTypeDefinition, CreateWithoutEditingGivesTheStartingValues) {
    Calls calls;
    ModelData model;
    CustomItemTypeDefinition sheet(calls.create(), &model);
    sheet.show();
    EXPECT_EQ(sheet.commitButton()->text(), "Create");
    EXPECT_EQ(sheet.nameField()->placeholderText(), "Unnamed Item Type");
    EXPECT_GE(sheet.minimumWidth(), 500);
    // At least 500 pixels wide, 800 by default, and the preview starts expanded.
    EXPECT_EQ(sheet.sizeHint().width(), 800);
    EXPECT_TRUE(sheet.previewDisclosure()->isChecked());
    sheet.commitButton()->click();

    EXPECT_EQ(calls.order, (std::vector<std::string>{"callback", "dismiss"}));
    ASSERT_TRUE(calls.received);
    EXPECT_EQ(calls.received->name(), "");
    EXPECT_EQ(calls.received->predicate(), Predicate::emptyAnd());
    EXPECT_FALSE(calls.received->isCaseSensitive());
    EXPECT_TRUE(calls.received->fieldMatches().empty());
    EXPECT_FALSE(sheet.isVisible());
}

TEST(CustomItemTypeDefinition, NewIdentifiersAreAPrefixAndAKSUID) {
    // Two sheets each commit one type with one field match, collecting ids as type, match, type,
    // match.
    std::vector<std::string> ids;
    ModelData model;
    for (int i = 0; i < 2; ++i) {
        Calls calls;
        CustomItemTypeDefinition sheet(calls.create(), &model);
        sheet.show();
        sheet.addFieldMatch();
        sheet.commit();
        ids.push_back(calls.received->id());
        ids.push_back(calls.received->fieldMatches().at(0).id);
    }
    struct Case {
        const std::string& id;
        std::string prefix;
        std::size_t length;
    };
    // Length minus prefix leaves 27 characters in both cases (31 − 4 and 33 − 6), which must all
    // be letters or digits and parse as a KSUID string.
    const Case cases[] = {{ids[0], "cit_", 31}, {ids[1], "citfm_", 33}, {ids[2], "cit_", 31}, {ids[3], "citfm_", 33}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.id.size(), c.length) << c.id;
        EXPECT_EQ(c.id.substr(0, c.prefix.size()), c.prefix) << c.id;
        const std::string text = c.id.substr(c.prefix.size());
        EXPECT_TRUE(isBase62(text)) << c.id;
        EXPECT_NO_THROW(KSUID::fromString(text)) << c.id;
    }
    // Separate sheets produce different ids for both the types and their field matches.
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_NE(ids[1], ids[3]);
}

TEST(CustomItemTypeDefinition, UpdateWritesIntoTheSameObjectInOrderThenCallsBack) {
    Calls calls;
    ModelData model;
    const auto type = storedType();
    const std::string id = type->id();
    std::vector<std::string> changes;
    // Records which setters fire and in what order, so the test can show that nothing is assigned
    // before Update and what order the assignments take.
    QObject::connect(type.get(), &CustomItemType::nameChanged, [&] { changes.push_back("name"); });
    QObject::connect(type.get(), &CustomItemType::predicateChanged, [&] { changes.push_back("predicate"); });
    QObject::connect(type.get(), &CustomItemType::isCaseSensitiveChanged, [&] { changes.push_back("case"); });
    const Predicate before = type->predicate();

    CustomItemTypeDefinition sheet(calls.update(type), &model);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    EXPECT_EQ(sheet.commitButton()->text(), "Update");
    EXPECT_EQ(sheet.nameField()->text(), "Getters");
    // Once the window is active, the name field holds the focus.
    EXPECT_TRUE(sheet.nameField()->hasFocus());
    EXPECT_TRUE(sheet.caseSensitiveBox()->isChecked());
    EXPECT_EQ(sheet.predicateEditor()->valueField(0)->text(), "get");
    EXPECT_EQ(sheet.fieldMatchList()->count(), 2);

    // end(false) moves the cursor to the end without selecting, so the typed " 2" is appended,
    // giving "Getters 2".
    sheet.nameField()->end(false);
    QTest::keyClicks(sheet.nameField(), " 2");
    QTest::keyClicks(sheet.predicateEditor()->valueField(0), "X");
    // Unchecks case sensitivity, which was on in the stored type.
    sheet.caseSensitiveBox()->click();
    EXPECT_TRUE(changes.empty()) << "nothing is assigned before Update";
    EXPECT_EQ(type->predicate(), before);
    sheet.commitButton()->click();

    // On Update the object gets name, predicate and case in that order, then the callback receives
    // the same object, and only then does dismiss run.
    EXPECT_EQ(changes, (std::vector<std::string>{"name", "predicate", "case"}));
    EXPECT_EQ(calls.order, (std::vector<std::string>{"callback", "dismiss"}));
    EXPECT_EQ(calls.received, type);
    EXPECT_EQ(type->id(), id);
    EXPECT_EQ(type->name(), "Getters 2");
    EXPECT_FALSE(type->isCaseSensitive());
    // The stored predicate now equals what PredicateEditor::predicateFor builds from one row with
    // the edited value "getX".
    EXPECT_EQ(type->predicate(), PredicateEditor::predicateFor({{"symbolName", PredicateOperatorType::beginsWith,
                                                                 "getX"}}));
}

// Escape dismisses without calling back: the name and case flag stay as stored, added and removed
// field matches are restored, but a field-match name already committed with Return remains on the
// type.
TEST(CustomItemTypeDefinition, CancelKeepsCommittedFieldMatchEditsAndDropsTheRest) {
    Calls calls;
    ModelData model;
    const auto type = storedType();
    // Copy of the first stored field match, taken before any edit.
    const auto original = *type->fieldMatches().data();
    CustomItemTypeDefinition sheet(calls.update(type), &model);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QTest::keyClicks(sheet.nameField(), "changed");
    sheet.caseSensitiveBox()->click();

    selectFieldMatch(sheet, 0);
    ASSERT_NE(sheet.fieldMatchNameField(), nullptr);
    EXPECT_EQ(sheet.fieldMatchNameField()->text(), "Number");
    EXPECT_EQ(sheet.fieldMatchRegexField()->text(), "(?<value>\\d+)");
    sheet.fieldMatchNameField()->selectAll();
    QTest::keyClicks(sheet.fieldMatchNameField(), "Count");
    // Return commits the name buffer into the first field match.
    QTest::keyClick(sheet.fieldMatchNameField(), Qt::Key_Return);
    sheet.addFieldMatch();
    selectFieldMatch(sheet, 1);
    sheet.removeSelectedFieldMatch();
    // After adding one entry and removing row 1, the sheet again holds two entries.
    EXPECT_EQ(sheet.fieldMatches().size(), 2u);

    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(calls.order, std::vector<std::string>{"dismiss"});
    EXPECT_EQ(type->name(), "Getters");
    EXPECT_TRUE(type->isCaseSensitive());
    ASSERT_EQ(type->fieldMatches().size(), 2u) << "additions and removals are undone";
    EXPECT_EQ(type->fieldMatches()[0].id, original.id);
    EXPECT_EQ(type->fieldMatches()[0].name, "Count") << "a committed name stays";
    EXPECT_EQ(type->fieldMatches()[0].regexString, original.regexString);
    EXPECT_EQ(type->fieldMatches()[1].id, "citfm_b");
}

// Return in the name field neither commits nor closes, because neither button is autoDefault;
// Cancel then only dismisses.
TEST(CustomItemTypeDefinition, ReturnInTheNameFieldCommitsNothing) {
    Calls calls;
    ModelData model;
    CustomItemTypeDefinition sheet(calls.create(), &model);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    EXPECT_TRUE(sheet.nameField()->hasFocus());
    QTest::keyClicks(sheet.nameField(), "Views");
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    EXPECT_TRUE(calls.order.empty());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.commitButton()->autoDefault());
    EXPECT_FALSE(sheet.cancelButton()->autoDefault());
    sheet.cancelButton()->click();
    EXPECT_EQ(calls.order, std::vector<std::string>{"dismiss"});
    EXPECT_FALSE(calls.received);
}

// Plus adds a match named "Untitled match" with regex "(Regex)" and selects it, but the edit
// fields open empty with placeholders, so the stored texts stay until a commit replaces them with
// the buffers.
TEST(CustomItemTypeDefinition, PlusSelectsANewFieldMatchThatKeepsItsTextsUntilACommit) {
    Calls calls;
    ModelData model;
    CustomItemTypeDefinition sheet(calls.create(), &model);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    EXPECT_TRUE(sheet.noFieldMatchesLabel()->isVisible());
    EXPECT_EQ(sheet.noFieldMatchesLabel()->text(), "No field matches yet.");
    EXPECT_FALSE(sheet.removeFieldMatchButton()->isEnabled());

    sheet.addFieldMatchButton()->click();
    ASSERT_EQ(sheet.fieldMatches().size(), 1u);
    EXPECT_EQ(sheet.fieldMatches()[0].name, "Untitled match");
    EXPECT_EQ(sheet.fieldMatches()[0].regexString, "(Regex)");
    EXPECT_EQ(sheet.fieldMatchSelection(), sheet.fieldMatches()[0].id);
    ASSERT_NE(sheet.fieldMatchNameField(), nullptr);
    EXPECT_TRUE(sheet.fieldMatchNameField()->hasFocus());
    EXPECT_EQ(sheet.fieldMatchNameField()->text(), "");
    EXPECT_EQ(sheet.fieldMatchNameField()->placeholderText(), "Field name");
    EXPECT_EQ(sheet.fieldMatchRegexField()->text(), "");
    EXPECT_EQ(sheet.fieldMatchRegexField()->placeholderText(), "Match regex");
    EXPECT_TRUE(sheet.removeFieldMatchButton()->isEnabled());

    // Leaving the name field without typing commits the empty name; entering
    // the expression field commits its empty buffer too.
    sheet.fieldMatchRegexField()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(sheet.fieldMatches()[0].name, "");
    EXPECT_EQ(sheet.fieldMatches()[0].regexString, "");
    QTest::keyClicks(sheet.fieldMatchRegexField(), "x");
    // Moving focus out of the regex field commits the "x" typed there.
    sheet.nameField()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(sheet.fieldMatches()[0].regexString, "x");

    sheet.addFieldMatch();
    // Adding a second match shows row 0 with the empty name listed as "Unnamed field".
    EXPECT_EQ(rowTexts(sheet.fieldMatchList(), 0), (QStringList{"Unnamed field", "x"}));
    const QLabel* unnamed = sheet.fieldMatchList()->itemWidget(sheet.fieldMatchList()->item(0))->findChild<QLabel*>();
    // That unnamed label is drawn in a colour other than the sheet's normal window text.
    EXPECT_NE(unnamed->palette().color(QPalette::WindowText), sheet.palette().color(QPalette::WindowText));
}

TEST(CustomItemTypeDefinition, SelectingAFieldMatchLoadsItsTextsAndMinusRemovesIt) {
    Calls calls;
    ModelData model;
    const auto type = storedType();
    CustomItemTypeDefinition sheet(calls.update(type), &model);
    sheet.show();
    // The second stored entry, empty in both texts, lists as "Unnamed field" and "Undefined
    // regex".
    EXPECT_EQ(rowTexts(sheet.fieldMatchList(), 1), (QStringList{"Unnamed field", "Undefined regex"}));
    selectFieldMatch(sheet, 1);
    EXPECT_EQ(sheet.editFieldMatchName(), "");
    selectFieldMatch(sheet, 0);
    EXPECT_EQ(sheet.editFieldMatchName(), "Number");
    EXPECT_EQ(sheet.editFieldMatchRegex(), "(?<value>\\d+)");

    // Removing the selected row 0 leaves only "citfm_b" and clears the list's current item, yet
    // the button stays enabled.
    sheet.removeFieldMatchButton()->click();
    ASSERT_EQ(sheet.fieldMatches().size(), 1u);
    EXPECT_EQ(sheet.fieldMatches()[0].id, "citfm_b");
    EXPECT_TRUE(sheet.removeFieldMatchButton()->isEnabled());
    EXPECT_EQ(sheet.fieldMatchList()->currentItem(), nullptr);
    EXPECT_EQ(sheet.editFieldMatchName(), "Number") << "the buffers keep their texts";
    // A second click with no row selected removes nothing.
    sheet.removeFieldMatchButton()->click();
    EXPECT_EQ(sheet.fieldMatches().size(), 1u);
}

// "(" doesn't compile and turns the text red; "()" compiles and restores the normal colour; "()["
// is invalid again but Return still stores it.
TEST(CustomItemTypeDefinition, TheExpressionTurnsRedWhileItDoesNotCompile) {
    Calls calls;
    ModelData model;
    CustomItemTypeDefinition sheet(calls.create(), &model);
    sheet.show();
    sheet.addFieldMatch();
    QLineEdit* regex = sheet.fieldMatchRegexField();
    const QColor normal = regex->palette().color(QPalette::Text);
    QTest::keyClicks(regex, "(");
    EXPECT_FALSE(sheet.editFieldMatchRegexValid());
    EXPECT_EQ(regex->palette().color(QPalette::Text), QColor(Qt::red));
    QTest::keyClicks(regex, ")");
    EXPECT_TRUE(sheet.editFieldMatchRegexValid());
    EXPECT_EQ(regex->palette().color(QPalette::Text), normal);
    QTest::keyClicks(regex, "[");
    QTest::keyClick(regex, Qt::Key_Return);
    EXPECT_EQ(sheet.fieldMatches()[0].regexString, "()[") << "stored as typed";
}

// The label uses plain text, so tags, format specifiers and the newline are shown as typed instead
// of interpreted.
TEST(CustomItemTypeDefinition, NamesAreShownVerbatim) {
    Calls calls;
    ModelData model;
    auto type = storedType();
    type->fieldMatches()[0].name = "%@ <b>bold</b>\nnext";
    CustomItemTypeDefinition sheet(calls.update(type), &model);
    sheet.show();
    auto* label = sheet.fieldMatchList()->itemWidget(sheet.fieldMatchList()->item(0))->findChild<QLabel*>();
    EXPECT_EQ(label->text(), "%@ <b>bold</b>\nnext");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(CustomItemTypeDefinition, HighlightMarksEveryWholeMatchOnTheMonospacedText) {
    FieldMatchPatterns patterns;
    const QString source = QStringLiteral("let Regex = regex(Regex) + 1;");
    // "(Regex)" matches "Regex" twice; the lowercase "regex" before the parenthesis is not
    // matched.
    const auto ranges = patterns.matchRanges("(Regex)", source);
    ASSERT_EQ(ranges.size(), 2u);
    const StyledText styled = highlightedSourceText(source, ranges, Qt::darkGray);
    EXPECT_EQ(styled.plainText(), source);
    QStringList highlighted;
    for (const auto& run : styled.runs) {
        // Every run is 11 point in the system fixed-width family; matched runs are black on
        // yellow, the rest use the dark gray passed in.
        EXPECT_EQ(run.format.font().pointSize(), 11);
        // The desktop's own fixed-width family (whether the font reports itself
        // as fixed pitch depends on the machine's fonts).
        EXPECT_EQ(run.format.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        if (run.format.background().color() == QColor(Qt::yellow)) {
            EXPECT_EQ(run.format.foreground().color(), QColor(Qt::black));
            highlighted << run.text;
        } else {
            EXPECT_EQ(run.format.foreground().color(), QColor(Qt::darkGray));
        }
    }
    // Highlighting covers each whole match, here the two "Regex" words.
    EXPECT_EQ(highlighted, (QStringList{"Regex", "Regex"}));

    // A combining accent and an emoji outside the Basic Multilingual Plane come before the match;
    // the text still round-trips and splits into two runs, the part before and the match that ends
    // the string.
    const QString wide = QString::fromUtf16(u"e\u0301 \U0001F600 Regex");
    const StyledText whole = highlightedSourceText(wide, patterns.matchRanges("Regex", wide), Qt::darkGray);
    EXPECT_EQ(whole.plainText(), wide);
    EXPECT_EQ(whole.runs.size(), 2u);
    // An expression that doesn't compile, "(", yields no ranges.
    EXPECT_TRUE(patterns.matchRanges("(", wide).empty());
}

TEST(CustomItemTypeDefinition, AnExpressionThatReachedTheLimitIsNotRunAgain) {
    LogCapture log;
    FieldMatchPatterns patterns;
    // Forty "a" characters and a final "!" make "(a+)+$" backtrack until the time or stack limit
    // stops it.
    const QString text = QString(40, QLatin1Char('a')) + QStringLiteral("!");
    const std::string catastrophic = "(a+)+$";
    EXPECT_TRUE(patterns.matchRanges(catastrophic, text).empty());
    EXPECT_TRUE(patterns.reachedLimit(catastrophic));
    // Once an expression reaches the limit it returns empty without running, even on text it would
    // match, and the stop is logged once.
    EXPECT_TRUE(patterns.matchRanges(catastrophic, QStringLiteral("aaa")).empty()) << "not run again";
    std::size_t reports = 0;
    for (const LogRecord& record : log.records())
        reports += record.message.find("stopped at the time or stack limit") != std::string::npos;
    EXPECT_EQ(reports, 1u);
    // A different expression string is not marked and finds one match in "aaa".
    EXPECT_EQ(patterns.matchRanges("(a+)+", QStringLiteral("aaa")).size(), 1u) << "a changed text runs";
}

namespace {

// A model whose items read their source from files of a registered project.
struct PreviewFixture {
    PreviewFixture() {
        writeFile(dir / "a.ts", "const Regex = 1; // regex\nfunction getA() {}\n");
        projectID = fileurl::fileUrlFromPath(dir.path().string(), true);
        ProjectConfig config;
        config.directory = dir.path().string();
        ProjectTools tools;
        tools.projectManager = std::make_shared<ProjectManager>(config, &model);
        tools.sourceCache = std::make_shared<SourceCache>();
        ProjectRegistry::shared().registerProject(projectID, tools);
        const std::string uri = fileurl::fileUrlFromPath((dir / "a.ts").string());
        ModelData::SymbolList symbols;
        for (const auto& [name, line] : std::vector<std::pair<std::string, int>>{{"Regex", 0}, {"getA", 1}, {"getB", 1}}) {
            auto symbol = item(name, name == "Regex" ? SymbolKind::Constant : SymbolKind::Function, uri, std::nullopt, line);
            // Each symbol carries the project id so its source can be read through the registered
            // project.
            symbol->projectID = projectID;
            symbols.push_back(symbol);
        }
        model.setProjectID(projectID);
        model.setWorkspaceSymbols(symbols);
    }
    ~PreviewFixture() { ProjectRegistry::shared().reset(); }

    // Display text of each row in the sheet's preview model.
    QStringList results(const CustomItemTypeDefinition& sheet) const {
        QStringList names;
        const auto* preview = sheet.previewModel();
        for (int row = 0; row < preview->rowCount(); ++row)
            names << preview->data(preview->index(row)).toString();
        return names;
    }

    TempDir dir;
    std::string projectID;
    ModelData model;
};

}  // namespace

// The empty AND selects all three items, and no result starts selected.
TEST(CustomItemTypeDefinition, PreviewListsWhatThePredicateSelects) {
    PreviewFixture f;
    Calls calls;
    CustomItemTypeDefinition sheet(calls.create(), &f.model);
    sheet.show();
    EXPECT_EQ(f.results(sheet), (QStringList{"Regex", "getA", "getB"})) << "the empty and selects every item";
    EXPECT_TRUE(sheet.noResultLabel()->isVisible());
    EXPECT_EQ(sheet.noResultLabel()->text(), "No result selected.");
    EXPECT_GE(sheet.previewSplitter()->minimumHeight(), 100);

    sheet.resultList()->setCurrentIndex(sheet.previewModel()->index(0));
    ASSERT_TRUE(sheet.sourceView()->isVisible());
    EXPECT_EQ(sheet.sourceView()->attributedText().plainText(), "const Regex = 1; // regex");

    // A field match's committed expression highlights; its buffer does not.
    sheet.addFieldMatch();
    QTest::keyClicks(sheet.fieldMatchRegexField(), "[Rr]egex");
    // The uncommitted "[Rr]egex" buffer doesn't count yet: the new match's committed "(Regex)"
    // splits the line into three runs, "const ", "Regex" and the rest.
    EXPECT_EQ(sheet.sourceView()->attributedText().runs.size(), 3u) << "still the committed (Regex)";
    QTest::keyClick(sheet.fieldMatchRegexField(), Qt::Key_Return);
    // After Return, "[Rr]egex" also matches the trailing "regex", giving four runs: "const ",
    // "Regex", " = 1; // " and "regex".
    EXPECT_EQ(sheet.sourceView()->attributedText().runs.size(), 4u);

    // Collapsing empties the list without asking the model; expanding keeps the selection.
    const int evaluations = sheet.previewModel()->evaluations();
    sheet.previewDisclosure()->click();
    EXPECT_EQ(sheet.previewModel()->rowCount(), 0);
    EXPECT_FALSE(sheet.previewSplitter()->isVisible());
    f.model.notifyChanged();
    EXPECT_EQ(sheet.previewModel()->evaluations(), evaluations);
    sheet.previewDisclosure()->click();
    EXPECT_EQ(sheet.resultList()->currentIndex().row(), 0);
    EXPECT_EQ(sheet.selectedResult()->name, "Regex");

    // A predicate that no longer selects the item leaves no result selected.
    QTest::keyClicks(sheet.predicateEditor()->valueField(0), "nothing");
    EXPECT_TRUE(f.results(sheet).isEmpty());
    choose(sheet.predicateEditor()->keyCombo(0), "symbolName");
    choose(sheet.predicateEditor()->operatorCombo(0), "begins with");
    sheet.predicateEditor()->valueField(0)->clear();
    QTest::keyClicks(sheet.predicateEditor()->valueField(0), "get");
    // symbolName begins with "get" lists "getA" and "getB"; "Regex" is no longer listed, so no
    // result stays selected.
    EXPECT_EQ(f.results(sheet), (QStringList{"getA", "getB"}));
    EXPECT_EQ(sheet.selectedResult(), nullptr);
    EXPECT_TRUE(sheet.noResultLabel()->isVisible());
    // With case sensitivity on, changing "get" to "geT" matches nothing.
    sheet.caseSensitiveBox()->click();
    QTest::keyClick(sheet.predicateEditor()->valueField(0), Qt::Key_Backspace);
    QTest::keyClicks(sheet.predicateEditor()->valueField(0), "T");
    EXPECT_TRUE(f.results(sheet).isEmpty()) << "case counts";
}

// A stored bare comparison, not a group, still drives the preview, and adding or clearing model
// symbols updates the list without further calls.
TEST(CustomItemTypeDefinition, PreviewFollowsTheModelAndEvaluatesAnyPredicateAsTheListDoes) {
    PreviewFixture f;
    Calls calls;
    // A stored type whose predicate is a bare comparison, not a group.
    auto type = std::make_shared<CustomItemType>(
        "cit_x", "Bare", Predicate(ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith, "get", 4}),
        false, std::vector<CustomItemTypeFieldMatch>{});
    CustomItemTypeDefinition sheet(calls.update(type), &f.model);
    sheet.show();
    EXPECT_EQ(f.results(sheet), (QStringList{"getA", "getB"}));

    auto added = item("getC", SymbolKind::Function, "file:///elsewhere.ts");
    f.model.addSymbol(added);
    // "getC" is listed even though its file lies outside the project, since the predicate tests
    // only the name.
    EXPECT_EQ(f.results(sheet), (QStringList{"getA", "getB", "getC"}));
    f.model.clearSymbols();
    EXPECT_TRUE(f.results(sheet).isEmpty());
}
