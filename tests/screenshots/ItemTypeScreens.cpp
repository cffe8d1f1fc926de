/*
 * Drives the custom item type widgets and the project settings panes through scripted edits and
 * hands each picture to a caller's save function under a fixed name. saveItemTypeScreens builds a
 * throwaway TypeScript project whose three functions are loaded into a ModelData. It registers
 * that project and opens a CustomItemTypeController over a plain window. It then fills the create
 * sheet, edits a field match, opens a stored type, asks to delete it, and shows one settings pane
 * per server type. saveItemTypeWindowScreens works on a live ProjectPage instead and puts back the
 * navigation selection it found. Each step waits on settle so that layouts and queued signals
 * finish before a grab.
 */
#include "ItemTypeScreens.h"

#include "app/ProjectPage.h"
#include "browser/CustomItemTypeController.h"
#include "browser/ItemsSplitView.h"
#include "browser/CustomItemTypeDefinition.h"
#include "browser/ItemTypePreviewModel.h"
#include "browser/PredicateEditor.h"
#include "browser/ProjectSettingsPanes.h"
#include "platform/FileUrl.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTableView>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// findText gives -1 when the entry is absent, and then the combo is left unchanged. activated is
// emitted by hand because setCurrentIndex alone emits only currentIndexChanged, and the editor
// listens as it would to a user's choice.
void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    if (index < 0)
        return;
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

// setText does not emit textEdited, so the signal is emitted to make the sheet react as it would
// to typing.
void type(QLineEdit* field, const QString& text) {
    field->setText(text);
    Q_EMIT field->textEdited(text);
}

// Ten passes of at most 20 ms each, so a grab waits up to about 200 ms for pending events.
void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A dialog drawn over its window where a sheet would be.
QPixmap composed(QWidget* window, QWidget* dialog) {
    settle();
    // The window is dimmed with black at alpha 60 and the dialog is centred 30 px from the top.
    // For a 1100 px window and a 900 px dialog, left is (1100 - 900) / 2 = 100.
    QPixmap picture = window->grab();
    const QPixmap sheet = dialog->grab();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    const int left = (picture.width() - sheet.width()) / 2;
    painter.drawPixmap(left, 30, sheet);
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawRect(left, 30, sheet.width() - 1, sheet.height() - 1);
    painter.end();
    return picture;
}

}  // namespace

