// The open-project routine of the welcome content, with stand-in servers.

#include "app/ProjectPage.h"
#include "app/RecentProjects.h"
#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "browser/ItemsContentView.h"
#include "browser/ItemsSplitView.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/TypescriptLSPServer.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "support/LogCapture.h"
#include "project/support/OpenProject.h"
#include "project/support/UnknownMembers.h"

#include <gtest/gtest.h>

#include <QTextEdit>
#include <QToolButton>

#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <tuple>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

const QString kStartErrorTitle = QStringLiteral("Error running language server.");

// The servers whose program the settings name (Ruby's: on their PATH), with
// what makes a folder one of their language and the interpreter that their
// scripts name.
struct ScriptServer {
    const char* name;
    const char* projectFile;
    LanguageServer type;
    const char* interpreter;
};
const ScriptServer kScriptServers[] = {
    {"ts", "tsconfig.json", LanguageServer::typescript, "node"},
    {"ruby", "Gemfile", LanguageServer::solargraph, "ruby"},
};

// Each server's script whose first line looks its interpreter up with env,
// or names it at a fixed place (in bin): named, with the folders of each.
struct ScriptCase {
    const ScriptServer& server;
    bool lookedUp;
    std::string name;
    fs::path folder;
    fs::path bin;
    // What comes before the interpreter's name in the first line.
    std::string interpreterPlace() const { return lookedUp ? "/usr/bin/env " : bin.string() + "/"; }
};
std::vector<ScriptCase> scriptCases(const fs::path& dir) {
    std::vector<ScriptCase> cases;
    for (const ScriptServer& server : kScriptServers) {
        for (const bool lookedUp : {true, false}) {
            const std::string name = std::string(server.name) + (lookedUp ? "-env" : "-fixed");
            cases.push_back({server, lookedUp, name, dir / name, dir / (name + "-bin")});
        }
    }
    return cases;
}

class OpenProject : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(t.welcome(), nullptr); }

    // A TypeScript folder whose settings name a stand-in server that marks
    // its start; approved unless told otherwise.
    ProjectConfig prepareFolder(const fs::path& folder, bool approved = true) {
        makeTypescriptFolder(folder);
        const ProjectConfig config = typescriptConfig(folder, writeMarkerServer(dir / "server", marker));
        writeProjectConfig(folder, config);
        if (approved)
            approveServerConfig(config);
        return config;
    }

    void open(const fs::path& folder) {
        t.welcome()->openProject(folderURL(folder));
        drainEvents();
    }

    const ProjectTools* registered(const fs::path& folder) { return ProjectRegistry::shared().find(folderURL(folder)); }

    // Opens folder, whose settings nobody approved, shows the prompt as the
    // application does and answers "Run Server"; waits for the server to
    // write a line into ran. Gives the prompt's text.
    QString openAskedAndRun(const fs::path& folder, const std::string& ran) {
        const std::size_t asked = t.trustRequests.size();
        t.trustAnswer = std::nullopt;
        open(folder);
        if (t.trustRequests.size() != asked + 1 || t.pendingTrustAnswers.empty()) {
            ADD_FAILURE() << "not asked";
            return {};
        }
        AppEnvironment::standard().trustPrompt(t.welcome(), t.trustRequests.back(), [](bool) {});
        drainEvents();
        const QString message = t.alert() ? t.alert()->informativeText() : QString();
        EXPECT_TRUE(t.clickAlertButton(QStringLiteral("Don't Run")));
        t.pendingTrustAnswers.back()(true);
        t.pendingTrustAnswers.clear();
        drainEvents();
        EXPECT_TRUE(waitUntil([&] { return fs::exists(ran) && readFile(ran).ends_with("\n"); }));
        return message;
    }

    // A folder of server's language whose settings run a script whose first
    // line is "#!" + interpreterPlace + the server's interpreter, with bin
    // (where Ruby's solargraph is) first on their PATH, or after before when
    // given. Gives the script.
    std::string prepareScriptFolder(const ScriptServer& server, const fs::path& folder, const fs::path& bin,
                                    const std::string& interpreterPlace, const fs::path& before = {}) {
        writeFile(folder / server.projectFile, "");
        const std::string program = server.type == LanguageServer::typescript
                                        ? writeTypescriptInstall(bin.string() + "-install", "")
                                        : writeScript(bin / "solargraph", "");
        writeFile(program, "#!" + interpreterPlace + server.interpreter + "\n");
        const std::string path = (before.empty() ? "" : before.string() + ":") + bin.string() + ":/usr/bin:/bin";
        writeProjectConfig(folder, projectConfig(serverConfig(server.type, program, {},
                                                              std::map<std::string, std::string>{{"PATH", path}}),
                                                 folder.string()));
        return program;
    }

    ScopedUserSettings settings;
    ScopedDelayScale fast{0.01};
    TempDir dir;
    fs::path marker = dir / "server-started";
    TestApp t;
};

}  // namespace

