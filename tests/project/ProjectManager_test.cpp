/*
 * Tests ProjectManager with GoogleTest, and with Qt signal spies where signals matter. It covers
 * how a folder's language is found from its top-level entries and what default configuration
 * follows from it. It covers loading the settings folder: unusable, oversized, hostile or
 * symlinked files are set aside or refused, and the defaults are used instead. It also covers
 * configuration changes and exclusion regexes, the path and folder helpers, adding, saving and
 * reloading custom item types, and starting and stopping the file-event stream. Each test builds
 * its project inside a fresh TempDir. The event-stream tests create their recorder before the
 * manager, so the recorder outlives the stream thread that calls it.
 */
#include "project/ProjectManager.h"

#include "lsp/SolargraphServer.h"
#include "lsp/SourceKitLSPServer.h"
#include "lsp/TypescriptLSPServer.h"
#include "platform/FileEventWatcher.h"
#include "platform/FileUrl.h"
#include "project/CustomItemTypesFile.h"
#include "project/ModelData.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

using namespace lorvane;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;
using lorvane::test::readFile;
using lorvane::test::writeFile;
using Language = lorvane::ProjectConfig::CodeLanguage;

namespace fs = std::filesystem;

namespace {

// The log category the manager's own records carry; tests compare it with a record's category to
// tell the manager's logging from other logging.
const char* kManagerCategory = "com.orrelin.lorvane.main.ProjectManager";

// Makes the entries of a folder: a name ending in "/" is a folder, any other
// a file.
void makeEntries(const fs::path& folder, const std::vector<std::string>& entries) {
    // The folder is made even when the list is empty, so an empty case yields an existing empty
    // folder rather than a missing one.
    fs::create_directories(folder);
    for (const std::string& entry : entries) {
        // An entry with a slash in the middle, such as "src/main.swift", is written under a folder
        // that an earlier entry in the same list has already made.
        if (entry.ends_with('/'))
            fs::create_directories(folder / entry);
        else
            writeFile(folder / entry, "");
    }
}

// The files in a folder whose names start with prefix.
std::vector<fs::path> filesStartingWith(const fs::path& folder, const std::string& prefix) {
    // Only the folder's own entries are looked at, never those of subfolders, and their order is
    // unspecified. Callers therefore check only counts or a single match.
    std::vector<fs::path> found;
    // directory_iterator throws if the folder is missing, so callers pass only folders that exist.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    }
    return found;
}

// A manager of a configuration whose only setting is the project folder.
std::unique_ptr<ProjectManager> managerOf(const std::string& directory, ModelData& model) {
    // Every other member keeps its default value, so tests built on this start from a
    // configuration with no exclusion patterns.
    ProjectConfig config;
    config.directory = directory;
    return std::make_unique<ProjectManager>(config, &model);
}

// The cases fix the order of the rules. A Gemfile, matched by its exact name in any case, comes
// first. Then come an .xcodeproj or .swift ending, then tsconfig.json or a .ts ending, then
// jsconfig.json or a .js ending. Each rule is tried over all entries before the next rule starts.
TEST(ProjectManagerDetectLanguage, TriesEachRuleOverAllEntriesInOrder) {
    // what labels the case in failure output, entries are the top-level names to create, and
    // expected is the language detectLanguage must return.
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        Language::Value expected;
    };
    // Endings are compared with case, but the names Gemfile, tsconfig.json and jsconfig.json are
    // not. A name that is only an ending, such as ".swift", still matches.
    const Case cases[] = {
        {"no entries", {}, Language::unknown},
        {"nothing known", {"README.md", "docs/"}, Language::unknown},
        {"Gemfile, case ignored", {"GEMFILE"}, Language::ruby},
        {"Gemfile.lock is not a Gemfile", {"Gemfile.lock"}, Language::unknown},
        {"a Gemfile wins over an Xcode project", {"App.xcodeproj/", "Gemfile"}, Language::ruby},
        {"a Gemfile wins over every later rule", {"index.js", "tsconfig.json", "main.swift", "gemfile"},
         Language::ruby},
        {"an Xcode project", {"App.xcodeproj/"}, Language::swift},
        {"a Swift file", {"main.swift"}, Language::swift},
        {"Swift wins over tsconfig.json", {"tsconfig.json", "Package.swift"}, Language::swift},
        {"a hidden entry counts", {".swift"}, Language::swift},
        {"tsconfig.json, case ignored", {"index.js", "TSConfig.JSON"}, Language::typescript},
        {"a TypeScript file", {"types.d.ts"}, Language::typescript},
        {"a TypeScript file wins over jsconfig.json", {"jsconfig.json", "a.ts"}, Language::typescript},
        {"endings count case", {"MAIN.TS", "APP.JS", "X.SWIFT", "Y.XCODEPROJ"}, Language::unknown},
        {"jsconfig.json, case ignored", {"JSConfig.json"}, Language::javascript},
        {"a JavaScript file", {"index.js"}, Language::javascript},
        {"a folder's name counts like a file's", {"lib.js/"}, Language::javascript},
        {"subfolders are not looked into", {"src/", "src/main.swift"}, Language::unknown},
    };
    // Each case gets its own TempDir, so entries from an earlier case can never sway a later one.
    // SCOPED_TRACE adds the case's label to any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir / "project";
        makeEntries(folder, c.entries);
        // The enum value is wrapped in Language so that it compares with the type detectLanguage
        // returns.
        EXPECT_EQ(ProjectManager::detectLanguage(folder.string()), Language(c.expected));
    }
}

TEST(ProjectManagerDetectLanguage, AFolderThatCannotBeListedIsUnknown) {
    TempDir dir;
    writeFile(dir / "file.swift", "");
    EXPECT_EQ(ProjectManager::detectLanguage((dir / "missing").string()), Language(Language::unknown));
    EXPECT_EQ(ProjectManager::detectLanguage((dir / "file.swift").string()), Language(Language::unknown));
}

