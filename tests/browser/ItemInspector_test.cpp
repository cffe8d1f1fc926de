/*
 * Tests the item inspector column and its parts, using a scripted call-hierarchy client from
 * test::Calls. The Column fixture plays the window: each selection goes first to the loading
 * selection and then to the column, so the inspector is given the window's loaders. Reference
 * sections are tested in two ways: through the column, where answers to prepare and call requests
 * reach the rows by way of the loaders and the model, and directly, through show and redraw with
 * hand-built lists, stages and held-item checks. Other tests cover the name filter, the source
 * box's truncation, the header's location caption and names, the learn-more popovers, and how the
 * content fits the column at its three widths.
 */
#include "browser/InspectorColumn.h"
#include "browser/ItemInspector.h"
#include "browser/ReferenceLoadingSelection.h"
#include "browser/support/Calls.h"
#include "lsp/LanguageServerManager.h"
#include "platform/FileUrl.h"
#include "project/ProjectRegistry.h"
#include "project/SourceKitLSPSymbolUpsert.h"
#include "project/support/OpenProject.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"
#include "support/WidgetGeometry.h"

#include <QApplication>
#include <QFrame>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace lorvane;
using Stage = LoadReferencesForSymbolAction::Stage;

namespace {

// The inspector column of the Calls project, with the window's part played
// here: a selection (from the table or the parent link) runs the load step,
// then reaches the column.
struct Column {
    // Sets the ideal width so that layouts and elision have a real size to work with. Members are
    // built in declaration order, so column comes last: its initializer uses calls.loading, and
    // its lambdas use opened and select.
    Column() { column.resize(300, 900); }

    // The loading selection goes first, so the loaders for the identifier exist when the column
    // reads them. A nullopt clears both.
    void select(const std::optional<std::string>& identifier) {
        calls.loading.setSymbolListSelection(identifier);
        column.setSelectedItemIdentifier(identifier);
    }
    void select(const std::shared_ptr<SymbolInformation>& symbol) { select(symbol->id()); }

    ItemInspector& inspector() { return *column.inspector(); }

    test::Calls calls;
    std::vector<QUrl> opened;
    // A null project manager makes location captions show the whole path. The parent-link callback
    // calls select, so a click takes the same path as a selection in the table.
    InspectorColumn column{calls.loading, nullptr, [this](const QUrl& url) { opened.push_back(url); },
                           [this](const std::optional<std::string>& identifier) { select(identifier); }};
};

// The texts of each row of a section, its labels joined by spaces.
std::vector<std::string> rowTexts(const ItemInspectorReferences& section) {
    std::vector<std::string> rows;
    for (QWidget* row : section.rows()) {
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>())
            texts << label->text();
        if (row->findChild<QToolButton*>(QStringLiteral("openReference")))
            texts << QStringLiteral("[open]");
        rows.push_back(texts.join(QLatin1Char(' ')).toStdString());
    }
    return rows;
}

// Whether a label shows the whole of its text at its size: one that elides
// shows no "…", one that wraps is as tall as its lines, another is as wide
// as its text.
bool showsWholeText(const QLabel& label) {
    // An elided label reports elision itself. A wrapping label is checked against heightForWidth
    // at its current width. Any other label is checked against the width of its size hint.
    if (const auto* elided = qobject_cast<const ElidedLabel*>(&label))
        return !elided->isElided();
    if (label.wordWrap())
        return label.height() >= label.heightForWidth(label.width());
    return label.width() >= label.sizeHint().width();
}

// Builds a Function item in the Calls file by default. The provenance decides how its row reads: a
// project item gets an open button, while stdlib and dependency items show a source caption, such
// as "Stdlib".
std::shared_ptr<SymbolInformation> named(const std::string& name, SymbolInformation::Provenance provenance,
                                         std::string uri = test::kCallsFile) {
    auto symbol = test::projectItem(name, SymbolKind::Function, 0, 0, nullptr, std::move(uri));
    symbol->provenance = std::move(provenance);
    return symbol;
}

}  // namespace

TEST(InspectorColumn, NothingSelectedShowsOnlyItsTextWithFreshIdleLoadersAndNoActions) {
    Column c;
    // The column's width runs from 250 to 400, and 300 is its preferred width.
    EXPECT_EQ(c.column.minimumWidth(), 250);
    EXPECT_EQ(c.column.sizeHint().width(), 300);
    EXPECT_EQ(c.column.maximumWidth(), 400);

    // Run both before any selection and after an item was selected and cleared, because both must
    // look the same.
    const auto check = [&] {
        ItemInspector& inspector = c.inspector();
        EXPECT_TRUE(inspector.showsNothingSelected());
        EXPECT_EQ(inspector.scrollArea(), nullptr);
        EXPECT_EQ(inspector.nothingSelectedLabel()->text(), "Nothing selected.");
        EXPECT_EQ(inspector.nothingSelectedLabel()->textFormat(), Qt::PlainText);
        const ItemInspector::Inputs& inputs = inspector.inputs();
        ASSERT_TRUE(inputs.loadIncomingReferencesForSymbolAction && inputs.loadOutgoingReferencesForSymbolAction);
        EXPECT_EQ(inputs.loadIncomingReferencesForSymbolAction->stage(), Stage::idle);
        EXPECT_EQ(inputs.loadOutgoingReferencesForSymbolAction->direction(), CallDirection::outgoing);
        EXPECT_FALSE(inputs.selectedSymbolID);
        // With nothing selected, the inputs carry no setter and no reload callbacks, so the
        // inspector offers no actions.
        EXPECT_FALSE(inputs.setSelectedSymbolID);
        EXPECT_FALSE(inputs.reloadIncomingReferences);
        EXPECT_FALSE(inputs.reloadOutgoingReferences);
    };
    check();
    // After an item, the column makes its idle loaders afresh; the window's
    // loaders stay in the window.
    c.select(c.calls.render);
    c.select(std::nullopt);
    check();
    // After clearing, the inspector holds loaders of its own. The window's count of loaders stays
    // 1, so clearing did not drop what selecting render made.
    EXPECT_NE(c.inspector().inputs().loadIncomingReferencesForSymbolAction.data(),
              c.calls.loading.incomingLoader(c.calls.render->id()));
    EXPECT_EQ(c.calls.loading.loaderCount(), 1u);

    // An identifier that the model does not know shows the same.
    c.select(std::string("Function: gone,``@/p/src/shapes.ts"));
    EXPECT_TRUE(c.inspector().showsNothingSelected());
}

