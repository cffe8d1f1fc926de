#include "lsp/LSPServer.h"

#include "lsp/SolargraphServer.h"
#include "lsp/support/StandIn.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>

using namespace lorvane;
namespace fs = std::filesystem;

// The program that settings run, as the prompt names it: the pipe servers'
// executablePath made absolute from the application's current folder (an
// empty one stays empty: no folder runs), Solargraph's the first on its
// PATH, a relative or empty entry taken from the project folder.
TEST(LSPServer, TheProgramOfSettingsIsTheFileThatRuns) {
    test::TempDir dir;
    const std::string project = (dir / "project").string();
    const std::string current = QDir::currentPath().toStdString();
    const std::string own = test::writeScript(dir / "project" / "bin" / "solargraph", "");
    struct Case {
        const char* what;
        LanguageServerConfig config;
        std::string program;
        bool throughFolder = false;
    };
    const Case cases[] = {
        {"absolute", test::serverConfig(LanguageServer::typescript, "/opt/server"), "/opt/server"},
        {"relative", test::serverConfig(LanguageServer::sourceKitLSP, "tools/server"), current + "/tools/server"},
        {"empty, typescript", test::serverConfig(LanguageServer::typescript, ""), ""},
        {"empty, sourcekit", test::serverConfig(LanguageServer::sourceKitLSP, ""), ""},
        {"solargraph through a relative entry",
         test::serverConfig(LanguageServer::solargraph, "", {}, std::map<std::string, std::string>{{"PATH", "bin"}}),
         own, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool throughFolder = !c.throughFolder;
        EXPECT_EQ(LSPServer::programPath(c.config, project, &throughFolder), c.program);
        EXPECT_EQ(throughFolder, c.throughFolder);
        const ServerLaunch launch = LSPServer::launch(c.config, project);
        EXPECT_EQ(launch.program, c.program);
        EXPECT_EQ(launch.dependsOnFolder, c.throughFolder);
    }
}