void saveItemTypeScreens(const std::function<void(const QPixmap&, const QString&)>& save) {
    const auto saveWindow = [&](QWidget* window, const QString& name) {
        settle();
        save(window->grab(), name);
    };
    const auto saveOver = [&](QWidget* window, QWidget* dialog, const QString& name) {
        save(composed(window, dialog), name);
    };
    // The project lives in a temporary folder that is removed when work goes out of scope at the
    // end of the function.
    QTemporaryDir work;
    const fs::path folder = fs::path(work.path().toStdString()) / "gadgets";
    fs::create_directories(folder / "src");
    std::ofstream(folder / "tsconfig.json") << "{}\n";
    std::ofstream(folder / "src/api.ts")
        << "export function getUser42(id: number): User {\n  // Regex-free lookup, see (Regex) notes\n"
           "  return users.find((u) => u.id === id);\n}\n"
           "export function getOrders(limit = 20): Order[] {\n  return orders.slice(0, limit);\n}\n"
           "export function setTheme(name: string) {}\n";
    const std::string projectID = fileurl::fileUrlFromPath(folder.string(), true);
    const std::string uri = fileurl::fileUrlFromPath((folder / "src/api.ts").string());

    ModelData model;
    ProjectConfig config = *ProjectManager::defaultConfig(folder.string());
    ProjectTools tools;
    tools.projectManager = std::make_shared<ProjectManager>(config, &model);
    tools.sourceCache = std::make_shared<SourceCache>();
    // tools keeps its shared pointers, so later calls through tools.projectManager reach the
    // registered manager.
    ProjectRegistry::shared().registerProject(projectID, tools);
    ModelData::SymbolList symbols;
    const struct {
        const char* name;
        int first, last;
    } declared[] = {{"getUser42", 0, 3}, {"getOrders", 4, 6}, {"setTheme", 7, 7}};
    for (const auto& d : declared) {
        const LSPRange range{{std::uint64_t(d.first), 0}, {std::uint64_t(d.last), 1}};
        auto symbol = std::make_shared<SymbolInformation>(projectID, SymbolInformation::Provenance::thisProject(),
                                                          d.name, SymbolKind::Function, std::nullopt,
                                                          Location{uri, range, {}}, std::nullopt);
        symbols.push_back(symbol);
    }
    model.setProjectID(projectID);
    model.setWorkspaceSymbols(symbols);

    QWidget window;
    window.setWindowTitle(QStringLiteral("gadgets"));
    window.resize(1100, 720);
    window.show();
    // The controller is parented to window and is destroyed with it.
    auto* controller = new CustomItemTypeController(projectID, &model, &window);

    // The editor with three rows, a field match with a highlight.
    controller->showCreateSheet();
    CustomItemTypeDefinition* sheet = controller->sheet();
    sheet->resize(900, 640);
    type(sheet->nameField(), QStringLiteral("API getters"));
    PredicateEditor* rows = sheet->predicateEditor();
    choose(rows->keyCombo(0), QStringLiteral("symbolName"));
    choose(rows->operatorCombo(0), QStringLiteral("begins with"));
    type(rows->valueField(0), QStringLiteral("get"));
    // Each add button inserts a row after its own, so clicking row 0's and then row 1's gives the
    // three rows 0–2 that the following calls fill.
    rows->addButton(0)->click();
    choose(rows->keyCombo(1), QStringLiteral("symbolKind"));
    choose(rows->kindCombo(1), QStringLiteral("Function"));
    rows->addButton(1)->click();
    choose(rows->operatorCombo(2), QStringLiteral("ends with"));
    type(rows->valueField(2), QStringLiteral(".ts"));
    sheet->addFieldMatch();
    type(sheet->fieldMatchNameField(), QStringLiteral("Name <b>%@</b>"));
    sheet->commitFieldMatchName();
    // Clearing the selection before the second addFieldMatch keeps the first field match committed
    // as it stands.
    sheet->fieldMatchSelectionChanged(std::nullopt);
    sheet->addFieldMatch();
    type(sheet->fieldMatchNameField(), QStringLiteral("Regex"));
    sheet->commitFieldMatchName();
    // Selecting the first preview row makes the preview show that item with its highlight.
    sheet->resultList()->setCurrentIndex(sheet->previewModel()->index(0));
    settle();
    saveWindow(sheet, QStringLiteral("item-type-editor-create"));

    // A red expression over the committed highlight of "(Regex)".
    sheet->fieldMatchRegexField()->setFocus();
    type(sheet->fieldMatchRegexField(), QStringLiteral("(Regex)"));
    sheet->commitFieldMatchRegex();
    // The second pattern is typed but not committed, so the picture shows the edited text against
    // the highlight committed for "(Regex)".
    type(sheet->fieldMatchRegexField(), QStringLiteral("(?<value>\\d+"));
    settle();
    saveWindow(sheet, QStringLiteral("item-type-editor-preview-red-regex"));
    sheet->commit();
    settle();

    // A stored predicate the rows cannot show whole.
    auto stored = std::make_shared<CustomItemType>(
        "cit_2Bz0vBWAqEeDGhYKfHRGdm1ALQc", "Either getters or setters",
        Predicate(CompoundPredicate{CompoundPredicateType::orPredicate,
                                    {Predicate(ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith,
                                                                   "get", 4}),
                                     Predicate(ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith,
                                                                   "set", 4})}}),
        false, std::vector<CustomItemTypeFieldMatch>{});
    // The type must be in the manager before showUpdateSheet looks it up by id.
    tools.projectManager->addCustomItemType(stored);
    controller->showUpdateSheet(QString::fromStdString(stored->id()));
    // If no sheet opens, this picture is skipped.
    if (CustomItemTypeDefinition* update = controller->sheet()) {
        update->resize(900, 560);
        settle();
        saveWindow(update, QStringLiteral("item-type-editor-unshown-conditions"));
        update->cancel();
        settle();
    }

    controller->askToDelete(QString::fromStdString(stored->id()));
    settle();
    if (QMessageBox* box = controller->deletionConfirmation()) {
        saveOver(&window, box, QStringLiteral("item-type-delete-confirmation"));
        // Rejecting the confirmation leaves the stored type in place.
        box->reject();
        settle();
    }

    // The settings panes as the content column shows them.
    for (const auto& [serverType, name] :
         {std::pair{LanguageServer::typescript, QStringLiteral("project-settings-typescript")},
          std::pair{LanguageServer::sourceKitLSP, QStringLiteral("project-settings-swift")}}) {
        // Each pane starts from the unchanged base config, and setConfig runs before the pane is
        // built so that the pane shows that server type. content is destroyed at the end of each
        // pass.
        ProjectConfig paneConfig = config;
        paneConfig.languageServerConfig.serverType = serverType;
        paneConfig.exclusionPatterns = {"node_modules\\/", "^dist\\/.*\\.map$"};
        tools.projectManager->setConfig(paneConfig);
        QWidget content;
        content.resize(760, 620);
        auto* layout = new QVBoxLayout(&content);
        layout->addWidget(makeProjectSettingsPane(projectID, [](const QString&) {}, &content));
        content.show();
        settle();
        saveWindow(&content, name);
    }
    // The temporary folder is removed after this, when work is destroyed.
    ProjectRegistry::shared().remove(projectID);  // its own entry only
}