// TypeScript and JavaScript folders share the TypeScript server configuration and the web
// exclusion patterns. Swift and Ruby folders get their own servers and no patterns. A folder of
// unknown language gets no configuration at all.
TEST(ProjectManagerDefaultConfig, FollowsTheDetectedLanguage) {
    TempDir dir;
    makeEntries(dir / "ts", {"tsconfig.json"});
    makeEntries(dir / "js", {"index.js"});
    makeEntries(dir / "swift", {"Package.swift"});
    makeEntries(dir / "ruby", {"Gemfile"});
    makeEntries(dir / "none", {"README"});

    // These are regex sources, with the dot and the slash escaped: one matches declaration files,
    // the other any path through node_modules.
    const std::vector<std::string> webPatterns{".+\\.d\\.ts$", "node_modules\\/"};
    for (const char* name : {"ts", "js"}) {
        SCOPED_TRACE(name);
        const auto config = ProjectManager::defaultConfig((dir / name).string());
        ASSERT_TRUE(config);
        EXPECT_EQ(config->directory, (dir / name).string());
        EXPECT_EQ(config->languageServerConfig, TypescriptLSPServer::defaultConfig());
        EXPECT_EQ(config->exclusionPatterns, webPatterns);
    }
    EXPECT_EQ(ProjectManager::defaultConfig((dir / "ts").string())->language, Language(Language::typescript));
    EXPECT_EQ(ProjectManager::defaultConfig((dir / "js").string())->language, Language(Language::javascript));

    // The Swift server's members are checked one by one. Its executable path is found on the
    // machine at run time, so the test compares it with what findExecutablePath returns instead of
    // a fixed value.
    const auto swift = ProjectManager::defaultConfig((dir / "swift").string());
    ASSERT_TRUE(swift);
    EXPECT_EQ(swift->language, Language(Language::swift));
    EXPECT_EQ(swift->languageServerConfig.serverType, ProjectConfig::LanguageServer(ProjectConfig::LanguageServer::sourceKitLSP));
    EXPECT_TRUE(swift->languageServerConfig.launchArguments.empty());
    EXPECT_FALSE(swift->languageServerConfig.environment.has_value());
    EXPECT_EQ(swift->languageServerConfig.executablePath, SourceKitLSPServer::findExecutablePath());
    EXPECT_TRUE(swift->exclusionPatterns.empty());

    const auto ruby = ProjectManager::defaultConfig((dir / "ruby").string());
    ASSERT_TRUE(ruby);
    EXPECT_EQ(ruby->language, Language(Language::ruby));
    EXPECT_EQ(ruby->languageServerConfig, SolargraphServer::defaultConfig());
    EXPECT_TRUE(ruby->exclusionPatterns.empty());
    EXPECT_EQ(ruby->version, ProjectConfig::Version::v1);

    // defaultConfig gives an empty result for an unknown language. ProjectManager::load, tested
    // further down, falls back to the Ruby configuration instead.
    EXPECT_FALSE(ProjectManager::defaultConfig((dir / "none").string()));
}

// A TypeScript project folder with or without a settings folder.
class ProjectManagerLoad : public ::testing::Test {
protected:
    // A tsconfig.json makes the fixture's folder a TypeScript project, so defaults() is never
    // empty.
    void SetUp() override { makeEntries(folder(), {"tsconfig.json"}); }

    // The folder name holds a space, so path handling with spaces is exercised in every load test.
    fs::path folder() const { return dir / "web app"; }
    fs::path settings() const { return folder() / "ProjectConfig.orrelinlorvproj"; }
    fs::path configFile() const { return settings() / "config.json"; }
    void writeConfig(const std::string& text) const {
        fs::create_directories(settings());
        writeFile(configFile(), text);
    }
    // Each call builds a fresh manager that reads whatever is on disk at that moment, so a test
    // can save and then load again.
    std::shared_ptr<ProjectManager> load() { return ProjectManager::load(folder().string(), &model); }
    // The dereference is sound only because SetUp made the language known.
    ProjectConfig defaults() const { return *ProjectManager::defaultConfig(folder().string()); }

    TempDir dir;
    ModelData model;
};

// With no settings folder, loading gives the defaults, keeps the model pointer, finds no item
// types, logs nothing and creates nothing on disk.
TEST_F(ProjectManagerLoad, WithoutAFileTakesTheDefaultsSilently) {
    LogCapture log;
    const auto manager = load();
    EXPECT_EQ(manager->config(), defaults());
    EXPECT_EQ(manager->modelData(), &model);
    EXPECT_TRUE(manager->customItemTypes().empty());
    EXPECT_TRUE(log.records().empty()) << log.dump();
    EXPECT_FALSE(fs::exists(settings()));  // loading writes nothing
}

// The saved configuration holds edge values: an empty environment value, an empty and an invalid
// regex pattern, and a directory other than the folder opened. All of them must come back
// unchanged.
TEST_F(ProjectManagerLoad, ASavedConfigurationReadsBackWhole) {
    ProjectConfig saved = defaults();
    saved.directory = "/somewhere/else";  // kept as stored
    saved.languageServerConfig.launchArguments = {"--stdio", "--log-level", "4"};
    saved.languageServerConfig.environment = std::map<std::string, std::string>{{"PATH", "/opt/node/bin"}, {"X", ""}};
    saved.languageServerConfig.executablePath = "/opt/node/bin/typescript-language-server";
    saved.exclusionPatterns = {"", "(", "^build/"};
    fs::create_directories(settings());
    writeFile(configFile(), saved.toJsonText());

    LogCapture log;
    const auto manager = load();
    EXPECT_EQ(manager->config(), saved);
    EXPECT_TRUE(log.records().empty()) << log.dump();

    // The folder of the settings is found from the folder opened, not from
    // the stored directory; writing back through the manager's directory
    // gives the same file.
    ProjectConfig moved = manager->config();
    // The directory is pointed back at the opened folder, so save() writes into that folder's
    // settings and the next load reads the very file written.
    moved.directory = folder().string();
    manager->setConfig(moved);
    ASSERT_TRUE(manager->config().save());
    EXPECT_EQ(load()->config(), manager->config());
}