TEST(InspectorColumn, AnItemShowsItsHeaderSourceAndTheWindowsLoaders) {
    Column c;
    c.select(c.calls.render);
    ItemInspector& inspector = c.inspector();
    ASSERT_FALSE(inspector.showsNothingSelected());
    EXPECT_EQ(inspector.selectedSymbol(), c.calls.render);
    EXPECT_EQ(inspector.inputs().loadIncomingReferencesForSymbolAction.data(),
              c.calls.loading.incomingLoader(c.calls.render->id()));
    EXPECT_EQ(inspector.inputs().loadOutgoingReferencesForSymbolAction.data(),
              c.calls.loading.outgoingLoader(c.calls.render->id()));
    EXPECT_TRUE(inspector.inputs().reloadIncomingReferences && inspector.inputs().reloadOutgoingReferences);

    ItemInspectorHeader* header = inspector.header();
    EXPECT_FALSE(header->parentLine()->isVisibleTo(header));
    EXPECT_TRUE(header->parentLink()->isVisibleTo(header));
    EXPECT_EQ(header->parentLink()->text(), "Widget");
    EXPECT_EQ(header->nameLabel()->text(), "render");
    EXPECT_EQ(header->kindCaption()->text(), "Method");
    EXPECT_EQ(header->locationCaption()->text(), "/p/src/shapes.ts:3:3");  // no project manager: the whole path
    EXPECT_EQ(header->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(header->locationCaption()->textFormat(), Qt::PlainText);

    // Both lists are loading.
    EXPECT_TRUE(inspector.incomingReferences()->isLoading());
    EXPECT_EQ(inspector.incomingReferences()->stateText(), "Loading incoming references");
    EXPECT_EQ(inspector.outgoingReferences()->stateText(), "Loading outgoing references");
    EXPECT_TRUE(inspector.incomingReferences()->reloadButton()->isVisibleTo(inspector.incomingReferences()));

    // The answers reach the sections through the loaders and the model.
    c.calls.answerFirstLoad(c.calls.render, {c.calls.step, c.calls.measure}, {});
    EXPECT_FALSE(inspector.incomingReferences()->isLoading());
    EXPECT_EQ(rowTexts(*inspector.incomingReferences()),
              (std::vector<std::string>{"Function step [open]", "Function measure [open]"}));
    EXPECT_EQ(inspector.outgoingReferences()->stateText(), "No outgoing references.");

    // A reload shows the loading row over the old list, until the answer.
    inspector.incomingReferences()->reloadButton()->click();
    EXPECT_EQ(c.calls.requests().back(), "textDocument/prepareCallHierarchy");
    EXPECT_TRUE(inspector.incomingReferences()->isLoading());
    c.calls.answerPrepare(c.calls.client->lastRequestID(), *c.calls.render);
    c.calls.answerCalls(c.calls.client->lastRequestID(), CallDirection::incoming, {c.calls.layout});
    EXPECT_EQ(rowTexts(*inspector.incomingReferences()), std::vector<std::string>{"Method layout [open]"});

    // A top-level item.
    c.select(c.calls.step);
    EXPECT_TRUE(header->parentLine()->isVisibleTo(header));
    EXPECT_EQ(header->parentLine()->text(), "Top-level item");
    EXPECT_FALSE(header->parentLink()->isVisibleTo(header));
}

TEST(InspectorColumn, TheParentLinkSelectsTheParentAndLoadsItsLists) {
    Column c;
    c.select(c.calls.layout);
    c.calls.answerFirstLoad(c.calls.layout, {}, {});
    // Counted after the first load, so the later comparison covers only the requests that the
    // click causes.
    const std::size_t sent = c.calls.requests().size();

    c.inspector().header()->parentLink()->click();
    // Lets queued events run, so the selection and the new requests have happened before the
    // checks.
    test::drainEvents();

    EXPECT_EQ(c.calls.loading.symbolListSelection(), c.calls.widget->id());
    EXPECT_EQ(c.inspector().selectedSymbol(), c.calls.widget);
    EXPECT_EQ(c.inspector().header()->nameLabel()->text(), "Widget");
    EXPECT_EQ(c.inspector().header()->parentLine()->text(), "Top-level item");
    EXPECT_EQ(c.calls.requests().size(), sent + 2);
    EXPECT_EQ(c.calls.preparedLines().back(), 0u);
    EXPECT_EQ(c.inspector().inputs().loadIncomingReferencesForSymbolAction.data(),
              c.calls.loading.incomingLoader(c.calls.widget->id()));
}

TEST(InspectorColumn, SectionStatesCarryOverBetweenItemsAndStartAfreshAfterNothingSelected) {
    Column c;
    c.select(c.calls.render);
    // A filter and an open popover are set on render's sections. Selecting layout keeps the same
    // section widgets, so the filter stays. Going through nothing selected rebuilds them, so both
    // start afresh.
    c.inspector().incomingReferences()->filterField()->setText(QStringLiteral("st"));
    c.inspector().actions()->learnMoreButton()->click();
    ItemInspectorIncomingReferences* section = c.inspector().incomingReferences();

    c.select(c.calls.layout);
    EXPECT_EQ(c.inspector().incomingReferences(), section);
    EXPECT_EQ(c.inspector().incomingReferences()->filterField()->text(), "st");

    c.select(std::nullopt);
    c.select(c.calls.layout);
    EXPECT_EQ(c.inspector().incomingReferences()->filterField()->text(), "");
    EXPECT_FALSE(c.inspector().actions()->showLearnMore());
    EXPECT_EQ(c.inspector().outgoingReferences()->filterField()->placeholderText(), "Filter by name");
}

TEST(ItemInspectorReferences, StatesAndRowsFollowTheStageAndTheList) {
    // The sections get no-op open callbacks. show gets a null reload, so the reload button stays
    // hidden in every case.
    ItemInspectorIncomingReferences incoming([](const SymbolInformation&) {});
    ItemInspectorOutgoingReferences outgoing([](const SymbolInformation&) {});
    auto symbol = test::projectItem("area", SymbolKind::Function, 0, 3);
    // One item of each provenance: only the project item gets "[open]", and the other two show
    // their source.
    const std::vector<std::shared_ptr<SymbolInformation>> three{
        named("parse", SymbolInformation::Provenance::thisProject()),
        named("Parser", SymbolInformation::Provenance::stdlib()),
        named("format", SymbolInformation::Provenance::dependency("Alamofire"))};

    struct Case {
        const char* what;
        Stage stage;
        LazilyLoadedSymbolReferences list;
        const char* filter;
        const char* incomingText;  // the state text; "" when rows show
        const char* outgoingText;
        std::vector<std::string> rows;
    };
    using L = LazilyLoadedSymbolReferences;
    // Any stage other than idle shows the loading text, even over a loaded list. When idle, the
    // text depends on the list: not yet loaded, empty, or filtered. The second argument of empty
    // and some counts calls that were left out. The count makes the text singular for 1 and plural
    // otherwise, and it follows a no-match text after a newline.
    const Case cases[] = {
        {"busy over a loaded list", Stage::requestingReferences, L::some(three), "", "Loading incoming references",
         "Loading outgoing references", {}},
        {"busy", Stage::preparingCallHierarchy, L::notYetLoaded(), "", "Loading incoming references",
         "Loading outgoing references", {}},
        {"busy reconciling", Stage::reconcilingResponseToDatabase, L::empty(), "", "Loading incoming references",
         "Loading outgoing references", {}},
        {"never loaded", Stage::idle, L::notYetLoaded(), "", "References haven't been loaded.",
         "References haven't been loaded.", {}},
        {"loaded, no calls", Stage::idle, L::empty(), "", "No incoming references.", "No outgoing references.", {}},
        {"blank filter", Stage::idle, L::some(three), "", "", "",
         {"Function parse [open]", "Function Parser Stdlib", "Function format Alamofire"}},
        {"PARS keeps parse and Parser in order", Stage::idle, L::some(three), "PARS", "", "",
         {"Function parse [open]", "Function Parser Stdlib"}},
        {"nothing passes", Stage::idle, L::some(three), "x", "No incoming references match filter.",
         "No outgoing references match filter.", {}},
        {"spaces are not trimmed", Stage::idle, L::some(three), " ", "No incoming references match filter.",
         "No outgoing references match filter.", {}},
        // Calls whose file the server names as it names another file.
        {"every call left out", Stage::idle, L::empty(1), "",
         "1 incoming reference is not shown: the language server names its file as it names another file of the "
         "project.",
         "1 outgoing reference is not shown: the language server names its file as it names another file of the "
         "project.",
         {}},
        {"some calls left out", Stage::idle, L::some(three, 2), "",
         "2 incoming references are not shown: the language server names their files as it names other files of the "
         "project.",
         "2 outgoing references are not shown: the language server names their files as it names other files of the "
         "project.",
         {"Function parse [open]", "Function Parser Stdlib", "Function format Alamofire"}},
        {"nothing passes, some left out", Stage::idle, L::some(three, 3), "x",
         "No incoming references match filter.\n3 incoming references are not shown: the language server names "
         "their files as it names other files of the project.",
         "No outgoing references match filter.\n3 outgoing references are not shown: the language server names "
         "their files as it names other files of the project.",
         {}},
        {"busy over a list with calls left out", Stage::requestingReferences, L::empty(1), "",
         "Loading incoming references", "Loading outgoing references", {}},
    };
    // Each case gives both lists the same value and runs on both sections. The filter is set
    // before show so that show uses it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        symbol->incomingCallingSymbols = c.list;
        symbol->outgoingCallingSymbols = c.list;
        for (ItemInspectorReferences* section : std::initializer_list<ItemInspectorReferences*>{&incoming, &outgoing}) {
            section->filterField()->setText(QString::fromUtf8(c.filter));
            section->show(symbol, c.stage, nullptr);
            EXPECT_EQ(section->stateText().toStdString(),
                      section == &incoming ? c.incomingText : c.outgoingText);
            // The loading row shows exactly when the stage is not idle.
            EXPECT_EQ(section->isLoading(), c.stage != Stage::idle);
            EXPECT_EQ(rowTexts(*section), c.rows);
            EXPECT_FALSE(section->reloadButton()->isVisibleTo(section));
        }
    }
}