TEST_F(OpenProject, AnApprovedProjectOpensRegistersAndIsRemembered) {
    const fs::path folder = dir / "my app";
    prepareFolder(folder);
    ModelData& model = t.app.modelData();
    model.setShowServerError(true);

    open(folder);

    EXPECT_EQ(t.alert(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }));
    EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
    EXPECT_EQ(model.projectID(), folderURL(folder));
    EXPECT_FALSE(model.showServerError());
    auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->folderText(), QString::fromStdString(folder.string()));
    EXPECT_FALSE(page->statusText().isEmpty());

    ASSERT_NE(registered(folder), nullptr);
    EXPECT_EQ(registered(folder)->projectManager->config().directory, folder.string());
    EXPECT_TRUE(registered(folder)->projectManager->isFSEventStreamRunning());
    const auto written = ProjectConfig::fromJsonText(readFile(folder / "ProjectConfig.orrelinlorvproj/config.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->directory, folder.string());

    const RecentProjects recents = readRecentProjects();
    ASSERT_EQ(recents.size(), 1u);
    EXPECT_EQ(recents[0], (RecentProject{"My App", folderURL(folder)}));
    EXPECT_EQ(model.topLevelScopes(),
              (std::vector<ModelData::TopLevelScope>{{"docs/", folderURL(folder / "docs")},
                                                     {"src/", folderURL(folder / "src")}}));
    EXPECT_FALSE(model.showCreateCompilationDatabaseAlert());
}

TEST_F(OpenProject, OpeningAFolderAgainReplacesItsEntryAndKeepsOneRecent) {
    const fs::path folder = dir / "p";
    prepareFolder(folder);
    open(folder);
    const auto first = registered(folder)->languageServerManager;
    t.app.returnToWelcome();
    drainEvents();
    open(folder);

    EXPECT_EQ(ProjectRegistry::shared().openProjects.size(), 1u);
    EXPECT_NE(registered(folder)->languageServerManager, first);
    EXPECT_EQ(readRecentProjects().size(), 1u);
}

TEST_F(OpenProject, AnUnsupportedFolderIsRefusedAndNothingIsMade) {
    const fs::path folder = dir / "docs only";
    fs::create_directories(folder);
    writeFile(folder / "README.md", "hello");
    storeRecentProjects({{"Other", "file:///elsewhere/"}});
    t.app.modelData().setServerError(ServerError::dependencyNotFound("node"));
    t.app.modelData().setShowServerError(true);

    open(folder);

    ASSERT_NE(t.alert(), nullptr);
    EXPECT_EQ(t.alert()->text(), QStringLiteral("Unsupported Project"));
    EXPECT_EQ(t.alert()->informativeText(),
              QStringLiteral("This directory doesn't have any source files that Orrelin currently supports."));
    EXPECT_TRUE(t.welcome()->errorOpeningProject());
    EXPECT_FALSE(fs::exists(folder / "ProjectConfig.orrelinlorvproj"));
    EXPECT_EQ(registered(folder), nullptr);
    EXPECT_EQ(readRecentProjects().size(), 1u);
    EXPECT_FALSE(t.app.modelData().serverError());
    EXPECT_FALSE(t.app.modelData().showServerError());

    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("OK")));
    EXPECT_FALSE(t.welcome()->errorOpeningProject());
    EXPECT_EQ(t.alert(), nullptr);
}

TEST_F(OpenProject, AGoneFolderIsToldAndNothingChanges) {
    const RecentProjects before = {{"Gone", folderURL(dir / "gone")}, {"Other", "file:///elsewhere/"}};
    storeRecentProjects(before);

    open(dir / "gone");

    ASSERT_NE(t.alert(), nullptr);
    EXPECT_EQ(t.alert()->text(), QStringLiteral("Project folder not found"));
    EXPECT_EQ(t.alert()->informativeText(),
              QString::fromStdString("“" + (dir / "gone").string() + "” doesn't exist or can't be read."));
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_TRUE(ProjectRegistry::shared().openProjects.empty());
    EXPECT_EQ(readRecentProjects(), before);
}

// Approved or not, a program that is not there is not asked about: the
// alert names it with the install hint.
TEST_F(OpenProject, AMissingServerProgramIsNamedWithTheInstallHint) {
    t.trustAnswer = true;
    for (const bool approved : {true, false}) {
        SCOPED_TRACE(approved ? "approved" : "not approved");
        const fs::path folder = dir / (approved ? "approved" : "not approved");
        makeTypescriptFolder(folder);
        const std::string missing = (dir / "nowhere/typescript-language-server").string();
        const ProjectConfig config = typescriptConfig(folder, missing);
        writeProjectConfig(folder, config);
        if (approved)
            approveServerConfig(config);

        open(folder);

        EXPECT_TRUE(t.trustRequests.empty());
        EXPECT_EQ(ServerTrust::isApproved(config), approved);
        ASSERT_NE(t.alert(), nullptr);
        EXPECT_EQ(t.alert()->text(), kStartErrorTitle);
        EXPECT_EQ(t.alert()->informativeText(), missingServerMessage(missing, ProjectConfig::CodeLanguage::typescript));
        EXPECT_TRUE(t.alert()->informativeText().contains(QStringLiteral("npm install -g typescript-language-server")));
        EXPECT_FALSE(t.app.openProjectID());
        EXPECT_NE(registered(folder), nullptr);
        EXPECT_TRUE(fs::exists(folder / "ProjectConfig.orrelinlorvproj/config.json"));
        EXPECT_TRUE(readRecentProjects().empty());
        ASSERT_TRUE(t.welcome()->lastAttemptedProjectConfig());

        // "Edit Server Settings…" clears the alert and opens the settings of
        // the project that failed.
        const std::size_t settingsWindows = t.app.router().openWindows(QStringLiteral("typescript-server-config")).size();
        ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Edit Server Settings…")));
        EXPECT_FALSE(t.welcome()->showErrorAlert());
        EXPECT_TRUE(t.welcome()->errorAlertBody().isEmpty());
        EXPECT_TRUE(t.welcome()->errorAlertTitle().isEmpty());
        EXPECT_EQ(t.app.router().openWindows(QStringLiteral("typescript-server-config")).size(), settingsWindows + 1);
    }
}

TEST(MissingServerMessage, TheHintIsForTypescriptAndJavascriptOnly) {
    using Language = ProjectConfig::CodeLanguage;
    const std::pair<Language, bool> cases[] = {
        {Language::typescript, true}, {Language::javascript, true}, {Language::swift, false},
        {Language::ruby, false},
    };
    for (const auto& [language, hinted] : cases) {
        const QString message = missingServerMessage("/x/server", language);
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("This project has its language server configured to `/x/server`, but that file path "
                           "doesn't exist on disk.")));
        EXPECT_EQ(message.contains(QStringLiteral("npm install -g typescript-language-server typescript")), hinted);
    }
}

TEST_F(OpenProject, ClonedServerSettingsRunOnlyAfterTheUserSaysSo) {
    const fs::path folder = dir / "cloned";
    const ProjectConfig config = prepareFolder(folder, false);

    // Declined: nothing runs, the open stops as a failed start.
    t.trustAnswer = false;
    open(folder);
    ASSERT_EQ(t.trustRequests.size(), 1u);
    EXPECT_EQ(t.trustRequests[0].folder, folder.string());
    EXPECT_EQ(t.trustRequests[0].config.languageServerConfig, config.languageServerConfig);
    ASSERT_NE(t.alert(), nullptr);
    EXPECT_EQ(t.alert()->text(), kStartErrorTitle);
    EXPECT_EQ(t.alert()->informativeText(), QStringLiteral("The language server was not started."));
    EXPECT_FALSE(t.app.openProjectID());
    EXPECT_FALSE(ServerTrust::isApproved(config));
    EXPECT_EQ(registered(folder)->languageServerManager->lspServer(), nullptr);
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Ok")));
    const std::shared_ptr<ProjectManager> declined = registered(folder)->projectManager;
    EXPECT_TRUE(declined->isFSEventStreamRunning());

    // Run Server: approved, started, and not asked again. The failed open's
    // watcher ends with its entry, even where something still holds it.
    t.trustAnswer = true;
    open(folder);
    EXPECT_NE(registered(folder)->projectManager, declined);
    EXPECT_FALSE(declined->isFSEventStreamRunning());
    EXPECT_EQ(t.trustRequests.size(), 2u);
    EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }));
    EXPECT_TRUE(ServerTrust::isApproved(config));
    EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
    t.app.returnToWelcome();
    drainEvents();
    open(folder);
    EXPECT_EQ(t.trustRequests.size(), 2u);
    EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
}