TEST_F(ProjectManagerLoad, AcceptsWhatTheReaderTolerates) {
    // The first %s sits inside the server object and the second at the top level; each case fills
    // them with extra members.
    const std::string base = R"({"version": 1, "directory": "/p", "language": "ruby", "exclusionPatterns": [],
        "languageServerConfig": {"serverType": "solargraph", "launchArguments": ["socket"],
                                 "executablePath": "/bin/solargraph" %s}, "extra": {"kept": false} %s})";
    struct Case {
        const char* what;
        const char* inServer;
        const char* atTop;
    };
    const Case cases[] = {
        {"no environment", "", ""},
        {"a null environment", R"(, "environment": null)", ""},
        {"unknown members", R"(, "colour": "red")", R"(, "comment": [1, 2])"},
        {"unknown numbers too large for a double", R"(, "timeout": 1e400)", R"(, "limit": [-1e400])"},
    };
    // In every case the file is taken as it is: a missing or null environment both read as no
    // environment, and unknown members are ignored, even numbers beyond a double's range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = base;
        // Each replace takes the first %s still left, so the first call fills the server object
        // and the second fills the top level.
        text.replace(text.find("%s"), 2, c.inServer);
        text.replace(text.find("%s"), 2, c.atTop);
        writeConfig(text);
        const auto manager = load();
        EXPECT_EQ(manager->config().directory, "/p");
        EXPECT_EQ(manager->config().language, Language(Language::ruby));
        EXPECT_FALSE(manager->config().languageServerConfig.environment.has_value());
        // A tolerated file is neither rewritten nor moved aside.
        EXPECT_EQ(readFile(configFile()), text);  // left in place
    }
}