TEST(ItemInspectorReferences, ARemovedItemShowsThatItWasRemovedAndNoList) {
    ItemInspectorIncomingReferences incoming([](const SymbolInformation&) {});
    ItemInspectorOutgoingReferences outgoing([](const SymbolInformation&) {});
    auto symbol = test::projectItem("area", SymbolKind::Function, 0, 3);
    // The removed flag wins over every stage and list: the removed text, no rows, no loading row
    // and no reload button, even though a reload callback is given.
    symbol->removed = true;
    using L = LazilyLoadedSymbolReferences;
    const L lists[] = {L::some({named("parse", SymbolInformation::Provenance::thisProject())}), L::notYetLoaded(),
                       L::empty()};
    for (const Stage stage : {Stage::idle, Stage::requestingReferences}) {
        for (const auto& list : lists) {
            symbol->incomingCallingSymbols = list;
            symbol->outgoingCallingSymbols = list;
            for (ItemInspectorReferences* section :
                 std::initializer_list<ItemInspectorReferences*>{&incoming, &outgoing}) {
                section->show(symbol, stage, [](const std::shared_ptr<SymbolInformation>&) {});
                EXPECT_EQ(section->stateText(), "This item was removed from its file.");
                EXPECT_FALSE(section->isLoading());
                EXPECT_TRUE(rowTexts(*section).empty());
                EXPECT_FALSE(section->reloadButton()->isVisibleTo(section));
            }
        }
    }
}