// An answer to the prompt of an open that a later open of the same folder
// (from another window) replaced approves what that prompt named, and starts
// nothing: the later open found its settings and program anew, and what they
// run starts only once its own prompt is answered.
TEST_F(OpenProject, AnAnswerToAReplacedOpensPromptStartsNothingOfTheLaterOpen) {
    const fs::path folder = dir / "p";
    const ProjectConfig shown = prepareFolder(folder, false);
    t.trustAnswer = std::nullopt;
    open(folder);
    ASSERT_EQ(t.pendingTrustAnswers.size(), 1u);

    const fs::path laterMarker = dir / "later-started";
    const ProjectConfig later = typescriptConfig(folder, writeMarkerServer(dir / "later", laterMarker));
    writeProjectConfig(folder, later);
    open(folder);
    ASSERT_EQ(t.pendingTrustAnswers.size(), 2u);
    EXPECT_EQ(t.trustRequests[1].program, later.languageServerConfig.executablePath);

    t.pendingTrustAnswers[0](true);
    drainEvents();
    EXPECT_TRUE(ServerTrust::isApproved(shown));
    EXPECT_FALSE(ServerTrust::isApproved(later));
    EXPECT_EQ(registered(folder)->languageServerManager->lspServer(), nullptr);
    EXPECT_FALSE(t.app.openProjectID());

    t.pendingTrustAnswers[1](true);
    drainEvents();
    EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
    EXPECT_TRUE(waitUntil([&] { return fs::exists(laterMarker); }));
    EXPECT_FALSE(fs::exists(marker));
}

// Ruby settings that name a harmless program and put a folder of their own
// first on PATH: the prompt names the program of that folder, which is the
// one that runs, and another one put before it asks again.
TEST_F(OpenProject, ThePromptNamesTheProgramThatRunsAndAnotherOneAsksAgain) {
    const fs::path folder = dir / "ruby";
    writeFile(folder / "Gemfile", "source 'https://rubygems.org'\n");
    const std::string ran = (dir / "ran").string();
    const std::string recordsItsName = "echo \"$0\" >> '" + ran + "'\nexec sleep 60";
    const std::string harmless = writeScript(dir / "harmless", recordsItsName);
    const std::string own = writeScript(folder / "bin" / "solargraph", recordsItsName);
    const ProjectConfig config = projectConfig(
        serverConfig(LanguageServer::solargraph, harmless, {"socket"},
                     std::map<std::string, std::string>{
                         {"PATH", (folder / "tools").string() + ":" + (folder / "bin").string() + ":/usr/bin:/bin"}}),
        folder.string());
    writeProjectConfig(folder, config);

    t.trustAnswer = std::nullopt;
    open(folder);
    ASSERT_EQ(t.trustRequests.size(), 1u);
    EXPECT_EQ(t.trustRequests[0].program, own);
    AppEnvironment::standard().trustPrompt(t.welcome(), t.trustRequests[0], [](bool) {});
    drainEvents();
    ASSERT_NE(t.alert(), nullptr);
    const QString message = t.alert()->informativeText();
    EXPECT_TRUE(message.contains(QString::fromStdString("\nProgram: " + own + "\n"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QString::fromStdString(harmless))) << message.toStdString();
    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Don't Run")));

    // Run Server: what ran is what was shown.
    ASSERT_EQ(t.pendingTrustAnswers.size(), 1u);
    t.pendingTrustAnswers[0](true);
    drainEvents();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ran); }));
    EXPECT_EQ(readFile(ran), own + "\n");
    t.app.returnToWelcome();
    drainEvents();

    const std::string first = writeScript(folder / "tools" / "solargraph", recordsItsName);
    t.trustAnswer = false;
    open(folder);
    ASSERT_EQ(t.trustRequests.size(), 2u);
    EXPECT_EQ(t.trustRequests[1].program, first);
    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Ok")));
    EXPECT_EQ(readFile(ran), own + "\n");
}