TEST_F(ProjectManagerLoad, AnUnusableFileIsMovedAsideAndTheDefaultsUsed) {
    const std::string valid = defaults().toJsonText();
    // Edits the serialized defaults in one place. The EXPECT_NE catches a case whose search text
    // is absent from that serialization, which would otherwise pass without breaking anything.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Each case breaks one rule. In the wrong-type case, the inserted "y" takes the original
    // array, so the JSON stays well formed and only the type is wrong. The environment case relies
    // on the default TypeScript server text holding a "PATH" member, which the lambda's check
    // enforces.
    const Case cases[] = {
        {"empty", ""},
        {"not JSON", "{\"version\": 1,"},
        {"not an object", "[1]"},
        {"version 2", replaced(R"("version": 1)", R"("version": 2)")},
        {"version too large for a double", replaced(R"("version": 1)", R"("version": 1e400)")},
        {"unknown language", replaced(R"("language": "typescript")", R"("language": "lisp")")},
        {"unknown server type", replaced(R"("serverType": "typescript")", R"("serverType": "clangd")")},
        {"a missing member", replaced(R"("directory")", R"("folder")")},
        {"a member of the wrong type", replaced(R"("launchArguments": [)", R"("launchArguments": "x", "y": [)")},
        {"an environment value that is not text", replaced(R"("PATH": )", R"("N": 1, "PATH": )")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the settings folder first keeps an earlier case's moved-aside file from
        // counting toward the single file expected here.
        fs::remove_all(settings());
        writeConfig(c.text);
        LogCapture log;

        const auto manager = load();

        EXPECT_EQ(manager->config(), defaults());
        EXPECT_FALSE(fs::exists(configFile()));
        // The suffix after "unreadable-" is not fixed, so the test matches by prefix. The moved
        // file must keep the original bytes exactly.
        const auto moved = filesStartingWith(settings(), "config.json.unreadable-");
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(readFile(moved[0]), c.text);
        EXPECT_TRUE(log.containsPart("could not be read")) << log.dump();
        EXPECT_TRUE(log.containsPart(moved[0].string())) << log.dump();
        // movedAsideFiles records both the original path and the new path of each file set aside
        // during load.
        ASSERT_EQ(manager->movedAsideFiles().size(), 1u);
        EXPECT_EQ(manager->movedAsideFiles()[0].path, configFile().string());
        EXPECT_EQ(manager->movedAsideFiles()[0].movedPath, moved[0].string());
    }
}

// A settings file past the size bound is not read but set aside as
// unreadable, its size logged.
TEST_F(ProjectManagerLoad, ASettingsFileOverTheSizeBoundIsMovedAsideWithItsSize) {
    // Each settings file is tried alone, and in either case the other settings keep their
    // defaults.
    for (const char* name : {"config.json", "customItemTypes.orrelinitemtypes"}) {
        SCOPED_TRACE(name);
        fs::remove_all(settings());
        writeFile(settings() / name, "");
        // Growing the empty file to one byte past the bound fills it with zeros, so the test makes
        // an oversized file without writing a megabyte of data.
        fs::resize_file(settings() / name, kMaximumSettingsFileSize + 1);  // sparse
        LogCapture log;

        const auto manager = load();

        EXPECT_EQ(manager->config(), defaults());
        EXPECT_TRUE(manager->customItemTypes().empty());
        ASSERT_EQ(manager->movedAsideFiles().size(), 1u);
        EXPECT_EQ(manager->movedAsideFiles()[0].path, (settings() / name).string());
        // The moved file keeps its full size, and the log states that size followed by " bytes".
        EXPECT_EQ(fs::file_size(manager->movedAsideFiles()[0].movedPath), kMaximumSettingsFileSize + 1);
        EXPECT_TRUE(log.containsPart(std::to_string(kMaximumSettingsFileSize + 1) + " bytes")) << log.dump();
    }
}

// A settings file under the size bound that no reader should take in: too
// deeply nested, holding a text of a megabyte where a short one belongs, or
// a number or a run of blank space of a megabyte.
// It is set aside as unreadable with its reason, and no log record carries
// more than a short excerpt of it.
TEST_F(ProjectManagerLoad, AHostileSettingsFileIsMovedAsideWithAShortReason) {
    // 600 levels is more than the 512-level limit named in the expected reason.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // 1 << 20 is 1,048,576 characters, far more than any log record may carry.
    const std::string longText(std::size_t(1) << 20, 'x');
    std::string longLanguage = defaults().toJsonText();
    // 12 is the length of "typescript" with its two quotes, so the language value becomes a quoted
    // string of a megabyte, which is unknown.
    longLanguage.replace(longLanguage.find("\"typescript\""), 12, '"' + longText + '"');
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        const char* reason;
    };
    // The unclosed case is a megabyte of "[" and must still report nesting depth rather than the
    // missing close, so the reader stops at the limit before reaching the end.
    const Case cases[] = {
        {"nested arrays", "config.json", deep, "nested more than 512 levels deep"},
        {"nested arrays, unclosed", "config.json", std::string(std::size_t(1) << 20, '['),
         "nested more than 512 levels deep"},
        {"nested in a member", "config.json", R"({"version": 1, "note": )" + deep + "}",
         "nested more than 512 levels deep"},
        {"nested item types", "customItemTypes.orrelinitemtypes", deep, "nested more than 512 levels deep"},
        {"a string that never ends", "config.json", '"' + longText, "a string is not closed"},
        {"an item-type string that never ends", "customItemTypes.orrelinitemtypes",
         R"({"format": ")" + longText, "a string is not closed"},
        {"a language of a megabyte", "config.json", longLanguage, "has the unknown value"},
        {"one long number", "config.json", std::string(std::size_t(1) << 20, '1'), "holds a number longer than"},
        {"blank space", "config.json", std::string(std::size_t(1) << 20, ' '), "holds a run of blank space longer than"},
        {"a long number among the item types", "customItemTypes.orrelinitemtypes",
         R"({"format": "lorvane-item-types", "version": 1, "itemTypes": [)" + std::string(std::size_t(1) << 20, '1') +
             "]}",
         "holds a number longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(settings());
        writeFile(settings() / c.file, c.text);
        LogCapture log;

        const auto manager = load();

        EXPECT_EQ(manager->config(), defaults());
        EXPECT_TRUE(manager->customItemTypes().empty());
        ASSERT_EQ(manager->movedAsideFiles().size(), 1u);
        EXPECT_EQ(readFile(manager->movedAsideFiles()[0].movedPath), c.text);
        // The dump is cut to 2000 characters, so a failure does not print a megabyte of text.
        EXPECT_TRUE(log.containsPart(c.reason)) << log.dump().substr(0, 2000);
        // Every record must stay under 1000 characters, however large the offending value is.
        for (const LogRecord& record : log.records())
            EXPECT_LT(record.message.size(), 1000u) << record.message.substr(0, 300);
    }
}

// Unlike defaultConfig, load never leaves a folder without a configuration. An unknown language
// falls back to Ruby with Solargraph, version 1, the folder as directory and no exclusions.
TEST(ProjectManagerLoadUnknown, AFolderOfUnknownLanguageGetsTheRubyConfiguration) {
    TempDir dir;
    makeEntries(dir / "p", {"README.md"});
    ModelData model;
    const auto manager = ProjectManager::load((dir / "p").string(), &model);
    EXPECT_EQ(manager->config().version, ProjectConfig::Version::v1);
    EXPECT_EQ(manager->config().directory, (dir / "p").string());
    EXPECT_EQ(manager->config().language, Language(Language::ruby));
    EXPECT_EQ(manager->config().languageServerConfig, SolargraphServer::defaultConfig());
    EXPECT_TRUE(manager->config().exclusionPatterns.empty());
}

// Setting an equal configuration signals nothing. Setting a different one signals once and
// replaces the compiled exclusions.
TEST(ProjectManagerConfig, SettingAnotherConfigurationIsAnnouncedAndRecompilesTheExclusions) {
    ModelData model;
    const auto manager = managerOf("/p", model);
    QSignalSpy changed(manager.get(), &ProjectManager::configChanged);
    // The default configuration has no patterns, so nothing is compiled.
    EXPECT_TRUE(manager->exclusionRegexes().empty());

    manager->setConfig(manager->config());
    EXPECT_EQ(changed.count(), 0);

    ProjectConfig next = manager->config();
    next.exclusionPatterns = {"node_modules\\/", "", "[unclosed"};
    manager->setConfig(next);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager->config(), next);
    // The empty and the broken pattern are left out, as when compiled afresh;
    // compiled once, the broken one is logged once.
    LogCapture log;
    ASSERT_EQ(manager->exclusionRegexes().size(), 1u);
    // The regex is searched for anywhere in the full path, not matched against the whole string.
    EXPECT_TRUE(manager->exclusionRegexes()[0].search("/p/node_modules/a.ts"));
    EXPECT_EQ(log.records().size(), 1u) << log.dump();
}

TEST(ProjectManagerPaths, SettingsFolderURL) {
    // ".." and "." are resolved, a trailing slash is dropped, a space is percent-encoded, and the
    // settings folder name is added.
    EXPECT_EQ(ProjectManager::configDirectoryURL("/a/b/../c"), "file:///a/c/ProjectConfig.orrelinlorvproj");
    EXPECT_EQ(ProjectManager::configDirectoryURL("/a/./My Project/"),
              "file:///a/My%20Project/ProjectConfig.orrelinlorvproj");
}