// A list names its items without keeping them. Once an item that it names
// went, or the project no longer holds it (a Reload stored new items in its
// place), the list is out of date whatever is left of it: it shows no rows,
// as a list not loaded, and its reload loads it again. A row shown before
// the item went opens nothing. The items that the list keeps itself, and
// lists without items, are never out of date.
TEST(ItemInspectorReferences, AListWhoseItemsWentIsOutOfDate) {
    std::vector<std::string> opened;
    ItemInspectorIncomingReferences incoming([&](const SymbolInformation& reference) { opened.push_back(reference.name); });
    ItemInspectorOutgoingReferences outgoing([&](const SymbolInformation& reference) { opened.push_back(reference.name); });
    auto symbol = test::projectItem("area", SymbolKind::Function, 0, 3);
    auto parse = named("parse", SymbolInformation::Provenance::thisProject());
    auto format = named("format", SymbolInformation::Provenance::thisProject());
    auto print = named("print", SymbolInformation::Provenance::stdlib());
    std::set<const SymbolInformation*> released;
    // isHeld compares addresses with the released set, to stand for the project letting go of an
    // item while it is still alive.
    const auto isHeld = [&](const SymbolInformation& item) { return !released.contains(&item); };
    const std::string outOfDate = "References are out of date. Reload to load them again.";
    using L = LazilyLoadedSymbolReferences;
    // print is passed again as an item that the list keeps itself, so only parse and format depend
    // on what the project holds.
    symbol->incomingCallingSymbols = L::some({parse, format, print}, 1, {print});
    symbol->outgoingCallingSymbols = symbol->incomingCallingSymbols;
    const auto reload = [](const std::shared_ptr<SymbolInformation>&) {};
    ItemInspectorReferences* sections[] = {&incoming, &outgoing};
    for (ItemInspectorReferences* section : sections) {
        section->setIsHeld(isHeld);
        section->show(symbol, Stage::idle, reload);
        ASSERT_EQ(rowTexts(*section).size(), 3u);
    }
    // Taken while format's row still exists, so a later click tests a row that was shown before
    // its item went.
    QToolButton* openFormat = incoming.rows()[1]->findChild<QToolButton*>(QStringLiteral("openReference"));
    ASSERT_TRUE(openFormat);

    // The project lets go of format: the lists are out of date before it goes.
    released.insert(format.get());
    for (ItemInspectorReferences* section : sections) {
        section->redraw();
        EXPECT_EQ(section->stateText().toStdString(), outOfDate);
        EXPECT_TRUE(rowTexts(*section).empty());
        EXPECT_TRUE(section->reloadButton()->isVisibleTo(section));
    }
    // Gone, the same; a filter changes nothing.
    format.reset();
    released.clear();
    openFormat->click();
    EXPECT_TRUE(opened.empty());
    for (ItemInspectorReferences* section : sections) {
        section->filterField()->setText(QStringLiteral("pars"));
        EXPECT_EQ(section->stateText().toStdString(), outOfDate);
        EXPECT_TRUE(rowTexts(*section).empty());
    }
    // Without a way to learn what the project holds, a gone item still counts.
    incoming.setIsHeld(nullptr);
    incoming.redraw();
    EXPECT_EQ(incoming.stateText().toStdString(), outOfDate);

    // What the list keeps, and lists without items, stay as they are.
    released = {print.get(), symbol.get()};
    incoming.setIsHeld(isHeld);
    incoming.filterField()->clear();
    const std::pair<L, const char*> unchanged[] = {
        {L::some({parse, print}, 0, {print}), ""},
        {L::empty(), "No incoming references."},
        {L::notYetLoaded(), "References haven't been loaded."},
    };
    for (const auto& [list, text] : unchanged) {
        symbol->incomingCallingSymbols = list;
        incoming.redraw();
        EXPECT_EQ(incoming.stateText().toStdString(), text);
    }
    // With the list rebuilt, rows show again: parse can open, and print shows its stdlib source.
    symbol->incomingCallingSymbols = L::some({parse, print}, 0, {print});
    incoming.redraw();
    EXPECT_EQ(rowTexts(incoming), (std::vector<std::string>{"Function parse [open]", "Function print Stdlib"}));
}