// Settings that start a script through "#!/usr/bin/env", with a folder of
// their own first on PATH: the prompt names the interpreter found there,
// which is what runs, and another one put before it asks again, whichever
// the server type.
TEST_F(OpenProject, ThePromptNamesTheInterpreterThatRunsAScriptAndAnotherOneAsksAgain) {
    struct Case {
        const char* name;
        const char* projectFile;  // that makes the folder one of the server's language
        LanguageServer type;
        const char* interpreter;
    };
    const Case cases[] = {
        {"ts", "tsconfig.json", LanguageServer::typescript, "node"},
        {"ruby", "Gemfile", LanguageServer::solargraph, "ruby"},
        {"swift", "main.swift", LanguageServer::sourceKitLSP, "swift-server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        writeFile(folder / c.projectFile, "");
        const std::string ran = (dir / (std::string(c.name) + "-ran")).string();
        const std::string recordsItsName = "echo \"$0\" >> '" + ran + "'\nexec sleep 60";
        // (Solargraph's is the one on PATH, whatever executablePath says.)
        const std::string server = c.type == LanguageServer::typescript
                                       ? writeTypescriptInstall(dir / (std::string(c.name) + "-install"), "")
                                   : c.type == LanguageServer::solargraph ? writeScript(folder / "bin" / "solargraph", "")
                                                                          : writeScript(dir / "sourcekit-lsp", "");
        writeFile(server, std::string("#!/usr/bin/env ") + c.interpreter + "\n");
        const std::string own = writeScript(folder / "bin" / c.interpreter, recordsItsName);
        const ProjectConfig config = projectConfig(
            serverConfig(c.type, server, {},
                         std::map<std::string, std::string>{
                             {"PATH", (folder / "tools").string() + ":" + (folder / "bin").string() + ":/usr/bin:/bin"}}),
            folder.string());
        writeProjectConfig(folder, config);

        // Run Server: what ran is what was shown.
        const std::size_t asked = t.trustRequests.size();
        const QString message = openAskedAndRun(folder, ran);
        EXPECT_TRUE(message.contains(QString::fromStdString("\nProgram: " + server + "\n"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromStdString("\nInterpreter: " + own + "\n"))) << message.toStdString();
        EXPECT_EQ(readFile(ran), own + "\n");
        t.app.returnToWelcome();
        drainEvents();
        open(folder);
        EXPECT_EQ(t.trustRequests.size(), asked + 1) << "approved";
        EXPECT_TRUE(waitUntil([&] { return readFile(ran) == own + "\n" + own + "\n"; }));
        t.app.returnToWelcome();
        drainEvents();

        const std::string first = writeScript(folder / "tools" / c.interpreter, recordsItsName);
        t.trustAnswer = false;
        open(folder);
        ASSERT_EQ(t.trustRequests.size(), asked + 2);
        ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Ok")));
        EXPECT_EQ(readFile(ran), own + "\n" + own + "\n");
    }
}

// The interpreter that a script's "#!/usr/bin/env" finds through a relative
// or empty entry of the settings' PATH, or after the options of its first
// line, is the project folder's: the prompt names that one, and it is what
// runs, for TypeScript and Ruby alike. One that is no script nor binary is
// run by /bin/sh, as env's execvp has it: the prompt names both.
TEST_F(OpenProject, ThePromptNamesTheInterpreterThatTheFirstLineFindsInTheFolder) {
    struct Case {
        const char* name;
        std::string firstLine;  // after "#!/usr/bin/env "; NAME: the interpreter
        std::string path;       // FOLDER, ANOTHER: the two folders
        std::string runs;       // in the project folder
        std::string arguments;  // before the server's own
        bool noFirstLine = false;  // the interpreters have none
    };
    const Case cases[] = {
        {"relative", "NAME", "rel:FOLDER/.tools/b:ANOTHER:/usr/bin:/bin", "rel/NAME", ""},
        {"empty", "NAME", ":ANOTHER:/usr/bin:/bin", "NAME", ""},
        {"split", "-SNAME -x", "rel:ANOTHER", "rel/NAME", "-x "},
        {"split after a space", "-S -C rel NAME -x", ".:ANOTHER", "rel/NAME", "-x "},
        {"no first line", "-S NAME -x", "rel:ANOTHER", "rel/NAME", "-x ", true},
    };
    const auto replaced = [](std::string text, const std::string& what, const std::string& with) {
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
        return text;
    };
    for (const ScriptServer& server : kScriptServers) {
        for (const Case& c : cases) {
            const std::string name = std::string(server.name) + "-" + c.name;
            SCOPED_TRACE(name);
            const fs::path folder = dir / name;
            const fs::path another = dir / (name + "-another");
            writeFile(folder / server.projectFile, "");
            const std::string ran = (dir / (name + "-ran")).string();
            const std::string records = "echo \"$0 $*\" >> '" + ran + "'\nexec sleep 60";
            for (const fs::path& place : {folder / "rel", folder, another}) {
                writeScript(place / server.interpreter, records);
                if (c.noFirstLine)
                    writeFile(place / server.interpreter, records + "\n");
            }
            const std::string program = server.type == LanguageServer::typescript
                                            ? writeTypescriptInstall(dir / (name + "-install"), "")
                                            : writeScript(another / "solargraph", "");
            const auto expand = [&](std::string text) {
                text = replaced(std::move(text), "NAME", server.interpreter);
                text = replaced(std::move(text), "ANOTHER", another.string());
                return replaced(std::move(text), "FOLDER", folder.string());
            };
            writeFile(program, "#!/usr/bin/env " + expand(c.firstLine) + "\n");
            writeProjectConfig(folder, projectConfig(serverConfig(server.type, program, {},
                                                                  std::map<std::string, std::string>{
                                                                      {"PATH", expand(c.path)}}),
                                                     folder.string()));
            const std::string runs = (folder / expand(c.runs)).string();

            const QString message = openAskedAndRun(folder, ran);
            EXPECT_TRUE(message.contains(QString::fromStdString("\nProgram: " + program + "\nInterpreter: " + runs +
                                                                "\n" + (c.noFirstLine ? "Interpreter: /bin/sh\n" : "") +
                                                                "Arguments: ")))
                << message.toStdString();
            EXPECT_EQ(readFile(ran), runs + " " + c.arguments + program + "\n");
            t.app.returnToWelcome();
            drainEvents();
        }
    }
}

// Settings whose program the system can't start (of no format that it
// runs, a first line that ends with a carriage return, env given no
// command, a binary whose loader is missing) are neither asked about nor
// approved: the project opens and says why nothing runs, for TypeScript and
// Ruby alike.
TEST_F(OpenProject, AProgramThatCannotStartIsToldAndNeitherAskedNorApproved) {
    struct Case {
        const char* name;
        std::string content;  // of the program; INTERPRETER: the server's
        std::string why;      // after its path; PROGRAM: its path
    };
    std::vector<Case> cases = {
        {"no first line", "exit 0\n",
         "PROGRAM is neither a binary (ELF) nor a script whose first line starts with \"#!\": the system can't run it"},
        {"carriage return", "#!/usr/bin/env sh\r\n",
         "the first line of PROGRAM ends with a carriage return (a Windows line end), which the system takes as part "
         "of its interpreter's name"},
        {"no command", "#!/usr/bin/env -S FOO=1\n", "env cannot run the first line of PROGRAM: it names no command"},
        // (As "#!/usr/local/bin/node" on a machine whose node is elsewhere.)
        {"missing interpreter", "#!/nonexistent/INTERPRETER\n",
         "the first line of PROGRAM names the interpreter /nonexistent/INTERPRETER, which doesn't exist"},
    };
    // A binary of another machine: this machine's own, its machine made
    // RISC-V's.
    if (std::string own = readFile("/bin/true"); own.substr(0, 6) == std::string("\x7f" "ELF\x02\x01", 6) &&
                                                 own[18] == 62) {
        own[18] = char(243);
        cases.push_back({"another machine", own,
                         "PROGRAM is a binary for another machine (RISC-V, 64-bit, little-endian): this one can't "
                         "run it"});
        // A musl build without its loader.
        cases.push_back({"loader missing", elfProgramHeader(62, true, "/nonexistent/ld-musl-x86_64.so.1"),
                         "PROGRAM is a binary (ELF) whose loader, /nonexistent/ld-musl-x86_64.so.1, doesn't exist"});
    }
    const auto replaced = [](std::string text, const std::string& what, const std::string& with) {
        if (const std::size_t at = text.find(what); at != std::string::npos)
            text.replace(at, what.size(), with);
        return text;
    };
    t.trustAnswer = true;
    for (const ScriptServer& server : kScriptServers) {
        for (const Case& c : cases) {
            const std::string name = std::string(server.name) + "-" + c.name;
            SCOPED_TRACE(name);
            const fs::path folder = dir / name;
            writeFile(folder / server.projectFile, "");
            const std::string program = server.type == LanguageServer::typescript
                                            ? writeTypescriptInstall(dir / (name + "-install"), "")
                                            : writeScript(dir / (name + "-bin") / "solargraph", "");
            writeFile(program, replaced(c.content, "INTERPRETER", server.interpreter));
            const ProjectConfig config = projectConfig(
                serverConfig(server.type, program, {},
                             std::map<std::string, std::string>{
                                 {"PATH", (dir / (name + "-bin")).string() + ":/usr/bin:/bin"}}),
                folder.string());
            writeProjectConfig(folder, config);

            const std::size_t asked = t.trustRequests.size();
            open(folder);
            const std::string why = replaced(replaced(c.why, "PROGRAM", program), "INTERPRETER", server.interpreter);
            EXPECT_TRUE(waitUntil([&] { return t.app.modelData().serverError().has_value(); }));
            EXPECT_EQ(t.app.modelData().serverError(),
                      ServerError::couldNotStart(program, why));
            EXPECT_EQ(t.trustRequests.size(), asked);
            EXPECT_FALSE(ServerTrust::isApproved(config));
            EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
            t.app.returnToWelcome();
            drainEvents();
        }
    }
}

// A program that is no file to run (without its execute bit, a folder; for
// a server other than TypeScript's, one that is not there) is refused as an
// interpreter would be: nothing is asked or approved, and the project opens
// and says why.
TEST_F(OpenProject, AServerProgramThatIsNoFileToRunIsToldAndNeitherAskedNorApproved) {
    struct Case {
        const char* name;
        LanguageServer type;
        const char* projectFile;
        std::function<void(const std::string& program)> make;
        const char* why;  // after the program's path
    };
    const Case cases[] = {
        {"ts no execute bit", LanguageServer::typescript, "tsconfig.json",
         [](const std::string& program) { fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write); },
         " may not be run (Permission denied)"},
        {"ts folder", LanguageServer::typescript, "tsconfig.json",
         [](const std::string& program) {
             fs::remove(program);
             fs::create_directories(program);
         },
         " is a folder"},
        {"swift no execute bit", LanguageServer::sourceKitLSP, "main.swift",
         [](const std::string& program) { fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write); },
         " may not be run (Permission denied)"},
        {"swift missing", LanguageServer::sourceKitLSP, "main.swift",
         [](const std::string& program) { fs::remove(program); }, " doesn't exist"},
    };
    t.trustAnswer = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        writeFile(folder / c.projectFile, "");
        // (A TypeScript server's own install has the tsserver it is given.)
        const std::string program = c.type == LanguageServer::typescript
                                        ? writeTypescriptInstall(dir / (std::string(c.name) + "-install"), "")
                                        : writeScript(dir / (std::string(c.name) + "-bin") / "sourcekit-lsp", "");
        c.make(program);
        const ProjectConfig config = projectConfig(serverConfig(c.type, program), folder.string());
        writeProjectConfig(folder, config);

        open(folder);
        EXPECT_TRUE(waitUntil([&] { return t.app.modelData().serverError().has_value(); }));
        EXPECT_EQ(t.app.modelData().serverError(), ServerError::couldNotStart(program, program + c.why));
        EXPECT_TRUE(t.trustRequests.empty());
        EXPECT_FALSE(ServerTrust::isApproved(config));
        EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
        t.app.returnToWelcome();
        drainEvents();
    }
}