TEST(ProjectManagerPaths, CreatesTheSettingsFolderOnlyWhenItIsMissing) {
    TempDir dir;
    ModelData model;
    // The project folder is missing too.
    const auto manager = managerOf((dir / "not yet/project").string(), model);
    const fs::path settings = dir / "not yet/project/ProjectConfig.orrelinlorvproj";

    // The project folder does not exist either, so the call must create every missing parent as
    // well.
    EXPECT_FALSE(manager->configDirectoryExists());
    EXPECT_TRUE(manager->createConfigDirectoryIfNeeded());
    EXPECT_TRUE(fs::is_directory(settings));
    EXPECT_TRUE(manager->configDirectoryExists());

    // An existing folder is left as it is.
    writeFile(settings / "config.json", "kept");
    // A second call on a folder that exists returns true and leaves its contents as they were.
    EXPECT_TRUE(manager->createConfigDirectoryIfNeeded());
    EXPECT_EQ(readFile(settings / "config.json"), "kept");
}

TEST(ProjectManagerPaths, AFileInPlaceOfTheSettingsFolderIsLoggedAndLeftAlone) {
    TempDir dir;
    ModelData model;
    const auto manager = managerOf(dir.path().string(), model);
    writeFile(dir / "ProjectConfig.orrelinlorvproj", "a file");
    LogCapture log;

    // A regular file at the settings path counts as no folder. Creating one then fails without
    // touching the file, and the failure is logged.
    EXPECT_FALSE(manager->configDirectoryExists());
    EXPECT_FALSE(manager->createConfigDirectoryIfNeeded());
    EXPECT_EQ(readFile(dir / "ProjectConfig.orrelinlorvproj"), "a file");
    EXPECT_TRUE(log.containsPart("Could not create the settings folder")) << log.dump();
}

TEST(ProjectManagerPaths, TopLevelDirectoriesAreVisibleFoldersWithoutExtension) {
    TempDir dir;
    const fs::path project = dir / "project";
    // Only the top level is listed. Hidden folders, folders with an extension and files are left
    // out. "trailing." stays, because its extension is empty.
    makeEntries(project, {"lib/", "Sources/", ".git/", "App.xcodeproj/", "ProjectConfig.orrelinlorvproj/", "README",
                          "Zeta Docs/", "v1.2/", "trailing./", "notes.txt"});
    // A link to a folder is not listed, although it points at "lib", which is listed.
    fs::create_directory_symlink(project / "lib", project / "linked");
    ModelData model;

    // The expected URLs use the same percent-encoding, so the temporary path may hold any
    // characters.
    const std::string base = "file://" + fileurl::percentEncodePath(project.string());
    for (const std::string& directory : {project.string(), project.string() + "/"}) {
        SCOPED_TRACE(directory);
        // The expected order puts capitals before lowercase letters, as a byte-wise sort of names
        // does. Each URL ends in "/". A trailing slash on the directory changes nothing.
        EXPECT_EQ(managerOf(directory, model)->topLevelDirectories(),
                  (std::vector<std::string>{base + "/Sources/", base + "/Zeta%20Docs/", base + "/lib/",
                                            base + "/trailing./"}));
    }
}

TEST(ProjectManagerPaths, TopLevelDirectoriesOfAMissingFolderAreNoneAndLogged) {
    TempDir dir;
    ModelData model;
    const auto manager = managerOf((dir / "gone").string(), model);
    LogCapture log;
    // A missing folder gives an empty list and a record at Default level in the manager's
    // category, not an exception.
    EXPECT_TRUE(manager->topLevelDirectories().empty());
    EXPECT_TRUE(log.containsPart("Unexpected error in ProjectManager.topLevelDirectories: ")) << log.dump();
    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ(log.records().front().category, kManagerCategory);
    EXPECT_EQ(log.records().front().level, LogLevel::Default);
}

// Builds item types that differ only in id and name; the predicate, flag and field match are the
// same in every type, so the tests can compare them as a whole.
std::shared_ptr<CustomItemType> itemType(std::string id, std::string name) {
    return std::make_shared<CustomItemType>(
        std::move(id), std::move(name),
        CompoundPredicate{CompoundPredicateType::andPredicate,
                          {ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith, "get"}}},
        true, std::vector<CustomItemTypeFieldMatch>{{"citfm_1", "Value", "(?<value>\\d+)"}});
}

// Adding skips null and any type whose id is already listed, whether it is the same object or
// another one. customItemTypesChanged fires only for the two real additions.
TEST(ProjectManagerItemTypes, AddingSkipsTypesAlreadyListed) {
    ModelData model;
    ProjectManager manager(ProjectConfig(), &model);
    QSignalSpy changed(&manager, &ProjectManager::customItemTypesChanged);
    const auto first = itemType("cit_1", "Getters");
    const auto second = itemType("cit_2", "Others");

    manager.addCustomItemType(first);
    manager.addCustomItemType(second);
    manager.addCustomItemType(first);                          // the very object
    manager.addCustomItemType(itemType("cit_1", "Imposter"));  // another object, same id
    manager.addCustomItemType(nullptr);

    EXPECT_EQ(manager.customItemTypes(), (CustomItemTypeList{first, second}));
    EXPECT_EQ(changed.count(), 2);

    // setCustomItemTypes drops the null and signals once, giving a count of three.
    manager.setCustomItemTypes({second, nullptr});
    EXPECT_EQ(manager.customItemTypes(), (CustomItemTypeList{second}));
    EXPECT_EQ(changed.count(), 3);
}

