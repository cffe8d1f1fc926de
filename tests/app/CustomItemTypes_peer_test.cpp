// Creating an item type in a TypeScript project served by
// typescript-language-server from tools/peers, and reading it back when the
// project is opened again.

#include "app/ProjectPage.h"
#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "browser/CustomItemTypeController.h"
#include "browser/CustomItemTypeDefinition.h"
#include "browser/PredicateEditor.h"
#include "lsp/support/FakeServer.h"
#include "platform/Regex.h"
#include "platform/Text.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectWindowStore.h"
#include "project/SymbolTexts.h"
#include "project/support/OpenProject.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

// Opens the folder through the welcome content and loads its items as the
// project window does.
void openAndLoad(TestApp& t, const fs::path& folder) {
    t.welcome()->openProject(folderURL(folder));
    drainEvents();
    ASSERT_EQ(t.app.openProjectID(), folderURL(folder));
    auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->statusText().endsWith(QStringLiteral("Ready")); },
                          std::chrono::seconds(120)))
        << page->statusText().toStdString();
    LoadAllSymbolsAction action;
    bool stored = false;
    std::optional<std::string> selection;
    action.start(folderURL(folder), [&](const ResponseWorkspaceSymbol& response) {
        storeLoadedSymbols(t.app.modelData(), folderURL(folder), response, selection, action.unreadableFilesCount());
        stored = true;
    });
    ASSERT_TRUE(waitUntil([&] { return stored && action.stage() == LoadAllSymbolsAction::Stage::idle; },
                          std::chrono::seconds(120)));
}

}  // namespace

TEST(CustomItemTypes, ACreatedTypeSelectsItsItemsAndIsReadBackWhenTheProjectOpensAgain) {
    ScopedUserSettings settings;
    TempDir dir;
    const fs::path folder = dir / "typescript project";
    fs::copy(fixturesDir() / "typescript-project", folder, fs::copy_options::recursive);
    writeFile(folder / "src/getters.ts",
              "export function getAnswer42(): number {\n  return 42;\n}\n\n"
              "export function getSeven(): number {\n  return 7;\n}\n\n"
              "export function fetchNothing(): void {}\n");
    const std::string server = peersBinDir() + "/typescript-language-server";
    ASSERT_TRUE(fs::exists(server)) << server << " is missing: run tools/setup";
    ProjectConfig config = projectConfig(serverConfig(LanguageServer::typescript, server, {"--stdio"},
                                                      std::map<std::string, std::string>{
                                                          {"PATH", nodeFolder() + ":/usr/bin:/bin"}}),
                                         folder.string());
    writeProjectConfig(folder, config);
    approveServerConfig(config);
    TestApp t;
    openAndLoad(t, folder);
    ModelData& model = t.app.modelData();
    ASSERT_FALSE(model.workspaceSymbols().empty());

    std::optional<std::string> sidebarSelection;
    auto* controller = new CustomItemTypeController(folderURL(folder), &model, t.mainWindow());
    controller->setNavigation({[&] { return sidebarSelection; },
                               [&](const std::optional<std::string>& id) { sidebarSelection = id; }});
    controller->showCreateSheet();
    CustomItemTypeDefinition* sheet = controller->sheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->nameField(), "Getters");
    PredicateEditor* predicate = sheet->predicateEditor();
    choose(predicate->keyCombo(0), "symbolName");
    choose(predicate->operatorCombo(0), "begins with");
    QTest::keyClicks(predicate->valueField(0), "get");
    sheet->addFieldMatchButton()->click();
    QTest::keyClicks(sheet->fieldMatchNameField(), "Number");
    QTest::keyClick(sheet->fieldMatchNameField(), Qt::Key_Return);
    QTest::keyClicks(sheet->fieldMatchRegexField(), "(?<value>\\d+)");
    QTest::keyClick(sheet->fieldMatchRegexField(), Qt::Key_Return);

    // The preview already shows what the list will.
    QStringList previewed;
    for (int row = 0; row < sheet->previewModel()->rowCount(); ++row)
        previewed << sheet->previewModel()->data(sheet->previewModel()->index(row)).toString();
    EXPECT_EQ(previewed, (QStringList{"getAnswer42", "getSeven"}));
    sheet->commitButton()->click();
    drainEvents();

    ProjectManager& manager = *ProjectRegistry::shared().find(folderURL(folder))->projectManager;
    ASSERT_EQ(manager.customItemTypes().size(), 1u);
    const auto type = manager.customItemTypes()[0];
    EXPECT_EQ(sidebarSelection, type->id());
    // The rows the list shows for the type, with its column's values.
    const auto rows = model.symbolsMatchingPredicate(type->predicate(), type->isCaseSensitive());
    std::vector<std::string> names, values;
    const auto regex = Regex::compile(type->fieldMatches().at(0).regexString, nullptr, Regex::LimitTimeAndStack);
    ASSERT_TRUE(regex);
    for (const auto& symbol : rows) {
        names.push_back(symbol->name);
        const auto utf16 = text::toUtf16(symboltexts::sourceText(*symbol));
        const auto match = regex->firstMatch(utf16);
        values.push_back(match ? substringUtf16(utf16, match->group(regex->groupNumber("value"))) : "");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"getAnswer42", "getSeven"}));
    EXPECT_EQ(values, (std::vector<std::string>{"42", "7"}));

    // Opened again through the open-project routine: read back from disk.
    const std::string id = type->id();
    t.app.returnToWelcome();
    drainEvents();
    openAndLoad(t, folder);
    const auto& reread = ProjectRegistry::shared().find(folderURL(folder))->projectManager->customItemTypes();
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_NE(reread[0], type);
    EXPECT_EQ(reread[0]->id(), id);
    EXPECT_EQ(reread[0]->name(), "Getters");
    EXPECT_EQ(reread[0]->predicate(), type->predicate());
    ASSERT_EQ(reread[0]->fieldMatches().size(), 1u);
    EXPECT_EQ(reread[0]->fieldMatches()[0].name, "Number");
    EXPECT_EQ(reread[0]->fieldMatches()[0].regexString, "(?<value>\\d+)");
}