// A loaded list tells the truth about its items after every change, not
// only after a Reload: when all of its items went, or an item was flagged
// removed (a file edit renamed it) or revived since the list was loaded, it
// is out of date, never "No incoming references." nor its old rows. An item
// that was removed when the list was loaded is shown as loaded.
TEST(ItemInspectorReferences, AListIsOutOfDateOnceItsItemsChangedWhateverIsLeftOfIt) {
    ItemInspectorIncomingReferences incoming([](const SymbolInformation&) {});
    ItemInspectorOutgoingReferences outgoing([](const SymbolInformation&) {});
    const std::string outOfDate = "References are out of date. Reload to load them again.";
    // removedWhenLoaded sets format's flag before the list is built. change then alters the items
    // after the list was loaded.
    struct Case {
        const char* what;
        bool removedWhenLoaded;
        // Changes parse and format after the list was loaded.
        std::function<void(std::shared_ptr<SymbolInformation>& parse, std::shared_ptr<SymbolInformation>& format)>
            change;
        std::size_t rows;  // 0: out of date
    };
    const Case cases[] = {
        {"every item went", false,
         [](auto& parse, auto& format) {
             parse.reset();
             format.reset();
         },
         0},
        {"one flagged removed", false, [](auto&, auto& format) { format->removed = true; }, 0},
        {"removed when loaded, revived", true, [](auto&, auto& format) { format->removed = false; }, 0},
        {"removed when loaded, still removed", true, [](auto&, auto&) {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto symbol = test::projectItem("area", SymbolKind::Function, 0, 3);
        auto parse = named("parse", SymbolInformation::Provenance::thisProject());
        auto format = named("format", SymbolInformation::Provenance::thisProject());
        format->removed = c.removedWhenLoaded;
        symbol->incomingCallingSymbols = LazilyLoadedSymbolReferences::some({parse, format});
        symbol->outgoingCallingSymbols = symbol->incomingCallingSymbols;
        // The change comes after the list is built and before show, as a model change between a
        // load and a redraw would.
        c.change(parse, format);
        for (ItemInspectorReferences* section : std::initializer_list<ItemInspectorReferences*>{&incoming, &outgoing}) {
            section->show(symbol, Stage::idle, [](const std::shared_ptr<SymbolInformation>&) {});
            EXPECT_EQ(section->rows().size(), c.rows);
            if (c.rows == 0) {
                EXPECT_EQ(section->stateText().toStdString(), outOfDate);
            }
            // A reload callback is passed, so the button shows in every case, with rows or
            // without.
            EXPECT_TRUE(section->reloadButton()->isVisibleTo(section));
        }
    }
}

// A file edit renames a caller that a loaded list names: the edit keeps the
// old item, flagged removed (the item list greys it), and adds the new one.
// The inspector says that the callers are out of date, in place of listing
// the old caller as if nothing happened, and its reload lists the new one.
TEST(InspectorColumn, CallersNamingOneThatAFileEditRenamedAreOutOfDateUntilReloaded) {
    Column c;
    const std::string otherFile = "file:///p/src/other.ts";
    // The caller lives in another file and is added to the model, so the first load can name it
    // and later the upsert for that file can replace it.
    auto caller = test::projectItem("caller", SymbolKind::Function, 0, 3, nullptr, otherFile);
    c.calls.model.addSymbol(caller);
    c.select(c.calls.render);
    c.calls.answerFirstLoad(c.calls.render, {caller}, {c.calls.step});
    ItemInspectorReferences& callers = *c.inspector().incomingReferences();
    ASSERT_EQ(rowTexts(callers), std::vector<std::string>{"Function caller [open]"});

    // The new declaration covers the same lines as caller but has another name. The upsert for
    // that file flags caller removed and adds the renamed item, which the two ASSERTs check.
    auto renamedDeclaration = std::make_shared<DocumentSymbol>();
    renamedDeclaration->name = "renamed";
    renamedDeclaration->kind = SymbolKind::Function;
    renamedDeclaration->range = {{0, 0}, {3, 1}};
    renamedDeclaration->selectionRange = {{0, 9}, {0, 16}};
    const auto edit = SourceKitLSPSymbolUpsert::upsert(c.calls.model, {renamedDeclaration}, otherFile,
                                                       test::kCallsProject);
    ASSERT_TRUE(caller->removed);
    ASSERT_EQ(edit.added.size(), 1u);
    // No redraw is called here: the model's change alone reaches the section.
    EXPECT_EQ(callers.stateText().toStdString(), "References are out of date. Reload to load them again.");
    EXPECT_TRUE(callers.rows().empty());
    // The callees are in a file that did not change.
    EXPECT_EQ(rowTexts(*c.inspector().outgoingReferences()), std::vector<std::string>{"Function step [open]"});

    // A reload asks the server again. Its answer names the added item, which replaces the
    // out-of-date text with the new row.
    callers.reloadButton()->click();
    c.calls.answerPrepare(c.calls.client->lastRequestID(), *c.calls.render);
    c.calls.answerCalls(c.calls.client->lastRequestID(), CallDirection::incoming, {edit.added[0]});
    EXPECT_EQ(rowTexts(callers), std::vector<std::string>{"Function renamed [open]"});
}

TEST(ItemInspectorReferences, TheFilterMatchesLowerCasedNamesOnly) {
    const std::vector<std::shared_ptr<SymbolInformation>> list{
        named("parse", SymbolInformation::Provenance::thisProject()),
        named("Parser", SymbolInformation::Provenance::thisProject()),
        named("format", SymbolInformation::Provenance::thisProject()),
        named("STRASSE", SymbolInformation::Provenance::thisProject()),
        named("", SymbolInformation::Provenance::thisProject())};
    struct Case {
        const char* filter;
        std::vector<std::string> names;
    };
    // Matching is by a lower-cased name only. "PARS" finds parse and Parser, "rMa" finds format,
    // and "strasse" finds STRASSE. An empty filter keeps every name, including the empty one. The
    // kind and the path are never searched.
    const Case cases[] = {
        {"PARS", {"parse", "Parser"}},
        {"x", {}},
        {"", {"parse", "Parser", "format", "STRASSE", ""}},
        {"Function", {}},  // not the kind
        {"shapes", {}},    // not the path
        {"rMa", {"format"}},
        {"strasse", {"STRASSE"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // The result keeps the order of the list.
        for (const auto& symbol : referencesMatchingFilter(list, QString::fromUtf8(c.filter)))
            names.push_back(symbol->name);
        EXPECT_EQ(names, c.names) << c.filter;
    }
}

TEST(ItemInspectorReferences, OnlyProjectReferencesWithALinkOpenInTheEditor) {
    // Logs are captured so the undecodable URI can be checked to be reported.
    test::LogCapture logs;
    Column c;
    // The first URI has valid escapes, the second one does not decode, and the third name holds
    // markup and has stdlib provenance, so neither of the last two gets an open button.
    auto spaced = named("spaced", SymbolInformation::Provenance::thisProject(), "file:///p/My%20App/a%25b.ts");
    auto broken = named("broken", SymbolInformation::Provenance::thisProject(), "file:///p/%ZZ.ts");
    auto named_ = named("<b>bold</b>", SymbolInformation::Provenance::stdlib());
    // Items that the model does not hold: the list keeps them.
    c.calls.render->incomingCallingSymbols =
        LazilyLoadedSymbolReferences::some({spaced, broken, named_}, 0, {spaced, broken, named_});
    c.calls.render->outgoingCallingSymbols = LazilyLoadedSymbolReferences::empty();
    c.select(c.calls.render);

    ItemInspectorReferences* incoming = c.inspector().incomingReferences();
    EXPECT_EQ(rowTexts(*incoming),
              (std::vector<std::string>{"Function spaced [open]", "Function broken", "Function <b>bold</b> Stdlib"}));
    // Every label in the section is plain text, so markup in a name shows as its characters.
    for (QLabel* label : incoming->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    incoming->rows()[0]->findChild<QToolButton*>(QStringLiteral("openReference"))->click();
    ASSERT_EQ(c.opened.size(), 1u);
    // The path's escapes "%20" and "%25" survive the decode and the encoding again unchanged.
    // Opening does not clear the selection.
    EXPECT_EQ(c.opened[0].toString(QUrl::FullyEncoded).toStdString(), "vscode://file//p/My%20App/a%25b.ts:1:3");
    EXPECT_FALSE(c.inspector().showsNothingSelected());

    // Directly, the undecodable one is logged and opens nothing.
    c.inspector().openReferenceInEditor(*broken);
    EXPECT_EQ(c.opened.size(), 1u);
    EXPECT_TRUE(logs.containsPart("does not percent-decode")) << logs.dump();
}

TEST(ItemInspectorSource, ShowsAtMostAThousandCharactersAsTheUserSeesThem) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // one ZWJ emoji
    const auto repeated = [](const std::string& piece, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += piece;
        return out;
    };
    // Appended only when the source was cut.
    const QString suffix = QStringLiteral("\u2026 (truncated)");
    struct Case {
        const char* what;
        std::string source;
        QString shown;
    };
    // The limit counts characters as the user sees them, not bytes. 1000 of the multi-byte emoji
    // pass whole, while 1001 of them are cut to 1000 with the suffix. An invalid byte becomes
    // U+FFFD.
    const Case cases[] = {
        {"1000 letters", repeated("a", 1000), QString::fromStdString(repeated("a", 1000))},
        {"1001 letters", repeated("a", 1001), QString::fromStdString(repeated("a", 1000)) + suffix},
        {"1000 emoji", repeated(family, 1000), QString::fromStdString(repeated(family, 1000))},
        {"1001 emoji", repeated(family, 1001), QString::fromStdString(repeated(family, 1000)) + suffix},
        {"empty", "", ""},
        {"invalid UTF-8 is replaced", "a\xFF" "b", QStringLiteral("a\uFFFDb")},
    };
    ItemInspectorSource box;
    // Both the text function and the box itself are checked. The box stays at most 200 high in
    // every case.
    for (const auto& c : cases) {
        EXPECT_EQ(sourceBoxText(c.source), c.shown) << c.what;
        box.setSourceText(c.source);
        EXPECT_EQ(box.toPlainText(), c.shown) << c.what;
        EXPECT_LE(box.height(), 200) << c.what;
    }
    EXPECT_TRUE(box.isReadOnly());
    EXPECT_EQ(box.textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_EQ(box.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(box.font().pointSizeF(), 11);
}

TEST(ItemInspectorHeader, TheLocationCaptionIsRelativeToTheProjectFolder) {
    struct Case {
        const char* uri;
        std::uint64_t line;
        std::uint64_t character;
        const char* caption;
    };
    // A file under the project folder shows its path relative to it, and a file outside shows its
    // full path. Escapes are decoded, and text that does not decode is kept raw. Positions become
    // one-based, so 11 and 4 give ":12:5".
    const Case cases[] = {
        {"file:///work/app/src/a.ts", 11, 4, "/src/a.ts:12:5"},
        {"file:///elsewhere/b.ts", 0, 0, "/elsewhere/b.ts:1:1"},
        {"file:///work/app/My%20Folder/c.ts", 2, 0, "/My Folder/c.ts:3:1"},
        {"file:///work/app/%ZZ.ts", 0, 0, "/%ZZ.ts:1:1"},  // does not decode: the raw text
    };
    for (const auto& c : cases) {
        SymbolInformation symbol(std::nullopt, SymbolInformation::Provenance::thisProject(), "x", SymbolKind::Function,
                                 std::nullopt, Location{c.uri, LSPRange{{c.line, c.character}, {c.line, 9}}, {}},
                                 std::nullopt);
        EXPECT_EQ(locationCaption(symbol, "/work/app").toStdString(), c.caption) << c.uri;
    }
}

TEST(ItemInspectorHeader, NamesShowAsTheyStand) {
    // The names hold an ampersand and tags, to check that each shows as it stands.
    auto parent = test::projectItem("Tom & <i>Jerry</i>", SymbolKind::Class, 0, 9);
    auto child = test::projectItem("<b>run</b>", SymbolKind::Method, 1, 2, parent);
    std::vector<std::shared_ptr<SymbolInformation>> selected;
    ItemInspectorHeader header([&](const auto& symbol) { selected.push_back(symbol); });
    header.setSymbol(child, "/p");
    EXPECT_EQ(header.nameLabel()->text(), "<b>run</b>");
    EXPECT_EQ(header.parentLink()->text(), "Tom && <i>Jerry</i>");  // "&" doubled: not a shortcut mark
    header.parentLink()->click();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], child);  // the header hands over its own item
}

TEST(LearnMoreNotice, EachSectionOpensItsOwnPopoverWithItsParagraphs) {
    // Each section owns its popover, so opening one leaves the other closed.
    ItemInspectorActions actions;
    ItemInspectorDocumentationReferences documentation;
    actions.show();
    documentation.show();
    EXPECT_EQ(actions.learnMoreButton()->text(), QStringLiteral("Learn more\u2026"));
    EXPECT_FALSE(actions.showLearnMore());

    const auto paragraphs = [](const LearnMoreNotice& notice) {
        QStringList texts;
        for (QLabel* label : notice.popover()->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    };
    actions.learnMoreButton()->click();
    EXPECT_TRUE(actions.showLearnMore());
    EXPECT_FALSE(documentation.showLearnMore());
    ASSERT_EQ(paragraphs(actions).size(), 4);
    EXPECT_EQ(paragraphs(actions)[0], "It'd be cool if you could define custom actions for different item types.");
    EXPECT_EQ(paragraphs(actions)[3], "Let me know if this is a feature you'd be interested in.");
    EXPECT_TRUE(actions.popover()->windowFlags().testFlag(Qt::Popup));
    // The labels are 200 wide and at least as tall as their wrapped text, so no paragraph is cut.
    for (QLabel* label : actions.popover()->findChildren<QLabel*>()) {
        EXPECT_EQ(label->width(), 200);
        EXPECT_GE(label->height(), label->heightForWidth(200));  // wrapped, not cut
    }
    EXPECT_EQ(actions.popover()->layout()->contentsMargins(), QMargins(17, 17, 17, 17));

    // The first popover is closed before the second one is opened, so the later checks see only
    // the second one.
    actions.setShowLearnMore(false);
    documentation.learnMoreButton()->click();
    EXPECT_TRUE(documentation.showLearnMore());
    EXPECT_FALSE(actions.showLearnMore());
    ASSERT_EQ(paragraphs(documentation).size(), 4);
    EXPECT_EQ(paragraphs(documentation)[0],
              "Orrelin will let you write documentation and create diagrams that relate to your code.");
    documentation.setShowLearnMore(false);
}

TEST(ItemInspector, ShowsTheSourceLinesAndPlaceOfAnItemOfTheOpenProject) {
    test::TempDir dir;
    // A folder name with a space tests path handling. The last line of the file holds a byte that
    // is not valid UTF-8.
    const std::string folder = (dir / "My App").string();
    test::writeFile(dir / "My App/src/a.ts", "function total() {\n  return 1;\n}\nconst bad = \"\xFF\";\n");
    const std::string projectID = fileurl::fileUrlFromPath(folder, true);
    ModelData model;
    ProjectConfig config =
        test::projectConfig(LanguageServerConfig{LanguageServer::typescript, {}, std::nullopt, ""}, folder);
    // Registered so that ProjectRegistry::find can give the inspector the project manager it needs
    // for relative captions and for reading the file.
    test::registerOpenProject(projectID, config, model,
                              std::make_shared<LanguageServerManager>(config.languageServerConfig, folder));
    const std::string uri = fileurl::fileUrlFromPath(folder + "/src/a.ts");
    const auto item = [&](std::string name, std::uint64_t line, std::uint64_t endLine) {
        return std::make_shared<SymbolInformation>(projectID, SymbolInformation::Provenance::thisProject(),
                                                   std::move(name), SymbolKind::Function, std::nullopt,
                                                   Location{uri, LSPRange{{line, 0}, {endLine, 1}}, std::nullopt},
                                                   std::nullopt);
    };
    // The file was shortened after "past" was indexed; "bad" holds a byte
    // that is not UTF-8.
    auto total = item("total", 0, 2);
    auto past = item("past", 2, 40);
    auto bad = item("bad", 3, 3);
    model.setWorkspaceSymbols({total, past, bad});

    ItemInspector inspector(model, ProjectRegistry::shared().find(projectID)->projectManager, nullptr);
    // Only the selected identifier is set, with no loaders, which is enough for the header and
    // source.
    const auto show = [&](const std::shared_ptr<SymbolInformation>& symbol) {
        ItemInspector::Inputs inputs;
        inputs.selectedSymbolID = symbol->id();
        inspector.setInputs(std::move(inputs));
    };
    show(total);
    EXPECT_EQ(inspector.source()->toPlainText(), "function total() {\n  return 1;\n}");
    EXPECT_EQ(inspector.header()->locationCaption()->text(), "/src/a.ts:1:1");
    show(past);
    EXPECT_EQ(inspector.source()->toPlainText(), "}\nconst bad = \"\uFFFD\";\n");
    show(bad);
    EXPECT_EQ(inspector.source()->toPlainText(), "const bad = \"\uFFFD\";");
    EXPECT_EQ(inspector.header()->locationCaption()->text(), "/src/a.ts:4:1");

    // A reload that drops the item leaves nothing to show.
    model.setWorkspaceSymbols({total});
    EXPECT_TRUE(inspector.showsNothingSelected());
    // Cleared so that later tests do not find this project.
    ProjectRegistry::shared().reset();
}

TEST(InspectorColumn, ContentFollowsTheColumnsWidthWithLongNamesWhileLoadingAndLoaded) {
    Column c;
    // Names padded with 300 characters, and a folder name of 200, are wider than any column width,
    // so every label must elide, wrap or scroll.
    const std::string tail = " write reactive map (" + std::string(300, 'x') + ")";
    auto parent = test::projectItem("bench(\"parent" + tail, SymbolKind::Class, 0, 40);
    auto child = test::projectItem("bench(\"child" + tail, SymbolKind::Method, 2, 5, parent,
                                   "file:///p/" + std::string(200, 'd') + "/shapes.ts");
    c.calls.model.setWorkspaceSymbols({parent, child});
    c.column.show();

    const auto check = [&](const char* state) {
        for (const int width : {InspectorColumn::minimumColumnWidth, InspectorColumn::idealColumnWidth,
                                InspectorColumn::maximumColumnWidth}) {
            c.column.resize(width, 700);
            // Applies pending layouts before measuring, or widths would still reflect the previous
            // size.
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QScrollArea* area = c.inspector().scrollArea();
            ASSERT_NE(area, nullptr);
            // Content as wide as the viewport means no horizontal scrolling.
            EXPECT_EQ(area->widget()->width(), area->viewport()->width()) << state << " at " << width;
            EXPECT_EQ(test::overflowingWidgets(&c.column), std::vector<std::string>{}) << state << " at " << width;
            // What a section says of its list ("Loading incoming references")
            // is never cut.
            for (ItemInspectorReferences* section :
                 {static_cast<ItemInspectorReferences*>(c.inspector().incomingReferences()),
                  static_cast<ItemInspectorReferences*>(c.inspector().outgoingReferences())}) {
                for (const QLabel* label : section->findChildren<QLabel*>()) {
                    // Only the label that shows the section's state text is checked.
                    if (label->isVisibleTo(section) && !label->text().isEmpty() &&
                        label->text() == section->stateText()) {
                        EXPECT_TRUE(showsWholeText(*label))
                            << state << " at " << width << ": " << label->text().toStdString();
                    }
                }
            }
        }
    };
    c.select(child);
    ASSERT_TRUE(c.inspector().incomingReferences()->isLoading());
    check("loading");
    // The rows get long names too: a long caller, and a callee whose dependency name is long.
    c.calls.answerFirstLoad(child, {named("caller" + tail, SymbolInformation::Provenance::thisProject())},
                            {named("callee" + tail, SymbolInformation::Provenance::dependency("dependency" + tail))});
    ASSERT_EQ(c.inspector().incomingReferences()->rows().size(), 1u);
    check("loaded");

    // Cut names keep their whole text in a tooltip.
    EXPECT_EQ(c.inspector().header()->nameLabel()->toolTip(), QString::fromStdString(child->name));
    EXPECT_EQ(c.inspector().header()->parentLink()->toolTip(), QString::fromStdString(parent->name));
}