// Saving makes the settings folder. The next load builds fresh objects with equal members, and a
// name with non-ASCII letters comes back intact.
TEST(ProjectManagerItemTypes, SavedTypesComeBackWithTheNextLoad) {
    TempDir dir;
    makeEntries(dir / "p", {"Gemfile"});
    ModelData model;
    const auto manager = ProjectManager::load((dir / "p").string(), &model);
    manager->addCustomItemType(itemType("cit_1", "Getters"));
    manager->addCustomItemType(itemType("cit_2", "Größen"));
    ASSERT_TRUE(manager->saveCustomItemTypes());  // makes the settings folder

    const auto loaded = ProjectManager::load((dir / "p").string(), &model)->customItemTypes();
    ASSERT_EQ(loaded.size(), 2u);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const auto& expected = manager->customItemTypes()[i];
        EXPECT_NE(loaded[i], expected);  // a fresh object with the same members
        EXPECT_EQ(loaded[i]->id(), expected->id());
        EXPECT_EQ(loaded[i]->name(), expected->name());
        EXPECT_EQ(loaded[i]->predicate(), expected->predicate());
        EXPECT_EQ(loaded[i]->isCaseSensitive(), expected->isCaseSensitive());
        EXPECT_EQ(loaded[i]->fieldMatches(), expected->fieldMatches());
    }

    // Saving an empty list writes an empty list, which reads back empty.
    manager->setCustomItemTypes({});
    ASSERT_TRUE(manager->saveCustomItemTypes());
    EXPECT_TRUE(ProjectManager::load((dir / "p").string(), &model)->customItemTypes().empty());
    // Saving leaves no moved-aside or other files beside the item-type file; the trailing dot in
    // the prefix excludes the file itself.
    EXPECT_TRUE(filesStartingWith(dir / "p/ProjectConfig.orrelinlorvproj", "customItemTypes.orrelinitemtypes.")
                    .empty());
}

TEST(ProjectManagerItemTypes, AnUnreadableFileIsMovedAsideOnLoad) {
    TempDir dir;
    makeEntries(dir / "p/ProjectConfig.orrelinlorvproj", {});
    const fs::path file = dir / "p/ProjectConfig.orrelinlorvproj/customItemTypes.orrelinitemtypes";
    // Text that is not JSON makes the item-type file unusable, so it is moved aside like an
    // unusable configuration.
    writeFile(file, "bplist00");
    ModelData model;
    LogCapture log;

    const auto manager = ProjectManager::load((dir / "p").string(), &model);

    EXPECT_TRUE(manager->customItemTypes().empty());
    EXPECT_FALSE(fs::exists(file));
    const auto moved =
        filesStartingWith(dir / "p/ProjectConfig.orrelinlorvproj", "customItemTypes.orrelinitemtypes.unreadable-");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(readFile(moved[0]), "bplist00");
    EXPECT_TRUE(log.containsPart("could not be read")) << log.dump();
    ASSERT_EQ(manager->movedAsideFiles().size(), 1u);
    EXPECT_EQ(manager->movedAsideFiles()[0].path, file.string());
    EXPECT_EQ(manager->movedAsideFiles()[0].movedPath, moved[0].string());
}

TEST(ProjectManagerItemTypes, TheFirstSaveKeepsACopyOfAFileReadInPart) {
    TempDir dir;
    makeEntries(dir / "p/ProjectConfig.orrelinlorvproj", {});
    const fs::path settings = dir / "p/ProjectConfig.orrelinlorvproj";
    // A type that lacks a required member is dropped on its own, while the rest of the file is
    // still used.
    const fs::path file = settings / "customItemTypes.orrelinitemtypes";
    // The second type lacks its name and the first one's field match its
    // expression: both are left out when read.
    const std::string text = R"({"format": "lorvane-item-types", "version": 1, "itemTypes": [
        {"id": "cit_1", "name": "Getters", "predicate": {"kind": "compound", "type": 1, "subpredicates": []},
         "fieldMatches": [{"id": "citfm_1", "name": "Title"}]},
        {"id": "cit_2", "predicate": {"kind": "compound", "type": 1, "subpredicates": []}}]})";
    writeFile(file, text);
    ModelData model;
    const auto manager = ProjectManager::load((dir / "p").string(), &model);
    ASSERT_EQ(manager->customItemTypes().size(), 1u);
    // Loading copies nothing; the copy of the original waits for the first save.
    EXPECT_TRUE(filesStartingWith(settings, "customItemTypes.orrelinitemtypes.").empty());

    LogCapture log;
    // The first save copies the original text aside before replacing it, so the dropped types are
    // not lost, and it logs where the copy went.
    ASSERT_TRUE(manager->saveCustomItemTypes());
    const auto kept = filesStartingWith(settings, "customItemTypes.orrelinitemtypes.unreadable-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]), text);
    EXPECT_TRUE(log.containsPart("copied it aside to " + kept[0].string())) << log.dump();
    EXPECT_EQ(ProjectManager::load((dir / "p").string(), &model)->customItemTypes().size(), 1u);

    // Once kept, later saves replace the file alone.
    ASSERT_TRUE(manager->saveCustomItemTypes());
    EXPECT_EQ(filesStartingWith(settings, "customItemTypes.orrelinitemtypes.").size(), 1u);
}

// A failed save returns false, logs the cause, keeps the list in memory and leaves whatever is at
// the path untouched.
TEST(ProjectManagerItemTypes, AFailedSaveKeepsTheListAndTheFileAndIsLogged) {
    TempDir dir;
    ModelData model;
    const auto manager = managerOf(dir.path().string(), model);
    manager->addCustomItemType(itemType("cit_1", "Getters"));
    const CustomItemTypeList before = manager->customItemTypes();

    // A folder where the file belongs: the write cannot replace it.
    const fs::path file = dir / "ProjectConfig.orrelinlorvproj/customItemTypes.orrelinitemtypes";
    fs::create_directories(file / "inner");
    {
        LogCapture log;
        EXPECT_FALSE(manager->saveCustomItemTypes());
        EXPECT_TRUE(log.containsPart("Could not save the item types to")) << log.dump();
    }
    EXPECT_TRUE(fs::is_directory(file / "inner"));

    // A file where the settings folder belongs: it cannot be made.
    fs::remove_all(dir / "ProjectConfig.orrelinlorvproj");
    writeFile(dir / "ProjectConfig.orrelinlorvproj", "a file");
    {
        LogCapture log;
        EXPECT_FALSE(manager->saveCustomItemTypes());
        EXPECT_TRUE(log.containsPart("Could not create the settings folder")) << log.dump();
    }
    EXPECT_EQ(readFile(dir / "ProjectConfig.orrelinlorvproj"), "a file");
    EXPECT_EQ(manager->customItemTypes(), before);
}

