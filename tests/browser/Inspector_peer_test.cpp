// The inspector of a generated TypeScript project served by
// typescript-language-server from tools/peers: selecting an item loads its
// callers and callees into the column, a reference opens in the editor, and
// the parent link selects the parent and loads its lists.

#include "browser/InspectorColumn.h"
#include "browser/ReferenceLoadingSelection.h"
#include "platform/FileUrl.h"
#include "project/ProjectRegistry.h"
#include "project/support/OpenTypescriptProject.h"
#include "support/TestUtil.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace lorvane;
using Stage = LoadReferencesForSymbolAction::Stage;

namespace {

// Builds one string per row, in the section's row order, by joining the texts of the row's labels
// with spaces. Unlike the richer version in the inspector unit tests, it adds no mark for an open
// button, so a caller row reads "Method render01" whether or not it can open.
std::vector<std::string> rowTexts(const ItemInspectorReferences& section) {
    std::vector<std::string> rows;
    for (QWidget* row : section.rows()) {
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>())
            texts << label->text();
        rows.push_back(texts.join(QLatin1Char(' ')).toStdString());
    }
    return rows;
}

}  // namespace

TEST(Inspector, ShowsTheCallersAndCalleesThatTheServerFinds) {
    test::OpenTypescriptProject project(3);
    project.startServer();
    project.loadAllSymbols();
    const ProjectTools* tools = ProjectRegistry::shared().find(project.projectID);
    // Every later step uses tools, so a project that the registry does not hold stops the test
    // here instead of crashing at the column's construction.
    ASSERT_TRUE(tools);

    // The window's part: a selection runs the load step, then reaches the column.
    ReferenceLoadingSelection loading(project.model, project.projectID);
    // Every URL that the column asks to open, in order, so the test can check that one click
    // produced exactly one request.
    std::vector<QUrl> opened;
    // Declared before select but built after it: select captures the column by reference, and the
    // column takes select as its parent-link handler. select feeds the loading selection first, so
    // the loaders for the identifier exist when the column asks for them.
    std::unique_ptr<InspectorColumn> column;
    const auto select = [&](const QString& identifier) {
        loading.setSymbolListSelection(identifier.toStdString());
        column->setSelectedItemIdentifier(identifier);
    };
    column = std::make_unique<InspectorColumn>(
        loading, tools->projectManager, [&](const QUrl& url) { opened.push_back(url); }, select);
    column->resize(300, 900);
    ItemInspector& inspector = *column->inspector();
    // Waits until both loaders for the symbol exist and are idle and both lists say they are
    // loaded. Checking the stage alone could pass before a request has started. It returns false
    // on timeout, and the caller's ASSERT turns that into a failure.
    const auto loaded = [&](const std::shared_ptr<SymbolInformation>& symbol) {
        return test::waitUntil(
            [&] {
                LoadReferencesForSymbolAction* incoming = loading.incomingLoader(symbol->id());
                LoadReferencesForSymbolAction* outgoing = loading.outgoingLoader(symbol->id());
                return incoming && outgoing && incoming->stage() == Stage::idle &&
                       outgoing->stage() == Stage::idle && symbol->incomingCallingSymbols.isLoaded() &&
                       symbol->outgoingCallingSymbols.isLoaded();
            },
            test::kTypescriptPatience);
    };

    // measure01 is called by Widget01.render01 and calls step01.
    const auto measure = project.find("measure01", "src/m01.ts");
    const auto render = project.find("render01", "src/m01.ts");
    ASSERT_TRUE(measure && render);
    select(QString::fromStdString(measure->id()));
    ASSERT_TRUE(loaded(measure));
    EXPECT_EQ(inspector.header()->nameLabel()->text(), "measure01");
    // Server positions are zero-based and the caption is one-based, so a start of {4, 2} shows as
    // ":5:3". The path is shown relative to the project folder, hence the leading "/src".
    EXPECT_EQ(inspector.header()->locationCaption()->text().toStdString(),
              "/src/m01.ts:" + std::to_string(measure->location.range.start.line + 1) + ":" +
                  std::to_string(measure->location.range.start.character + 1));
    EXPECT_EQ(rowTexts(*inspector.incomingReferences()), std::vector<std::string>{"Method render01"});
    EXPECT_EQ(rowTexts(*inspector.outgoingReferences()), std::vector<std::string>{"Function step01"});

    // The caller opens in the editor at its own place.
    inspector.incomingReferences()->rows()[0]->findChild<QToolButton*>(QStringLiteral("openReference"))->click();
    ASSERT_EQ(opened.size(), 1u);
    // The expected URL is the decoded file path plus ":line:column" (one-based), percent-encoded
    // as a whole and put after the editor scheme. FullyEncoded keeps the escapes visible for the
    // comparison.
    const std::string path = fileurl::decodedPath(render->location.uri);
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded).toStdString(),
              "vscode://file/" + fileurl::percentEncodePath(path + ":" +
                                                            std::to_string(render->location.range.start.line + 1) +
                                                            ":" +
                                                            std::to_string(render->location.range.start.character + 1)));
    // The project folder's name shows how the encoding treats each character: its space appears as
    // "%20", while the parentheses, the plus and the at sign appear as they are.
    EXPECT_NE(opened[0].toString(QUrl::FullyEncoded).indexOf(QStringLiteral("/app%20(peer)+@1/src/m01.ts:")), -1)
        << opened[0].toString().toStdString();

    // layout01's parent link selects Widget01 and loads its lists.
    const auto layout = project.find("layout01", "src/m01.ts");
    const auto widget = project.find("Widget01", "src/m01.ts");
    ASSERT_TRUE(layout && widget);
    select(QString::fromStdString(layout->id()));
    ASSERT_TRUE(loaded(layout));
    EXPECT_EQ(rowTexts(*inspector.outgoingReferences()), std::vector<std::string>{"Function step02"});
    // The parent link carries the parent's name. Clicking it runs select through the column's
    // callback, so the loading selection and the inspector both move to Widget01.
    ASSERT_EQ(inspector.header()->parentLink()->text(), "Widget01");
    inspector.header()->parentLink()->click();
    EXPECT_EQ(loading.symbolListSelection(), widget->id());
    EXPECT_EQ(inspector.selectedSymbol(), widget);
    // Widget01 has no parent, so the header shows the top-level line in place of a link.
    EXPECT_EQ(inspector.header()->parentLine()->text(), "Top-level item");
    ASSERT_TRUE(loaded(widget));
    EXPECT_FALSE(inspector.incomingReferences()->isLoading());
}
