/*
 * Tests how project server settings are changed, identified and trusted. withServerSettings must
 * replace only the executable path and the PATH entry. ServerTrust fingerprints cover the server
 * type, program, arguments, environment and the interpreters that actually run. Approvals hold
 * only for the program that RunningProgram resolved, so a different program found first on PATH
 * needs approval again. saveServerSettings writes the config file and passes approval on only from
 * settings that were already approved or were the folder's defaults. Tests that approve open a
 * ScopedUserSettings first.
 */
#include "lsp/TypescriptLSPServer.h"
#include "lsp/support/StandIn.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ServerSettings.h"
#include "project/ServerTrust.h"
#include "support/TestUtil.h"
#include "support/UserSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

using namespace lorvane;
using lorvane::test::TempDir;
namespace fs = std::filesystem;

namespace {

using Environment = std::optional<std::map<std::string, std::string>>;

// Builds a TypeScript config with fixed fields, so configs built by this function differ only in
// environment and directory unless a test changes them.
ProjectConfig configWith(Environment environment, std::string directory = "/p") {
    ProjectConfig config;
    config.directory = std::move(directory);
    config.language = ProjectConfig::CodeLanguage::typescript;
    config.languageServerConfig.serverType = ProjectConfig::LanguageServer::typescript;
    config.languageServerConfig.executablePath = "/old/server";
    config.languageServerConfig.launchArguments = {"--stdio"};
    config.languageServerConfig.environment = std::move(environment);
    config.exclusionPatterns = {"node_modules\\/"};
    return config;
}

}  // namespace