// A cloned project whose settings folder, "config.json" or item-type file is
// a symbolic link to another program's file or folder, to nowhere, or to
// itself: nothing is read from it or moved, the defaults are used, the link
// is logged once, and no later write goes through it.
TEST(ProjectManagerLinkedSettings, ALinkIsNeitherReadNorMovedNorWrittenThrough) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    ProjectConfig otherConfig;
    otherConfig.directory = outside.string();
    // The outside files differ from the defaults, so any read through a link would show up as a
    // changed configuration or as an item type.
    otherConfig.languageServerConfig.executablePath = "/outside/server";
    const std::string otherTypes = customItemTypesToJsonText({itemType("cit_9", "Outside")});
    writeFile(outside / "config.json", otherConfig.toJsonText());
    writeFile(outside / "types.orrelinitemtypes", otherTypes);
    writeFile(outside / "folder/config.json", otherConfig.toJsonText());
    writeFile(outside / "folder/customItemTypes.orrelinitemtypes", otherTypes);

    const fs::path project = dir / "p";
    const fs::path settings = project / "ProjectConfig.orrelinlorvproj";
    enum class Place { folder, config, itemTypes };
    struct Case {
        Place place;
        const char* what;
        // An empty target makes a link that points at itself, so resolving it can never end.
        fs::path target;  // empty: the link points at itself
    };
    std::vector<Case> cases;
    for (const Place place : {Place::folder, Place::config, Place::itemTypes}) {
        // Each link to a file points at a valid file of the kind expected in that place, so
        // following it would visibly change the result.
        const fs::path file = place == Place::itemTypes ? outside / "types.orrelinitemtypes" : outside / "config.json";
        cases.push_back({place, "to a file outside", file});
        cases.push_back({place, "to a folder outside", outside / "folder"});
        cases.push_back({place, "to nowhere", outside / "missing"});
        cases.push_back({place, "to itself", {}});
    }
    ModelData model;
    for (const Case& c : cases) {
        const fs::path link = c.place == Place::folder   ? settings
                              : c.place == Place::config ? settings / "config.json"
                                                         : settings / "customItemTypes.orrelinitemtypes";
        SCOPED_TRACE(link.filename().string() + " " + c.what);
        // remove_all removes the links themselves and never what they point at, so the outside
        // folder survives between cases.
        fs::remove_all(project);
        makeEntries(project, {"tsconfig.json"});
        // For the two file links the settings folder itself must be a real folder.
        if (c.place != Place::folder)
            fs::create_directory(settings);
        fs::create_symlink(c.target.empty() ? link : c.target, link);
        const auto before = lorvane::test::folderSnapshot(outside);
        // The second member tells whether the link is the settings folder itself.
        const SettingsLink expected{link.string(), c.place == Place::folder};
        LogCapture log;

        const auto manager = ProjectManager::load(project.string(), &model);

        // Nothing is read through any link and nothing is moved aside. Each link is reported once
        // in linkedSettings and once in the log. A link at the folder or at config.json counts as
        // a linked configuration.
        EXPECT_EQ(manager->config(), *ProjectManager::defaultConfig(project.string()));
        EXPECT_TRUE(manager->customItemTypes().empty());
        EXPECT_EQ(manager->linkedSettings(), std::vector<SettingsLink>{expected});
        EXPECT_EQ(manager->isConfigLinked(), c.place != Place::itemTypes);
        EXPECT_TRUE(manager->movedAsideFiles().empty());
        EXPECT_EQ(log.count(expected.notice()), 1u) << log.dump();

        // Nor do the writes of the open project go through it.
        manager->addCustomItemType(itemType("cit_1", "Getters"));
        // Each write succeeds only when its own target is a real file in a real folder. Saving
        // item types works only when config.json is the link; saving the configuration works only
        // when the item-type file is the link.
        EXPECT_EQ(manager->saveCustomItemTypes(), c.place == Place::config);
        EXPECT_EQ(manager->config().save(), c.place == Place::itemTypes);
        std::string error;
        // Creating the settings folder fails only when that folder is the link, and the error text
        // is then the link's notice.
        EXPECT_EQ(manager->createConfigDirectoryIfNeeded(&error), c.place != Place::folder);
        if (c.place == Place::folder) {
            EXPECT_EQ(error, expected.notice());
        }

        // The outside folder is unchanged and the link still points where it did, so no write went
        // through it.
        EXPECT_EQ(lorvane::test::folderSnapshot(outside), before);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), c.target.empty() ? link : c.target);
    }
}

// Collects the events of a manager's stream, delivered on the stream's thread.
class StreamRecorder {
public:
    // The lambda captures this, so the recorder must outlive any stream that may still call the
    // handler.
    ProjectManager::FSEventHandler handler() {
        return [this](const FileSystemEvent& event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
            // The flag stays true only while every event arrives on a thread other than the one
            // that built the recorder.
            m_onOtherThread = m_onOtherThread && std::this_thread::get_id() != m_mainThread;
        };
    }
    bool any(const fs::path& path, std::uint32_t flag) const {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_events.begin(), m_events.end(), [&](const FileSystemEvent& event) {
            // An event without flags never matches.
            return event.path == path.string() && event.flags && (*event.flags & flag);
        });
    }
    bool onOtherThread() const {
        std::lock_guard lock(m_mutex);
        // With no events recorded the result is false, not vacuously true.
        return m_onOtherThread && !m_events.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<FileSystemEvent> m_events;
    // Taken when the recorder is built, that is, on the test's own thread.
    const std::thread::id m_mainThread = std::this_thread::get_id();
    bool m_onOtherThread = true;
};