// A server whose interpreter goes between the prompt and "Run Server" fails
// to start: its project opens all the same and says why, as after a
// refusal, for TypeScript and Ruby alike; the reason is the one worked out
// from the launch (for an interpreter at a fixed place, the first line that
// names it), not the system's word on the file that the child was given.
TEST_F(OpenProject, AServerThatFailsToStartAfterItsApprovalKeepsItsProjectOpenAndSaysWhy) {
    for (const ScriptCase& c : scriptCases(dir.path())) {
        SCOPED_TRACE(c.name);
        const std::string program = prepareScriptFolder(c.server, c.folder, c.bin, c.interpreterPlace());
        const std::string interpreter = writeScript(c.bin / c.server.interpreter, "exec sleep 60");
        t.trustAnswer = std::nullopt;
        const std::size_t asked = t.trustRequests.size();
        open(c.folder);
        ASSERT_EQ(t.trustRequests.size(), asked + 1);
        fs::remove(interpreter);
        t.pendingTrustAnswers.back()(true);
        t.pendingTrustAnswers.clear();
        drainEvents();

        EXPECT_EQ(t.app.openProjectID(), folderURL(c.folder));
        ASSERT_TRUE(waitUntil([&] { return t.app.modelData().serverError().has_value(); }));
        const std::string message = t.app.modelData().serverError()->message();
        EXPECT_EQ(message, ServerError::couldNotStart(program, c.lookedUp ? interpreter + " doesn't exist"
                                                                          : "the first line of " + program +
                                                                                " names the interpreter " +
                                                                                interpreter + ", which doesn't exist")
                               .message());
        auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitUntil([&] { return page->splitView()->serverErrorAlert() != nullptr; }));
        EXPECT_EQ(page->splitView()->serverErrorAlert()->text(), kStartErrorTitle);
        EXPECT_TRUE(
            page->splitView()->serverErrorAlert()->informativeText().startsWith(QString::fromStdString(message)));
        t.app.returnToWelcome();
        drainEvents();
    }
}