void saveItemTypeWindowScreens(ProjectPage* page, const std::function<void(const QPixmap&, const QString&)>& save) {
    using Selection = ItemsSplitView::NavigationSelection;
    ItemsSplitView* view = page->splitView();
    QWidget* main = view->window();
    // The selection found on entry is put back at the end, so the page is left as it was.
    const auto before = view->navigationSelection();

    view->setNavigationSelection(Selection::projectSettings());
    settle();
    save(main->grab(), QStringLiteral("main-project-settings-typescript"));
    const QSize size = main->size();
    const std::pair<const char*, QSize> sizes[] = {
        {"minimum", main->minimumSizeHint()}, {"default", QSize(900, 520)}, {"maximised", QSize(1600, 1000)}};
    // Each size is named in the file name, for example
    // "main-project-settings-typescript-size-minimum"; the window then returns to its earlier
    // size.
    for (const auto& [name, shown] : sizes) {
        main->resize(shown);
        settle();
        save(main->grab(), QStringLiteral("main-project-settings-typescript-size-%1").arg(QLatin1String(name)));
    }
    main->resize(size);
    settle();

    // The signal stands in for the user's request; the sheet, if one opened, is taken from the
    // page's item types controller.
    Q_EMIT view->addItemTypeRequested();
    if (CustomItemTypeDefinition* sheet = page->itemTypes()->sheet()) {
        sheet->resize(760, 440);
        type(sheet->nameField(), QStringLiteral("Renderers"));
        type(sheet->predicateEditor()->valueField(0), QStringLiteral("render"));
        sheet->predicateEditor()->keyCombo(0)->setCurrentIndex(1);
        Q_EMIT sheet->predicateEditor()->keyCombo(0)->activated(1);
        sheet->predicateEditor()->operatorCombo(0)->setCurrentIndex(1);
        Q_EMIT sheet->predicateEditor()->operatorCombo(0)->activated(1);
        save(composed(main, sheet), QStringLiteral("main-project-item-type-sheet"));
        sheet->cancel();
        settle();
    }

    // find gives null when the open project is not registered. Only when a custom type exists is
    // the first one selected and its deletion confirmation pictured.
    const ProjectTools* tools = ProjectRegistry::shared().find(view->openProjectID());
    if (tools && !tools->projectManager->customItemTypes().empty()) {
        const auto& type = tools->projectManager->customItemTypes().front();
        view->setNavigationSelection(Selection::customItemType(type->id()));
        page->itemTypes()->askToDelete(QString::fromStdString(type->id()));
        if (QMessageBox* box = page->itemTypes()->deletionConfirmation()) {
            save(composed(main, box), QStringLiteral("main-project-item-type-delete-confirmation"));
            box->reject();
            settle();
        }
    }
    view->setNavigationSelection(before);
    settle();
}