TEST(ProjectManagerEventStream, DeliversTheFoldersEventsOnItsOwnThreadUntilStopped) {
    TempDir dir;
    ModelData model;
    // The recorder is declared before the manager, so it is destroyed after the manager and the
    // stream it owns.
    StreamRecorder recorder;  // outlives the manager's stream, which calls it
    auto manager = managerOf(dir.path().string(), model);
    manager->setFSEventHandler(recorder.handler());
    const auto waitFor = [&](const fs::path& path, std::uint32_t flag) {
        // Returns whether the event was seen before waitUntil gives up.
        return lorvane::test::waitUntil([&] { return recorder.any(path, flag); });
    };

    ASSERT_TRUE(manager->startFSEventStream());
    // Waiting until the stream is ready before writing keeps the creation of a.ts from being
    // missed.
    ASSERT_TRUE(manager->fseventStream()->waitUntilReady());
    writeFile(dir / "src/a.ts", "export {};\n");
    ASSERT_TRUE(waitFor(dir / "src/a.ts", fsevent::kItemCreated));
    EXPECT_TRUE(recorder.onOtherThread());

    // Stopped: nothing more arrives.
    manager->stopFSEventStream();
    EXPECT_FALSE(manager->isFSEventStreamRunning());
    // Stopping the stream also drops it, so fseventStream() returns null.
    EXPECT_EQ(manager->fseventStream(), nullptr);
    writeFile(dir / "b.ts", "export {};\n");

    // Started again (twice: the second replaces the first), it reports from
    // then on. The change made while stopped never arrives: not from the old
    // stream, which would have reported it before this later one.
    ASSERT_TRUE(manager->startFSEventStream());
    // The second start replaces the first stream instead of running two.
    ASSERT_TRUE(manager->startFSEventStream());
    ASSERT_TRUE(manager->fseventStream()->waitUntilReady());
    fs::remove(dir / "src/a.ts");
    ASSERT_TRUE(waitFor(dir / "src/a.ts", fsevent::kItemRemoved));
    // b.ts was written while no stream ran. Its creation would have been reported before the
    // removal that was awaited, so its absence shows it is never delivered.
    EXPECT_FALSE(recorder.any(dir / "b.ts", fsevent::kItemCreated));
    // Going away with the stream running stops it.
    manager.reset();
}

// The project folder itself goes (renamed away or deleted): the stream
// stops, which is announced, and it can be started again once the folder is
// back, reporting its changes again.
TEST(ProjectManagerEventStream, StopsAndTellsWhenTheProjectFolderGoes) {
    // Each case pairs a label with a way to make the folder go; a rename uses the second path, a
    // deletion ignores it.
    const std::pair<const char*, std::function<void(const fs::path&, const fs::path&)>> cases[] = {
        {"renamed", [](const fs::path& folder, const fs::path& away) { fs::rename(folder, away); }},
        {"deleted", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }},
    };
    for (const auto& [name, leave] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path folder = dir / "project";
        fs::create_directories(folder / "src");
        ModelData model;
        // Made before the manager, so that it outlives the stream that calls it.
        StreamRecorder recorder;
        auto manager = managerOf(folder.string(), model);
        manager->setFSEventHandler(recorder.handler());
        QSignalSpy gone(manager.get(), &ProjectManager::projectFolderMovedOrDeleted);
        ASSERT_TRUE(manager->startFSEventStream());
        ASSERT_TRUE(manager->fseventStream()->waitUntilReady());

        leave(folder, dir / "away");
        // The folder's loss is announced once. The stream has stopped and reported a root change
        // for the folder itself.
        ASSERT_TRUE(lorvane::test::waitUntil([&] { return gone.count() == 1; }));
        EXPECT_FALSE(manager->isFSEventStreamRunning());
        EXPECT_FALSE(manager->projectFolderExists());
        EXPECT_TRUE(recorder.any(folder, fsevent::kRootChanged));

        // A renamed folder is moved back; a deleted one is made afresh, with its src folder, so
        // the restart has a folder to watch.
        if (fs::exists(dir / "away"))
            fs::rename(dir / "away", folder);
        else
            fs::create_directories(folder / "src");
        EXPECT_TRUE(manager->projectFolderExists());
        ASSERT_TRUE(manager->startFSEventStream());
        ASSERT_TRUE(manager->fseventStream()->waitUntilReady());
        writeFile(folder / "src/a.ts", "export {};\n");
        EXPECT_TRUE(lorvane::test::waitUntil([&] { return recorder.any(folder / "src/a.ts", fsevent::kItemCreated); }));
        // Restarting and later events do not announce the loss again.
        EXPECT_EQ(gone.count(), 1);
    }
}

TEST(ProjectManagerEventStream, WithoutAHandlerEventsAreDroppedAndAMissingFolderIsLogged) {
    TempDir dir;
    ModelData model;
    const auto manager = managerOf((dir / "missing").string(), model);
    // Called directly, with no stream. With no handler set, the event is dropped without error.
    manager->handleStreamEvent({"/p/a.ts", fsevent::kItemCreated | fsevent::kItemIsFile, 1});

    int handled = 0;
    manager->setFSEventHandler([&](const FileSystemEvent&) { ++handled; });
    manager->handleStreamEvent({"/p/a.ts", fsevent::kItemCreated | fsevent::kItemIsFile, 2});
    // A handler set later is called once, within the call itself.
    EXPECT_EQ(handled, 1);

    LogCapture log;
    // Starting on a missing folder fails, leaves no stream running and logs in the manager's
    // category.
    EXPECT_FALSE(manager->startFSEventStream());
    EXPECT_FALSE(manager->isFSEventStreamRunning());
    EXPECT_TRUE(log.contains("Unable to start FSEvents stream", kManagerCategory)) << log.dump();
}

}  // namespace