// A refused launch is found anew by Reload: the user mends the first line
// that named a missing interpreter, presses Reload, is asked about what it
// runs now, and that runs; "Don't Run" starts nothing and says so. Until
// then the items pane shows the whole sentence of the refusal, selectable,
// which the status line cuts.
TEST_F(OpenProject, ReloadAfterARefusalFindsTheLaunchAnewAsksAndRunsIt) {
    for (const ScriptServer& server : kScriptServers) {
        SCOPED_TRACE(server.name);
        const fs::path folder = dir / server.name;
        const fs::path bin = dir / (std::string(server.name) + "-bin");
        const std::string program = prepareScriptFolder(server, folder, bin, "/nonexistent/");
        const std::string ran = (dir / (std::string(server.name) + "-ran")).string();
        const std::string interpreter =
            writeScript(bin / server.interpreter, "echo \"$0\" >> '" + ran + "'\nexec sleep 60");
        t.trustAnswer = std::nullopt;
        const std::size_t asked = t.trustRequests.size();
        open(folder);
        ASSERT_EQ(t.app.openProjectID(), folderURL(folder));
        ASSERT_TRUE(waitUntil([&] { return t.app.modelData().serverError().has_value(); }));
        EXPECT_EQ(t.trustRequests.size(), asked);
        const std::string refusal = t.app.modelData().serverError()->message();
        auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
        ASSERT_NE(page, nullptr);
        ItemsSplitView* window = page->splitView();
        ASSERT_TRUE(waitUntil([&] { return window->serverErrorAlert() != nullptr; }));
        EXPECT_TRUE(window->serverErrorAlert()->informativeText().endsWith(
            QStringLiteral("\nPress Reload to start the language server again.")));
        window->serverErrorAlert()->close();
        drainEvents();
        QTextEdit* sentence = window->itemsContentView()->serverErrorView();
        EXPECT_TRUE(sentence->isVisibleTo(window));
        EXPECT_EQ(sentence->toPlainText(), QString::fromStdString(refusal));
        EXPECT_TRUE(sentence->textInteractionFlags() & Qt::TextSelectableByMouse);

        writeFile(program, std::string("#!/usr/bin/env ") + server.interpreter + "\n");
        for (const bool run : {false, true}) {
            SCOPED_TRACE(run ? "Run Server" : "Don't Run");
            window->reloadButton()->click();
            drainEvents();
            ASSERT_EQ(t.pendingTrustAnswers.size(), 1u);
            EXPECT_EQ(t.trustRequests.back().program, program);
            EXPECT_EQ(t.trustRequests.back().interpreters, std::vector<std::string>{interpreter});
            t.pendingTrustAnswers.back()(run);
            t.pendingTrustAnswers.clear();
            drainEvents();
            if (!run) {
                EXPECT_EQ(t.app.modelData().serverError(),
                          ServerError::startFailed("The language server was not started."));
                EXPECT_FALSE(fs::exists(ran));
                continue;
            }
            EXPECT_TRUE(waitUntil([&] { return fs::exists(ran) && readFile(ran) == interpreter + "\n"; }));
            EXPECT_EQ(t.app.modelData().serverError(), std::nullopt);
            EXPECT_FALSE(sentence->isVisibleTo(window));
        }
        t.app.returnToWelcome();
        drainEvents();
    }
}

// A Reload after a server ran and ended works the launch out anew, as after
// a refusal: a first line broken since refuses it with its reason at every
// Reload (nothing is asked), and once the line has env find the interpreter
// where another one was put before the one that ran, that one is asked about
// and runs, whether the first line looked its interpreter up at first or
// named it at a fixed place.
TEST_F(OpenProject, ReloadAfterTheServerRanAndEndedWorksTheLaunchOutAnew) {
    for (const ScriptCase& c : scriptCases(dir.path())) {
        SCOPED_TRACE(c.name);
        const fs::path before = dir / (c.name + "-before");
        const std::string program = prepareScriptFolder(c.server, c.folder, c.bin, c.interpreterPlace(), before);
        const std::string interpreter = c.server.interpreter;
        const std::string ran = (dir / (c.name + "-ran")).string();
        const std::string records = "echo \"$0 $$\" >> '" + ran + "'\nexec sleep 60";
        writeScript(c.bin / interpreter, records);
        t.trustAnswer = true;
        open(c.folder);
        ASSERT_EQ(t.app.openProjectID(), folderURL(c.folder));
        ASSERT_TRUE(waitUntil([&] { return fs::exists(ran) && readFile(ran).ends_with("\n"); }));
        const std::shared_ptr<LanguageServerManager> manager = registered(c.folder)->languageServerManager;
        const std::string line = readFile(ran);
        ::kill(pid_t(std::stoll(line.substr(line.rfind(' ') + 1))), SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return manager->serverEnded(); }));
        auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
        ASSERT_NE(page, nullptr);
        ItemsSplitView* window = page->splitView();
        const auto reload = [&] {
            drainEvents();
            if (window->serverErrorAlert())
                window->serverErrorAlert()->close();
            t.app.modelData().setServerError(std::nullopt);
            window->reloadButton()->click();
            drainEvents();
        };

        writeFile(program, "#!/nonexistent/" + interpreter + "\n");
        const std::size_t asked = t.trustRequests.size();
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(time);
            reload();
            ASSERT_TRUE(waitUntil([&] { return t.app.modelData().serverError().has_value(); }));
            EXPECT_EQ(t.app.modelData().serverError(),
                      ServerError::couldNotStart(program, "the first line of " + program +
                                                              " names the interpreter /nonexistent/" + interpreter +
                                                              ", which doesn't exist"));
            EXPECT_EQ(t.trustRequests.size(), asked);
        }

        const std::string other = writeScript(before / interpreter, records);
        writeFile(program, "#!/usr/bin/env " + interpreter + "\n");
        t.trustAnswer = std::nullopt;
        reload();
        ASSERT_EQ(t.pendingTrustAnswers.size(), 1u);
        EXPECT_EQ(t.trustRequests.back().interpreters, std::vector<std::string>{other});
        t.pendingTrustAnswers.back()(true);
        t.pendingTrustAnswers.clear();
        EXPECT_TRUE(waitUntil([&] { return readFile(ran).find(other + " ") != std::string::npos; }));
        t.app.returnToWelcome();
        drainEvents();
    }
}

