/*
 * Checks the project settings panes against a project registered in ProjectRegistry: which pane a
 * server type gets, and how saves from the exclusions editor and from the server form reach the
 * project's configuration file and its manager. The Fixture writes a tsconfig.json into a
 * temporary folder, builds the default config for that folder, registers a ProjectManager under a
 * fixed project ID, and clears the registry when it is destroyed. written() parses the file back,
 * so tests can compare disk with memory. Other tests cover keeping members the config type does
 * not model, when saved server settings count as approved, and a folder that cannot be written.
 */
#include "browser/ProjectSettingsPanes.h"

#include "browser/TypescriptProjectExclusionsView.h"
#include "browser/TypescriptServerConfigView.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/ServerTrust.h"
#include "project/support/UnknownMembers.h"
#include "support/TestUtil.h"
#include "support/UserSettings.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    // The default is the server type with a pane of its own; the pane-choice test passes the other
    // types.
    explicit Fixture(LanguageServer serverType = LanguageServer::typescript) {
        writeFile(dir / "tsconfig.json", "{}");
        // defaultConfig's result is dereferenced without a check, so the fixture relies on it
        // giving a config for this folder.
        config = *ProjectManager::defaultConfig(dir.path().string());
        config.languageServerConfig.serverType = serverType;
        // A known starting pattern (a backslash-escaped slash) lets tests tell old exclusions from
        // saved ones.
        config.exclusionPatterns = {"node_modules\\/"};
        ProjectTools tools;
        // The manager keeps a pointer to model; model is declared before manager, so it is
        // destroyed after it.
        tools.projectManager = std::make_shared<ProjectManager>(config, &model);
        manager = tools.projectManager;
        // Panes and savers find the project through the registry by this ID, not through the
        // fixture.
        ProjectRegistry::shared().registerProject(projectID, tools);
    }
    // Clears the registry in the destructor body, before any member is destroyed, so the next
    // Fixture registers the same ID fresh.
    ~Fixture() { ProjectRegistry::shared().reset(); }

    // Reads the file from disk on every call, so each check sees the latest save; tests check that
    // the optional is set before use.
    std::optional<ProjectConfig> written() const {
        return ProjectConfig::fromJsonText(readFile(configFilePath(dir.path().string())));
    }

    ScopedUserSettings settings;
    TempDir dir;
    // The registry key; any other ID, such as the unopened one in the pane-choice test, has no
    // project.
    std::string projectID = "file:///project/";
    ModelData model;
    ProjectConfig config;
    std::shared_ptr<ProjectManager> manager;
};

}  // namespace

// A pane is told apart by its Qt class name, which includes the namespace; solargraph gets no pane
// at all.
TEST(ProjectSettingsPanes, TheServerTypeChoosesThePane) {
    struct Case {
        LanguageServer serverType;
        const char* pane;  // class name, or nullptr for none
    };
    const Case cases[] = {{LanguageServer::typescript, "lorvane::TypescriptProjectSettingsPane"},
                          {LanguageServer::sourceKitLSP, "lorvane::SwiftProjectSettingsPane"},
                          {LanguageServer::solargraph, nullptr}};
    for (const Case& c : cases) {
        Fixture f(c.serverType);
        // No parent is given, so unique_ptr owns the pane and deletes it at the end of each case.
        std::unique_ptr<QWidget> pane(makeProjectSettingsPane(f.projectID, nullptr, nullptr));
        if (!c.pane) {
            EXPECT_EQ(pane, nullptr);
            continue;
        }
        ASSERT_NE(pane, nullptr);
        EXPECT_STREQ(pane->metaObject()->className(), c.pane);
    }
    EXPECT_EQ(makeProjectSettingsPane("file:///not/open/", nullptr, nullptr), nullptr);
}

TEST(ProjectSettingsPanes, EachSaveStartsFromTheCurrentConfiguration) {
    Fixture f;
    TypescriptProjectSettingsPane pane(f.projectID);
    pane.show();
    // The editor opens with the fixture's patterns, one per line.
    EXPECT_EQ(pane.exclusionsEditor()->editor()->toPlainText(), "node_modules\\/");

    // Server fields edited but not saved: an exclusions save writes the old ones.
    pane.serverForm()->serverPathField()->setText("/opt/tls");
    // Lines split into separate patterns, so "dist\\/" and "build" are saved as two entries.
    pane.exclusionsEditor()->editor()->setPlainText("dist\\/\nbuild");
    pane.exclusionsEditor()->saveButton()->click();
    auto written = f.written();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->exclusionPatterns, (std::vector<std::string>{"dist\\/", "build"}));
    // The edited but unsaved server path is left out of the exclusions save; the server settings
    // still equal the fixture's.
    EXPECT_EQ(written->languageServerConfig, f.config.languageServerConfig);
    EXPECT_EQ(f.manager->config(), *written);

    // A server save keeps the exclusions.
    pane.serverForm()->envPathField()->setText("/opt/node/bin");
    // The server save writes both form fields, with the environment field stored as PATH, and
    // keeps the exclusions from the earlier save.
    pane.serverForm()->saveButton()->click();
    written = f.written();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->languageServerConfig.executablePath, "/opt/tls");
    EXPECT_EQ(written->languageServerConfig.environment->at("PATH"), "/opt/node/bin");
    EXPECT_EQ(written->exclusionPatterns, (std::vector<std::string>{"dist\\/", "build"}));

    // A deleted settings folder comes back with the next save.
    fs::remove_all(f.dir / "ProjectConfig.orrelinlorvproj");
    pane.exclusionsEditor()->saveButton()->click();
    EXPECT_TRUE(f.written());
}