TEST(ServerSettings, TheFormsValuesReplacePathAndServerOnly) {
    struct Case {
        const char* what;
        Environment before;
        std::string newPath;
        Environment after;
    };
    // An empty PATH leaves the environment exactly as it was, even when it is absent. A non-empty
    // PATH creates the map if it is needed and overwrites or adds only PATH.
    const Case cases[] = {
        {"empty PATH, no environment", std::nullopt, "", std::nullopt},
        {"empty PATH keeps PATH", Environment{{{"PATH", "/a"}, {"X", "1"}}}, "", Environment{{{"PATH", "/a"}, {"X", "1"}}}},
        {"new PATH, no environment", std::nullopt, "/b", Environment{{{"PATH", "/b"}}}},
        {"new PATH, empty environment", Environment(std::map<std::string, std::string>{}), "/b", Environment{{{"PATH", "/b"}}}},
        {"PATH replaced, others kept", Environment{{{"PATH", "/a"}, {"X", "1"}}}, "/b",
         Environment{{{"PATH", "/b"}, {"X", "1"}}}},
        {"PATH added", Environment{{{"X", "1"}}}, "/b", Environment{{{"PATH", "/b"}, {"X", "1"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The executable path is replaced even when the new one is empty, unlike PATH.
        for (const std::string server : {"", "/new/server"}) {
            const ProjectConfig changed = withServerSettings(configWith(c.before), {server, c.newPath});
            ProjectConfig expected = configWith(c.after);
            expected.languageServerConfig.executablePath = server;
            // The whole config is compared, so any change to the language, arguments or exclusion
            // patterns would fail the test.
            EXPECT_EQ(changed, expected);
        }
    }
}

TEST(ServerSettings, TheFingerprintCoversTypeProgramArgumentsAndEnvironment) {
    const auto base = configWith(Environment{{{"PATH", "/a"}}}).languageServerConfig;
    const auto fingerprint = [](const ProjectConfig::LanguageServerConfig& server) {
        // RunningProgram::of resolves, from the server settings and the project folder, which
        // program actually runs; the fingerprint takes both the settings and that program.
        return ServerTrust::fingerprint(server, RunningProgram::of(server, "/p"));
    };
    const std::string print = fingerprint(base);
    EXPECT_EQ(print.size(), 64u);
    // The fingerprint is 64 characters long and the same on every call with the same input.
    EXPECT_EQ(fingerprint(base), print);

    auto type = base;
    type.serverType = ProjectConfig::LanguageServer::solargraph;
    auto program = base;
    program.executablePath = "/other";
    auto arguments = base;
    arguments.launchArguments = {"--stdio", "--log-level", "4"};
    auto noEnvironment = base;
    noEnvironment.environment.reset();
    auto emptyEnvironment = base;
    emptyEnvironment.environment.emplace();
    auto added = base;
    (*added.environment)["NODE_OPTIONS"] = "--require x";
    for (const auto* changed : {&type, &program, &arguments, &noEnvironment, &emptyEnvironment, &added})
        EXPECT_NE(fingerprint(*changed), print);
    // An absent environment and an empty one are told apart, so neither can stand in for the
    // other's approval.
    EXPECT_NE(fingerprint(noEnvironment), fingerprint(emptyEnvironment));

    // The interpreters that run, one or several, in their order.
    const std::string oneInterpreter = ServerTrust::fingerprint(base, RunningProgram("/old/server", {"/a/node"}));
    const std::vector<std::string> distinct = {
        print,
        oneInterpreter,
        ServerTrust::fingerprint(base, RunningProgram("/old/server", {"/b/node"})),
        ServerTrust::fingerprint(base, RunningProgram("/old/server", {"/a/shim", "/a/node"})),
        ServerTrust::fingerprint(base, RunningProgram("/old/server", {"/a/node", "/a/shim"})),
    };
    // Putting all five values in a set checks that they are pairwise distinct. This covers a
    // different interpreter, an extra one, and the same two interpreters in the other order.
    EXPECT_EQ(std::set<std::string>(distinct.begin(), distinct.end()).size(), distinct.size());
    // Whether it came from the folder is in its path already.
    EXPECT_EQ(ServerTrust::fingerprint(base, RunningProgram("/old/server", {"/a/node"}, true)), oneInterpreter);
}

// What is approved is the program that runs: Solargraph's is the first on
// its settings' PATH, and another one put before it there asks again.
TEST(ServerSettings, AnApprovalHoldsForTheProgramThatRunsOnly) {
    test::ScopedUserSettings settings;
    TempDir dir;
    const auto folder = [&](const char* name) { return (dir / name).string(); };
    const std::string installed = test::writeScript(dir / "installed" / "solargraph", "");
    ProjectConfig ruby;
    ruby.directory = folder("p");
    ruby.language = ProjectConfig::CodeLanguage::ruby;
    ruby.languageServerConfig.serverType = ProjectConfig::LanguageServer::solargraph;
    // For Solargraph this named script is not what runs; the program is looked up on PATH, as the
    // renamed case below shows.
    ruby.languageServerConfig.executablePath = test::writeScript(dir / "harmless", "");
    ruby.languageServerConfig.launchArguments = {"socket"};
    // The "own" folder comes first on PATH but holds nothing yet, so the lookup falls through to
    // the installed script.
    ruby.languageServerConfig.environment = {{"PATH", folder("own") + ":" + folder("installed")}};
    // With no program given, the approval takes the program that the settings resolve to now.
    ServerTrust::approve(ruby);
    EXPECT_TRUE(ServerTrust::isApproved(ruby));
    EXPECT_TRUE(ServerTrust::isApproved(ruby, installed));
    // The program resolved from the settings fingerprints the same as the plain path of the
    // installed script.
    EXPECT_EQ(ServerTrust::fingerprint(ruby.languageServerConfig,
                                       RunningProgram::of(ruby.languageServerConfig, ruby.directory)),
              ServerTrust::fingerprint(ruby.languageServerConfig, installed));

    // The program named in the settings is not the one that runs: naming
    // another changes nothing.
    ProjectConfig renamed = ruby;
    renamed.languageServerConfig.executablePath = "/elsewhere/solargraph";
    EXPECT_TRUE(ServerTrust::isApproved(renamed));

    const std::string own = test::writeScript(dir / "own" / "solargraph", "");
    // A script now placed in the earlier PATH folder shadows the approved one, so the settings ask
    // for approval again.
    EXPECT_FALSE(ServerTrust::isApproved(ruby));
    EXPECT_FALSE(ServerTrust::isApproved(ruby, own));
    fs::remove(own);
    // Once the shadowing script is deleted, lookup finds the approved program again.
    EXPECT_TRUE(ServerTrust::isApproved(ruby));

    // A program named by its absolute path keeps the approvals stored for
    // it, and so does a program with one interpreter.
    const auto server = configWith(Environment{{{"PATH", "/a"}}}).languageServerConfig;
    // These fixed values fail if the way a fingerprint is computed ever changes.
    EXPECT_EQ(ServerTrust::fingerprint(server, RunningProgram::of(server, "/p")),
              "19c2661ccc6c02cd13f62277978756936ab31ff63322688da5feb94f8e95b50c");
    EXPECT_EQ(ServerTrust::fingerprint(server, RunningProgram("/old/server", {"/a/node"})),
              "73b0e2ad559e623f12fd85e9cf2312a09df78a0c038bbec77188ccb557d4ad1c");
}

// The trust check and the approval take the program found when the project
// opened, not the one that the settings would find now: a "solargraph" put
// first on their PATH since is neither approved by an approval of the one
// that was shown, nor does an approval of it count for the one that was
// shown.
TEST(ServerSettings, TheTrustCheckAndTheApprovalTakeTheProgramFoundAtOpening) {
    test::ScopedUserSettings settings;
    TempDir dir;
    ProjectConfig ruby;
    ruby.directory = (dir / "p").string();
    ruby.language = ProjectConfig::CodeLanguage::ruby;
    ruby.languageServerConfig.serverType = ProjectConfig::LanguageServer::solargraph;
    ruby.languageServerConfig.launchArguments = {"socket"};
    ruby.languageServerConfig.environment = {{"PATH", (dir / "later").string() + ":" + (dir / "installed").string()}};
    const RunningProgram opened(test::writeScript(dir / "installed" / "solargraph", ""));
    // Before the second script exists, the settings resolve to the installed one.
    ASSERT_EQ(RunningProgram::of(ruby.languageServerConfig, ruby.directory).path, opened.path);
    const RunningProgram later(test::writeScript(dir / "later" / "solargraph", ""));
    // The later script sits in the first PATH folder, so resolving the settings now yields it.
    ASSERT_EQ(RunningProgram::of(ruby.languageServerConfig, ruby.directory).path, later.path);

    ServerTrust::approve(ruby, opened);
    EXPECT_TRUE(ServerTrust::isApproved(ruby, opened));
    EXPECT_TRUE(ServerTrust::isTrusted(ruby, opened));
    EXPECT_FALSE(ServerTrust::isApproved(ruby, later));
    // Without an explicit program, the check resolves now and finds the later script, which nobody
    // approved.
    EXPECT_FALSE(ServerTrust::isApproved(ruby));
    EXPECT_FALSE(ServerTrust::isTrusted(ruby));

    ProjectConfig other = ruby;
    other.directory = (dir / "q").string();
    ServerTrust::approve(other, later);
    EXPECT_TRUE(ServerTrust::isApproved(other));
    // The approval of other covered the later script only, not the one found at opening.
    EXPECT_FALSE(ServerTrust::isApproved(other, opened));
    EXPECT_FALSE(ServerTrust::isTrusted(other, opened));
}

// The folder's defaults run unasked only when what they run does not come
// from the folder through a relative or empty PATH entry.
TEST(ServerSettings, DefaultsThatRunSomethingOfTheFolderAreNotTrustedUnasked) {
    test::ScopedUserSettings settings;
    TempDir dir;
    const fs::path folder = dir / "p";
    // A tsconfig.json file is what lets defaultConfig produce TypeScript defaults for the folder.
    test::writeFile(folder / "tsconfig.json", "{}");
    const auto defaults = ProjectManager::defaultConfig(folder.string());
    ASSERT_TRUE(defaults);
    ASSERT_TRUE(ServerTrust::isDefault(*defaults));
    const RunningProgram elsewhere("/usr/local/bin/typescript-language-server", {"/usr/bin/node"});
    // The last argument marks the interpreter as found in the folder, which is what bars unasked
    // trust.
    const RunningProgram ofTheFolder("/usr/local/bin/typescript-language-server", {(folder / "node").string()}, true);
    EXPECT_TRUE(ServerTrust::isTrustedDefault(*defaults, elsewhere));
    EXPECT_TRUE(ServerTrust::isTrusted(*defaults, elsewhere));
    EXPECT_FALSE(ServerTrust::isTrustedDefault(*defaults, ofTheFolder));
    EXPECT_FALSE(ServerTrust::isTrusted(*defaults, ofTheFolder));
    // An explicit approval trusts the same program that the defaults alone would not.
    ServerTrust::approve(*defaults, ofTheFolder);
    EXPECT_TRUE(ServerTrust::isTrusted(*defaults, ofTheFolder));
}

TEST(ServerSettings, ASaveApprovesWhatItWroteOnlyWhenItStartedFromTrustedSettings) {
    test::ScopedUserSettings settings;
    TempDir dir;
    const fs::path folder = dir / "p";
    // The config directory is created in advance so that config.json can be written into it.
    fs::create_directories(folder / "ProjectConfig.orrelinlorvproj");
    test::writeFile(folder / "tsconfig.json", "{}");
    const ServerSettingsChange change{"/new/server", "/usr/bin:/bin"};

    // Started from cloned settings nobody approved: written, not approved.
    const ProjectConfig cloned = configWith(Environment{{{"NODE_OPTIONS", "--require x"}}}, folder.string());
    std::string error;
    const ProjectConfig fromCloned = saveServerSettings(cloned, change, &error);
    EXPECT_TRUE(error.empty()) << error;
    // The returned config is exactly what was written: reading the file back gives an equal value.
    EXPECT_EQ(ProjectConfig::fromJsonText(test::readFile(folder / "ProjectConfig.orrelinlorvproj/config.json")),
              fromCloned);
    EXPECT_FALSE(ServerTrust::isApproved(fromCloned));

    // Started from approved settings: what it wrote is approved.
    ServerTrust::approve(cloned);
    // The error pointer is optional; this save leaves it out.
    EXPECT_TRUE(ServerTrust::isApproved(saveServerSettings(cloned, change)));

    // Started from the folder's defaults: approved as well.
    const auto defaults = ProjectManager::defaultConfig(folder.string());
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(ServerTrust::isDefault(*defaults));
    // An empty PATH is accepted here, and the save still counts as approved because it started
    // from defaults.
    EXPECT_TRUE(ServerTrust::isApproved(saveServerSettings(*defaults, {"/third/server", ""})));

    // A file that cannot be written: the reason, and nothing approved.
    const ProjectConfig elsewhere = configWith(std::nullopt, (dir / "missing").string());
    ServerTrust::approve(elsewhere);
    const ProjectConfig unsaved = saveServerSettings(elsewhere, change, &error);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ServerTrust::isApproved(unsaved));
}

TEST(ServerSettings, TheFormDefaultsAreTheDefaultServerAndItsPath) {
    const ServerSettingsChange defaults = defaultTypescriptServerSettings();
    const auto server = TypescriptLSPServer::defaultConfig();
    // The form starts from the executable path of the TypeScript server's own defaults.
    EXPECT_EQ(defaults.newExecutablePath, server.executablePath);
#if defined(__linux__)
    // The default search path is pinned only on Linux.
    EXPECT_EQ(defaults.newPathPath, "/usr/local/bin:/usr/bin:/bin");
#endif
}