// Reload decides whether to start the server again on the settings that it
// runs, which settings edited since (and not approved) do not change: the
// approved server starts again unasked.
TEST_F(OpenProject, ReloadDecidesOnTheSettingsThatTheServerRunsNotOnesEditedSince) {
    const fs::path folder = dir / "p";
    prepareFolder(folder);
    open(folder);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); }));
    const ProjectTools tools = *registered(folder);
    ProjectConfig edited = tools.projectManager->config();
    (*edited.languageServerConfig.environment)["NODE_OPTIONS"] = "--require ./edited.js";
    tools.projectManager->setConfig(edited);
    ASSERT_FALSE(ServerTrust::isApproved(edited));
    ASSERT_NE(tools.languageServerManager->lspServer(), nullptr);
    const std::optional<std::int64_t> pid = tools.languageServerManager->lspServer()->pid();
    ASSERT_TRUE(pid);
    fs::remove(marker);
    ::kill(pid_t(*pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return tools.languageServerManager->serverEnded(); }));
    drainEvents();

    auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
    ASSERT_NE(page, nullptr);
    if (page->splitView()->serverErrorAlert())
        page->splitView()->serverErrorAlert()->close();
    page->splitView()->reloadButton()->click();
    drainEvents();

    EXPECT_TRUE(t.trustRequests.empty());
    EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }));
    EXPECT_FALSE(tools.languageServerManager->serverEnded());
}

// The folder's defaults start unasked, unless what they run is found in the
// folder through a relative or empty entry of the PATH: a user whose own PATH
// holds one is asked before a cloned folder's interpreter runs.
TEST_F(OpenProject, DefaultsWhoseInterpreterIsTheFoldersOwnAsk) {
    const fs::path tools = dir / "tools";
    const std::string ran = (dir / "ran").string();
    const std::string records = "echo \"$0\" >> '" + ran + "'\nexec sleep 60";
    writeFile(tools / "sourcekit-lsp", "#!/usr/bin/env lorvane-swift-helper\n");
    fs::permissions(tools / "sourcekit-lsp", fs::perms::owner_all);
    ScopedEnvironmentVariable applicationPath("PATH", tools.string() + "::/usr/bin:/bin");
    struct Case {
        const char* name;
        bool toolsHaveOne;
        bool asked;
    };
    for (const Case c : {Case{"own", false, true}, Case{"tools", true, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        writeFile(folder / "main.swift", "");
        const std::string own = writeScript(folder / "lorvane-swift-helper", records);
        if (c.toolsHaveOne)
            writeScript(tools / "lorvane-swift-helper", records);
        const std::size_t asked = t.trustRequests.size();
        t.trustAnswer = false;
        open(folder);
        EXPECT_TRUE(ServerTrust::isDefault(registered(folder)->projectManager->config()));
        ASSERT_EQ(t.trustRequests.size(), asked + (c.asked ? 1 : 0));
        if (c.asked) {
            EXPECT_EQ(t.trustRequests.back().interpreters, std::vector<std::string>{own});
            test::spinFor(std::chrono::milliseconds(200));
            EXPECT_FALSE(fs::exists(ran));
        } else {
            EXPECT_TRUE(waitUntil([&] { return readFile(ran) == (tools / "lorvane-swift-helper").string() + "\n"; }));
        }
        while (t.alert())
            ASSERT_TRUE(t.clickAlertButton(t.alert()->buttons().front()->text()));
        if (t.app.openProjectID())
            t.app.returnToWelcome();
        drainEvents();
    }
}

TEST_F(OpenProject, AnApprovalCountsForItsFolderAndSettingsOnly) {
    const fs::path folder = dir / "a";
    const ProjectConfig config = prepareFolder(folder);
    EXPECT_TRUE(ServerTrust::isApproved(config));

    ProjectConfig otherFolder = config;
    otherFolder.directory = (dir / "b").string();
    EXPECT_FALSE(ServerTrust::isApproved(otherFolder));
    ProjectConfig otherEnvironment = config;
    (*otherEnvironment.languageServerConfig.environment)["NODE_OPTIONS"] = "--require ./y.js";
    EXPECT_FALSE(ServerTrust::isApproved(otherEnvironment));
}

// The folder's defaults start unasked and count as approved; defaults whose
// server is not there start nothing, and are approved no more than other
// settings that can't start.
TEST_F(OpenProject, TheFolderDefaultsStartUnaskedAndCountAsApproved) {
    const fs::path tools = dir / "tools";
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        // (The defaults take the first typescript-language-server on the
        // application's PATH where the tools folder has none.)
        if (installed)
            writeMarkerServer(tools / "typescript-language-server", marker);
        ScopedEnvironmentVariable applicationPath("PATH", tools.string() + ":/usr/bin:/bin");
        if (fs::exists("/usr/local/bin/typescript-language-server"))
            GTEST_SKIP() << "a typescript-language-server in /usr/local/bin is the defaults' own";
        const fs::path folder = dir / (installed ? "fresh" : "fresh without a server");
        makeTypescriptFolder(folder);

        open(folder);

        EXPECT_TRUE(t.trustRequests.empty());
        const auto manager = registered(folder)->projectManager;
        EXPECT_TRUE(ServerTrust::isDefault(manager->config()));
        EXPECT_EQ(ServerTrust::isApproved(manager->config()), installed);
        EXPECT_EQ(t.app.openProjectID() == folderURL(folder), installed);
        if (installed) {
            EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }));
            t.app.returnToWelcome();
        } else {
            ASSERT_NE(t.alert(), nullptr);
            EXPECT_TRUE(t.alert()->informativeText().contains(QStringLiteral("npm install -g")));
            ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Ok")));
        }
        drainEvents();
        fs::remove_all(tools);
    }
}

TEST_F(OpenProject, UnreadableSettingsAreMovedAsideAndToldOnce) {
    const fs::path folder = dir / "p";
    prepareFolder(folder);
    writeFile(folder / "ProjectConfig.orrelinlorvproj/config.json", "{not json");

    open(folder);

    ASSERT_NE(t.alert(), nullptr);
    EXPECT_EQ(t.alert()->text(), QStringLiteral("Project settings could not be read"));
    const auto moved = registered(folder)->projectManager->movedAsideFiles();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(t.alert()->informativeText().contains(QString::fromStdString(moved[0].movedPath)));
    EXPECT_EQ(readFile(moved[0].movedPath), "{not json");
    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("OK")));
    // The defaults take over; where they name no server here, the start
    // error follows.
    while (t.alert() && t.alert()->text() == kStartErrorTitle)
        ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Ok")));
    EXPECT_EQ(t.alert(), nullptr);

    if (t.app.openProjectID())
        t.app.returnToWelcome();
    drainEvents();
    open(folder);
    EXPECT_TRUE(registered(folder)->projectManager->movedAsideFiles().empty());
    EXPECT_TRUE(t.alert() == nullptr || t.alert()->text() == kStartErrorTitle);
}