TEST(ProjectSettingsPanes, SavesKeepTheMembersLorvaneDoesNotKnow) {
    Fixture f;
    const std::string file = configFilePath(f.dir.path().string());
    // withUnknownMembers adds members that ProjectConfig does not model; both kinds of save are
    // expected to leave them in the file.
    writeFile(file, withUnknownMembers(f.config));
    TypescriptProjectSettingsPane pane(f.projectID);

    pane.exclusionsEditor()->editor()->setPlainText("dist\\/");
    pane.exclusionsEditor()->saveButton()->click();
    ASSERT_TRUE(f.written());
    EXPECT_EQ(f.written()->exclusionPatterns, std::vector<std::string>{"dist\\/"});
    EXPECT_TRUE(holdsUnknownMembers(readFile(file))) << readFile(file);

    pane.serverForm()->serverPathField()->setText("/opt/tls");
    pane.serverForm()->saveButton()->click();
    ASSERT_TRUE(f.written());
    EXPECT_EQ(f.written()->languageServerConfig.executablePath, "/opt/tls");
    EXPECT_TRUE(holdsUnknownMembers(readFile(file))) << readFile(file);
}

TEST(ProjectSettingsPanes, SavedServerSettingsAreApprovedOnlyWhenTheStartWasTrusted) {
    {
        Fixture f;
        // The fixture's config counts as default, so a server save starting from it is approved.
        ASSERT_TRUE(ServerTrust::isDefault(f.config));
        ProjectSettingsSaver saver(f.projectID, nullptr);
        // The first value becomes executablePath; the second field is left empty.
        saver.saveTypescriptServerSettings({"/opt/tls", ""});
        EXPECT_TRUE(ServerTrust::isApproved(f.manager->config()));
    }
    {
        Fixture f;
        ProjectConfig cloned = f.config;
        cloned.languageServerConfig.executablePath = "/cloned/server";
        // Changing the executable path before the saver exists means the save starts from a config
        // that is not default.
        f.manager->setConfig(cloned);
        ProjectSettingsSaver saver(f.projectID, nullptr);
        saver.saveTypescriptServerSettings({"/opt/tls", ""});
        EXPECT_EQ(f.manager->config().languageServerConfig.executablePath, "/opt/tls");
        // The new path is written but not approved, and a later exclusions save does not approve
        // it either.
        EXPECT_FALSE(ServerTrust::isApproved(f.manager->config()));
        saver.saveExclusionPatterns({"x"});
        EXPECT_FALSE(ServerTrust::isApproved(f.manager->config()));
    }
}

// A folder that cannot be written: the configuration stays changed in memory,
// the user is told once, and the message's own focus changes save nothing.
TEST(ProjectSettingsPanes, AFailedSaveWarnsOnceWithoutAFocusLoop) {
    Fixture f;
    // A plain file takes the place the settings folder would need, so no save can write the
    // configuration file.
    writeFile(f.dir / "ProjectConfig.orrelinlorvproj", "");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // A second focusable widget, so focus can leave the exclusions editor.
    auto* other = new QLineEdit(&window);
    layout->addWidget(other);
    auto* pane = new TypescriptProjectSettingsPane(f.projectID, &window);
    layout->addWidget(pane);
    window.show();
    // Focus changes reach widgets only in the active window, so the test waits for activation
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    pane->exclusionsEditor()->editor()->setFocus(Qt::MouseFocusReason);
    drainEvents();
    // Collects only visible message boxes; a closed box may still be a child of the window.
    const auto boxes = [&] {
        std::vector<QMessageBox*> shown;
        for (QMessageBox* box : window.findChildren<QMessageBox*>())
            if (box->isVisible())
                shown.push_back(box);
        return shown;
    };
    ASSERT_EQ(boxes().size(), 1u);
    // The warning names config.json, and the manager still holds the fixture's patterns.
    EXPECT_NE(boxes()[0]->text().indexOf("config.json"), -1);
    EXPECT_EQ(f.manager->config().exclusionPatterns, std::vector<std::string>{"node_modules\\/"});
    boxes()[0]->close();
    drainEvents();
    // The closed warning had taken activation, so the window is activated again before focus is
    // moved.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pane->exclusionsEditor()->editor()->setFocus(Qt::MouseFocusReason);
    pane->exclusionsEditor()->editor()->setPlainText("changed");
    // Moving focus out of the edited editor is what leads to a save here.
    other->setFocus(Qt::MouseFocusReason);
    drainEvents();
    EXPECT_TRUE(boxes().empty()) << "the same failure is not shown again";
    // The new patterns reach the manager's config in memory, but the file is still missing, and no
    // second warning appears.
    EXPECT_EQ(f.manager->config().exclusionPatterns, std::vector<std::string>{"changed"});
    EXPECT_FALSE(fs::is_regular_file(configFilePath(f.dir.path().string())));
}

TEST(ProjectSettingsPanes, TheSwiftPaneExplainsAndOpensTheWizard) {
    std::vector<QString> opened;
    SwiftProjectSettingsPane pane([&](const QString& id) { opened.push_back(id); });
    pane.show();
    QString text;
    // Keeps the text of the last rich-text label found; the pane's explanation is expected to be
    // that label.
    for (QLabel* label : pane.findChildren<QLabel*>())
        if (label->textFormat() == Qt::RichText)
            text = label->text();
    EXPECT_TRUE(text.startsWith("Swift supports depends on a compilation database: a file named "
                                "<code>compile_commands.json</code> in the root of your project"));
    EXPECT_TRUE(text.endsWith("by running a clean build and parsing the build logs."));
    EXPECT_EQ(pane.wizardButton()->text(), "Open compilation database wizard…");
    // The button hands the wizard's ID to the callback given at construction.
    pane.wizardButton()->click();
    EXPECT_EQ(opened, std::vector<QString>{"create-swift-compilation-database"});
}
