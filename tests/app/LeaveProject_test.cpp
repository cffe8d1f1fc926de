// Leaving a project, or the application, while the project's language server
// runs: the server's process has ended before its process object goes, and
// nothing asks a project that has gone for its client.

#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "support/LogCapture.h"
#include "support/QtWarnings.h"

#include <QAction>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace lorvane;
using namespace lorvane::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Quits as Ctrl+Q does; returns once the application's event loop is over,
// where the real application's end begins.
void quit() {
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

// What the application's end does with the process objects it still holds:
// they go with it.
void destroyTheApplicationsProcessObjects() {
    for (QProcess* process : QCoreApplication::instance()->findChildren<QProcess*>())
        delete process;
}

struct Server {
    const char* name;
    LanguageServer type;
    const char* projectFile;  // that makes the folder one of the server's language
    json script;
};

struct Way {
    const char* name;
    std::function<void(TestApp&)> leave;
};

}  // namespace

TEST(LeaveProject, TheServersProcessEndsBeforeItsObjectGoesAndNothingAsksTheGoneProject) {
    const json initialize = {{"reply", {{"capabilities", json::object()}}}};
    const Server servers[] = {
        // Answers "shutdown" and runs on after "exit", until its input ends.
        {"TypeScript", LanguageServer::typescript, "tsconfig.json",
         {{"on", {{"initialize", json::array({initialize})}, {"shutdown", json::array({{{"reply", nullptr}}})}}}}},
        // As Solargraph does: "exit" ends the connection, and the process
        // listens on until it is stopped.
        {"Solargraph", LanguageServer::solargraph, "Gemfile",
         {{"on",
           {{"initialize", json::array({initialize})},
            {"shutdown", json::array({{{"reply", nullptr}}})},
            {"exit", json::array({{{"close", true}}})}}}}},
    };
    const auto trigger = [](TestApp& app, const QString& text) {
        for (QAction* action : app.mainWindow()->findChildren<QAction*>())
            if (action->text() == text)
                action->trigger();
    };
    const Way ways[] = {
        {"Quit", [](TestApp&) {}},
        // Closing the last window quits the application.
        {"Close Window", [&](TestApp& app) { trigger(app, QStringLiteral("Close Window")); }},
        {"Open Another Project…", [&](TestApp& app) { trigger(app, QStringLiteral("Open Another Project…")); }},
    };
    ScopedDelayScale fast(0.1);
    for (const Server& server : servers) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(server.name) + ", " + way.name);
            ScopedUserSettings settings;
            FakeServer fake(server.script);
            const fs::path folder = fake.projectDirectory();
            writeFile(folder / server.projectFile, "");
            const ProjectConfig config = projectConfig(fake.config(server.type), folder.string());
            writeProjectConfig(folder, config);
            approveServerConfig(config);
            TestApp t;
            ASSERT_NE(t.welcome(), nullptr);
            t.welcome()->openProject(folderURL(folder));
            const ProjectTools* tools = ProjectRegistry::shared().find(folderURL(folder));
            ASSERT_NE(tools, nullptr);
            const auto manager = tools->languageServerManager;
            ASSERT_TRUE(waitUntil([&] { return manager->serverInitialized(); }));
            const std::int64_t pid = manager->lspServer()->pid().value_or(0);
            ASSERT_GT(pid, 0);

            LogCapture logs;
            QtWarnings warnings;
            way.leave(t);
            quit();
            EXPECT_TRUE(ProjectRegistry::shared().openProjects.empty());
            EXPECT_TRUE(processIsGone(pid)) << "the server runs on after the application's event loop";
            destroyTheApplicationsProcessObjects();
            for (const std::string& warning : warnings.texts())
                EXPECT_EQ(warning.find("QProcess"), std::string::npos) << warning;
            EXPECT_FALSE(logs.containsPart("is not registered")) << logs.dump();
            EXPECT_EQ(fake.receivedMethods(), (std::vector<std::string>{"initialize", "shutdown", "exit"}));
        }
    }
}