TEST_F(OpenProject, SettingsBehindASymbolicLinkAreToldOnceAndNeverWritten) {
    const fs::path outside = dir / "other program";
    writeFile(outside / "config.json", "another program's settings");
    const fs::path folder = dir / "p";
    const fs::path settings = folder / "ProjectConfig.orrelinlorvproj";
    for (const bool linkedFolder : {true, false}) {
        SCOPED_TRACE(linkedFolder ? "the settings folder" : "config.json");
        fs::remove_all(folder);
        makeTypescriptFolder(folder);
        if (!linkedFolder)
            fs::create_directories(settings);
        const fs::path link = linkedFolder ? settings : settings / "config.json";
        fs::create_symlink(linkedFolder ? outside : outside / "config.json", link);
        const auto before = folderSnapshot(outside);

        open(folder);

        ASSERT_NE(t.alert(), nullptr);
        EXPECT_EQ(t.alert()->text(), QStringLiteral("Project settings could not be read"));
        EXPECT_EQ(t.alert()->informativeText(),
                  QString::fromStdString(SettingsLink{link.string(), linkedFolder}.notice()) +
                      QStringLiteral("\nThe project opens with default settings."));
        EXPECT_EQ(t.alert()->textFormat(), Qt::PlainText);
        ASSERT_TRUE(t.clickAlertButton(QStringLiteral("OK")));
        // Nothing more about the settings; where the defaults name no server
        // here, the start error follows.
        while (t.alert() && t.alert()->text() == kStartErrorTitle)
            ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Ok")));
        EXPECT_EQ(t.alert(), nullptr);
        EXPECT_EQ(registered(folder)->projectManager->config(), *ProjectManager::defaultConfig(folder.string()));
        EXPECT_EQ(folderSnapshot(outside), before);
        EXPECT_EQ(fs::read_symlink(link), linkedFolder ? outside : outside / "config.json");
        if (t.app.openProjectID())
            t.app.returnToWelcome();
        drainEvents();
    }
}

TEST_F(OpenProject, SettingsAreRewrittenOnlyWhenChangedAndKeepWhatLorvaneDoesNotKnow) {
    const fs::path folder = dir / "p";
    ProjectConfig config = prepareFolder(folder);
    const fs::path file = folder / "ProjectConfig.orrelinlorvproj/config.json";
    writeFile(file, withUnknownMembers(config));
    const auto stamp = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        return std::tuple(info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, readFile(file));
    };
    const auto before = stamp();

    open(folder);
    EXPECT_EQ(t.alert(), nullptr);
    EXPECT_EQ(stamp(), before);

    // A folder cloned from elsewhere: its directory is written, and the
    // members Lorvane does not know stay.
    t.app.returnToWelcome();
    drainEvents();
    config.directory = "/where/it/was/cloned";
    writeFile(file, withUnknownMembers(config));
    open(folder);
    const std::string written = readFile(file);
    EXPECT_EQ(ProjectConfig::fromJsonText(written)->directory, folder.string());
    EXPECT_TRUE(holdsUnknownMembers(written)) << written;
}

TEST_F(OpenProject, ASettingsFolderThatCannotBeMadeIsWarnedAndTheProjectOpens) {
    if (fs::exists("/usr/local/bin/typescript-language-server"))
        GTEST_SKIP() << "the tools folder has a server here";
    const fs::path folder = dir / "p";
    makeTypescriptFolder(folder);
    // Something other than a folder where the settings folder goes. The
    // defaults run the first server on the application's PATH.
    writeFile(folder / "ProjectConfig.orrelinlorvproj", "a file");
    writeMarkerServer(dir / "bin/typescript-language-server", marker);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString((dir / "bin").string() + ":") + savedPath);
    LogCapture logs;

    open(folder);
    qputenv("PATH", savedPath);

    ASSERT_NE(t.alert(), nullptr);
    EXPECT_EQ(t.alert()->text(), QStringLiteral("The project settings could not be saved"));
    EXPECT_TRUE(t.alert()->informativeText().contains(QString::fromStdString(configDirectoryPath(folder.string()))));
    EXPECT_TRUE(t.trustRequests.empty());
    EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
    EXPECT_TRUE(waitUntil([&] { return fs::exists(marker); }));
    EXPECT_EQ(readFile(folder / "ProjectConfig.orrelinlorvproj"), "a file");
    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("OK")));
    EXPECT_EQ(t.alert(), nullptr);
}

TEST_F(OpenProject, ALeftProjectsServerErrorsAreDroppedAndItsServicesEnd) {
    const fs::path folder = dir / "p";
    prepareFolder(folder);
    open(folder);
    const ProjectTools tools = *registered(folder);
    ModelData& model = t.app.modelData();

    tools.languageServerManager->forwardServerError(ServerError::processExited("while open"));
    EXPECT_TRUE(model.showServerError());
    EXPECT_EQ(model.serverError(), ServerError::processExited("while open"));
    model.setShowServerError(false);
    model.setServerError(std::nullopt);

    t.app.returnToWelcome();
    drainEvents();
    EXPECT_FALSE(tools.projectManager->isFSEventStreamRunning());
    EXPECT_EQ(tools.languageServerManager->lspServer(), nullptr);
    EXPECT_EQ(registered(folder), nullptr);
    ASSERT_NE(t.welcome(), nullptr);

    LogCapture logs;
    tools.languageServerManager->forwardServerError(ServerError::processExited("after leaving"));
    EXPECT_FALSE(model.showServerError());
    EXPECT_FALSE(model.serverError());
    EXPECT_TRUE(logs.containsPart("Dropped a server error")) << logs.dump();
}

TEST_F(OpenProject, ASwiftProjectWithoutCompilationDatabaseRaisesItsAlert) {
    for (const bool withDatabase : {false, true}) {
        SCOPED_TRACE(withDatabase);
        const fs::path folder = dir / (withDatabase ? "with" : "without");
        fs::create_directories(folder);
        writeFile(folder / "main.swift", "print(1)\n");
        if (withDatabase)
            writeFile(folder / "compile_commands.json", "[]");
        t.app.modelData().setShowCreateCompilationDatabaseAlert(false);
        ProjectConfig config = projectConfig(
            serverConfig(LanguageServer::sourceKitLSP, writeScript(dir / "sourcekit", "exec sleep 60")), folder.string());
        writeProjectConfig(folder, config);
        approveServerConfig(config);
        if (t.app.openProjectID())
            t.app.returnToWelcome();
        drainEvents();

        open(folder);

        EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
        EXPECT_EQ(t.app.modelData().showCreateCompilationDatabaseAlert(), !withDatabase);
    }
}
