/*
 * Tests the project configuration record: the raw names of its language and server values, file
 * extensions per language, its JSON text in both directions, equality and hashing, compiling and
 * applying exclusion patterns, and the path of its settings folder. typescriptConfig builds the
 * reference record that most tests start from or compare against. kValidFile is the smallest
 * readable file, which the strictness cases change one member at a time. The save tests check that
 * a save replaces the whole file without leftovers, fails without creating folders, keeps members
 * and number spellings the record does not know, and writes nothing when the file already holds
 * the same settings. A death test reads wrongly shaped files under an address-space limit.
 */
#include "project/ProjectConfig.h"

#include "activitylog/support/MemoryLimit.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_set>

using lorvane::ProjectConfig;
using Language = lorvane::ProjectConfig::CodeLanguage;
using Server = lorvane::ProjectConfig::LanguageServer;
using nlohmann::json;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;

namespace {

// Every field is set to a value other than its default, with an environment present and two
// patterns, so EqualityAndHashCoverEveryField can change each field in turn. Raw strings carry the
// patterns' backslashes to the regex engine unchanged. One pattern matches a .d.ts ending after at
// least one character, and the other matches any path containing node_modules/.
ProjectConfig typescriptConfig(std::string directory = "/home/dev/web") {
    ProjectConfig config;
    config.directory = std::move(directory);
    config.language = Language::typescript;
    config.languageServerConfig.serverType = Server::typescript;
    config.languageServerConfig.launchArguments = {"--stdio"};
    config.languageServerConfig.environment = std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    config.languageServerConfig.executablePath = "/usr/local/bin/typescript-language-server";
    config.exclusionPatterns = {R"(.+\.d\.ts$)", R"(node_modules\/)"};
    return config;
}

// Holds version 1 and every required member, with empty arguments, no patterns and no environment.
// ReadingIsStrictAboutWhatItKnows parses it afresh for each case and changes one thing.
const char* kValidFile = R"({
  "version": 1,
  "directory": "/p",
  "language": "swift",
  "languageServerConfig": {
    "serverType": "sourceKitLSP",
    "launchArguments": [],
    "executablePath": "/usr/bin/sourcekit-lsp"
  },
  "exclusionPatterns": []
})";

// True when any regex finds a match anywhere in path, because search does not need the whole path
// to match. That is how the unanchored node_modules pattern excludes a path that contains it in
// the middle.
bool excluded(const std::vector<lorvane::Regex>& regexes, std::string_view path) {
    return std::any_of(regexes.begin(), regexes.end(), [&](const auto& re) { return re.search(path); });
}

}  // namespace

// rawValue and fromRawValue must undo each other for every listed value, unknown included.
// fromRawValue gives an empty result for text it does not know, and it matches case exactly, so
// "Swift" and "sourcekitlsp" are refused.
TEST(ProjectConfig, RawValuesRoundTripAndUnknownTextsAreRefused) {
    for (auto language : {Language::javascript, Language::ruby, Language::swift, Language::typescript, Language::unknown})
        EXPECT_EQ(Language::fromRawValue(Language(language).rawValue()), Language(language));
    for (auto server : {Server::solargraph, Server::sourceKitLSP, Server::typescript})
        EXPECT_EQ(Server::fromRawValue(Server(server).rawValue()), Server(server));
    EXPECT_EQ(Server(Server::sourceKitLSP).rawValue(), "sourceKitLSP");
    EXPECT_FALSE(Language::fromRawValue("lisp"));
    EXPECT_FALSE(Language::fromRawValue("Swift"));
    EXPECT_FALSE(Server::fromRawValue("sourcekitlsp"));
}

// TypeScript also covers the JavaScript extensions, listed after its own, and unknown has none, so
// no file is taken as source for it.
TEST(ProjectConfig, FileExtensionsByLanguage) {
    using List = std::vector<std::string>;
    EXPECT_EQ(Language(Language::javascript).fileExtensions(), (List{"js", "jsx"}));
    EXPECT_EQ(Language(Language::ruby).fileExtensions(), (List{"rb"}));
    EXPECT_EQ(Language(Language::swift).fileExtensions(), (List{"swift"}));
    EXPECT_EQ(Language(Language::typescript).fileExtensions(), (List{"ts", "tsx", "js", "jsx"}));
    EXPECT_TRUE(Language(Language::unknown).fileExtensions().empty());
}

// The extension is what follows the last dot, with its case kept. A name whose only dot is its
// first character, such as ".ts", has none, while "..ts" and ".a.ts" give "ts" because their last
// dot is not at the start. A trailing dot, no dot or an empty name gives the empty string.
TEST(ProjectConfig, FileNameExtensionIsTheTextAfterTheLastDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.ts", "ts"}, {"a.d.ts", "ts"}, {"A.SWIFT", "SWIFT"}, {"..ts", "ts"}, {".a.ts", "ts"},
        {".ts", ""},    {"Makefile", ""}, {"a.", ""},           {"", ""},       {"App.xcodeproj", "xcodeproj"},
    };
    for (const auto& [name, extension] : cases)
        EXPECT_EQ(lorvane::fileNameExtension(name), extension) << name;
}

TEST(ProjectConfig, WritesPrettyJsonThatReadsBack) {
    const ProjectConfig config = typescriptConfig();
    const std::string text = config.toJsonText();

    // One member per line, slashes as they are (the pattern's own backslash is escaped).
    EXPECT_NE(text.find("\n  \"version\": 1,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"directory\": \"/home/dev/web\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"("node_modules\\/")"), std::string::npos) << text;
    EXPECT_EQ(text.find("\\/home"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    \"serverType\": \"typescript\",\n"), std::string::npos) << text;

    std::string error;
    // fromJsonText returns an empty optional on refusal and, when given a pointer, stores the
    // reason there.
    const auto read = ProjectConfig::fromJsonText(text, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, config);

    // Unicode and escapes survive too.
    ProjectConfig odd = config;
    odd.directory = "/home/dev/caf\u00e9 \"quoted\"\ttab";
    // An empty map is present, not absent, and must read back as an empty map rather than as no
    // environment.
    odd.languageServerConfig.environment = std::map<std::string, std::string>{};
    EXPECT_EQ(ProjectConfig::fromJsonText(odd.toJsonText()), odd);
}

// An absent environment writes no member at all. Both a missing member and an explicit null read
// as absent, so neither one adds the member when written again.
TEST(ProjectConfig, EnvironmentIsWrittenOnlyWhenPresent) {
    ProjectConfig config = typescriptConfig();
    config.languageServerConfig.environment.reset();
    EXPECT_EQ(config.toJsonText().find("environment"), std::string::npos);

    // The empty string leaves the member out. The other string puts it as null inside
    // languageServerConfig, just before executablePath.
    for (const char* environment : {"", R"("environment": null,)"}) {
        const std::string text = std::string(R"({"version": 1, "directory": "/p", "language": "ruby",
            "languageServerConfig": {"serverType": "solargraph", "launchArguments": ["socket"],)") +
                                 environment + R"("executablePath": "/usr/bin/solargraph"},
            "exclusionPatterns": []})";
        const auto read = ProjectConfig::fromJsonText(text);
        ASSERT_TRUE(read) << environment;
        EXPECT_FALSE(read->languageServerConfig.environment);
        EXPECT_EQ(read->toJsonText().find("environment"), std::string::npos);
    }
}

TEST(ProjectConfig, ReadingIsStrictAboutWhatItKnows) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* mentions;  // nullptr: the file still reads
    };
    const Case cases[] = {
        {"unchanged", [](json&) {}, nullptr},
        {"extra members at both levels",
         [](json& j) { j["extra"] = {1, 2}; j["languageServerConfig"]["port"] = 7; }, nullptr},
        {"version written as 1.0", [](json& j) { j["version"] = 1.0; }, nullptr},
        {"an environment", [](json& j) { j["languageServerConfig"]["environment"] = {{"A", "b"}}; }, nullptr},
        {"version 2", [](json& j) { j["version"] = 2; }, "\"version\""},
        {"version 1.5", [](json& j) { j["version"] = 1.5; }, "\"version\""},
        {"version as text", [](json& j) { j["version"] = "1"; }, "\"version\""},
        {"version missing", [](json& j) { j.erase("version"); }, "\"version\""},
        {"directory missing", [](json& j) { j.erase("directory"); }, "\"directory\""},
        {"directory null", [](json& j) { j["directory"] = nullptr; }, "\"directory\""},
        {"directory a number", [](json& j) { j["directory"] = 5; }, "\"directory\""},
        {"language lisp", [](json& j) { j["language"] = "lisp"; }, "\"lisp\""},
        {"language missing", [](json& j) { j.erase("language"); }, "\"language\""},
        {"server settings missing", [](json& j) { j.erase("languageServerConfig"); }, "\"languageServerConfig\""},
        {"server settings an array", [](json& j) { j["languageServerConfig"] = json::array(); },
         "\"languageServerConfig\""},
        {"unknown server type", [](json& j) { j["languageServerConfig"]["serverType"] = "clangd"; }, "\"clangd\""},
        {"server type missing", [](json& j) { j["languageServerConfig"].erase("serverType"); },
         "\"languageServerConfig.serverType\""},
        {"an argument that is not text", [](json& j) { j["languageServerConfig"]["launchArguments"] = {"a", 1}; },
         "\"languageServerConfig.launchArguments\""},
        {"arguments as one text", [](json& j) { j["languageServerConfig"]["launchArguments"] = "--stdio"; },
         "\"languageServerConfig.launchArguments\""},
        {"environment value not text", [](json& j) { j["languageServerConfig"]["environment"] = {{"A", 1}}; },
         "\"languageServerConfig.environment\""},
        {"environment an array", [](json& j) { j["languageServerConfig"]["environment"] = json::array(); },
         "\"languageServerConfig.environment\""},
        {"executable path missing", [](json& j) { j["languageServerConfig"].erase("executablePath"); },
         "\"languageServerConfig.executablePath\""},
        {"patterns missing", [](json& j) { j.erase("exclusionPatterns"); }, "\"exclusionPatterns\""},
        {"patterns null", [](json& j) { j["exclusionPatterns"] = nullptr; }, "\"exclusionPatterns\""},
        {"a null pattern", [](json& j) { j["exclusionPatterns"] = {"a", nullptr}; }, "\"exclusionPatterns\""},
        {"an array at the top", [](json& j) { j = json::array({j}); }, "must be an object"},
    };
    for (const auto& c : cases) {
        json file = json::parse(kValidFile);
        c.change(file);
        std::string error;
        const auto read = ProjectConfig::fromJsonText(file.dump(), &error);
        // A case with no mentions must read, and the error is printed if it does not.
        if (!c.mentions) {
            EXPECT_TRUE(read) << c.what << ": " << error;
            continue;
        }
        EXPECT_FALSE(read) << c.what;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
    }
}

// Empty text, an unclosed object, a trailing comma, text starting with raw non-ASCII bytes, 100000
// open brackets and a bare null all give no record and a non-empty reason. Parse failures, depth
// and a top level that is not an object are therefore reported through error, not thrown.
TEST(ProjectConfig, TextThatIsNotJsonGivesNoneAndAReason) {
    for (const std::string& text : {std::string(), std::string("{"), std::string(kValidFile) + ",",
                                   std::string("\xff\xfe{}"), std::string(100000, '['), std::string("null")}) {
        std::string error;
        EXPECT_FALSE(ProjectConfig::fromJsonText(text, &error)) << text.substr(0, 20);
        EXPECT_FALSE(error.empty());
    }
}

// Members are looked up by name, so their order in either object does not affect the result.
TEST(ProjectConfig, ReadKeepsMembersInAnyOrder) {
    const auto read = ProjectConfig::fromJsonText(R"({"exclusionPatterns": ["x"],
        "languageServerConfig": {"executablePath": "/e", "environment": {"K": "V"}, "launchArguments": ["a", "b"],
                                 "serverType": "typescript"},
        "language": "javascript", "directory": "/d", "version": 1})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->directory, "/d");
    EXPECT_EQ(read->language, Language::javascript);
    EXPECT_EQ(read->languageServerConfig.serverType, Server::typescript);
    EXPECT_EQ(read->languageServerConfig.launchArguments, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read->languageServerConfig.environment, (std::map<std::string, std::string>{{"K", "V"}}));
    EXPECT_EQ(read->languageServerConfig.executablePath, "/e");
    EXPECT_EQ(read->exclusionPatterns, std::vector<std::string>{"x"});
}

// Each change alters a single field of a copy of base. An absent environment and an empty one
// count as different, and so do two orders of the same patterns. Every changed record is added to
// the set, so set.contains fails only if each one differs from base and from all the earlier
// changes. A fresh typescriptConfig must then hash like base for the set to find it.
TEST(ProjectConfig, EqualityAndHashCoverEveryField) {
    const ProjectConfig base = typescriptConfig();
    const std::function<void(ProjectConfig&)> changes[] = {
        [](ProjectConfig& c) { c.directory = "/other"; },
        [](ProjectConfig& c) { c.language = Language::javascript; },
        [](ProjectConfig& c) { c.languageServerConfig.serverType = Server::solargraph; },
        [](ProjectConfig& c) { c.languageServerConfig.launchArguments.push_back("--log"); },
        [](ProjectConfig& c) { c.languageServerConfig.environment.reset(); },
        [](ProjectConfig& c) { c.languageServerConfig.environment = std::map<std::string, std::string>{}; },
        [](ProjectConfig& c) { (*c.languageServerConfig.environment)["PATH"] = "/bin"; },
        [](ProjectConfig& c) { c.languageServerConfig.executablePath += "2"; },
        [](ProjectConfig& c) { std::swap(c.exclusionPatterns[0], c.exclusionPatterns[1]); },
        [](ProjectConfig& c) { c.exclusionPatterns.clear(); },
    };
    std::unordered_set<ProjectConfig> set{base};
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        ProjectConfig changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << i;
        EXPECT_FALSE(set.contains(changed)) << i;
        set.insert(changed);
    }
    const ProjectConfig copy = typescriptConfig();
    EXPECT_EQ(copy, base);
    EXPECT_EQ(copy.hash(), base.hash());
    EXPECT_TRUE(set.contains(copy));
}

// exclusionRegexes skips the empty pattern without a log and logs the one that fails to compile.
// It keeps the valid patterns in their original order, and the record's own pattern list stays as
// it was.
TEST(ProjectConfig, ExclusionPatternsSkipEmptyAndLogInvalidOnes) {
    LogCapture log;
    ProjectConfig config = typescriptConfig();
    config.exclusionPatterns = {"", R"(.+\.d\.ts$)", "(", R"(node_modules\/)"};
    const auto regexes = config.exclusionRegexes();
    ASSERT_EQ(regexes.size(), 2u);
    EXPECT_EQ(regexes[0].pattern(), R"(.+\.d\.ts$)");
    EXPECT_EQ(regexes[1].pattern(), R"(node_modules\/)");

    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << log.dump();
    EXPECT_EQ(records[0].category, "com.orrelin.lorvane.main");
    EXPECT_EQ(records[0].level, lorvane::LogLevel::Default);
    // The expected message is built from Regex::compile's own error text, so the test does not
    // depend on that text's wording.
    std::string compileError;
    lorvane::Regex::compile("(", &compileError);
    EXPECT_EQ(records[0].message, "Invalid file exclusion regex: " + compileError);
    EXPECT_EQ(config.exclusionPatterns.size(), 4u);  // the record keeps every pattern
}

// The search is not anchored at the start, so an absolute path matches as well as a relative one.
// node_modules.ts stays in because the pattern needs the slash.
TEST(ProjectConfig, TypeScriptPatternsExcludeDeclarationsAndNodeModules) {
    const auto regexes = typescriptConfig().exclusionRegexes();
    struct Case { const char* path; bool excluded; };
    const Case cases[] = {
        {"src/types/index.d.ts", true},
        {"/home/dev/web/src/types/index.d.ts", true},
        {".d.ts", false},  // needs one character before
        {"src/index.ts", false},
        {"src/node_modules.ts", false},
        {"node_modules/x", true},
        {"/home/dev/web/packages/a/node_modules/lib/index.js", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(excluded(regexes, c.path), c.excluded) << c.path;
}

TEST(ProjectConfig, ExclusionSearchAgreesWithTheRegexEngine) {
    // Patterns that are a literal, a suffix or a literal after ".+" are
    // searched without the engine: the answer must stay the engine's, line
    // ends (which "." does not cross and before which "$" holds) included.
    const char* patterns[] = {R"(.+\.d\.ts$)", R"(node_modules\/)", R"(.*\.d\.ts$)", R"(\.d\.ts$)",
                              R"(.+gen/)",     R"(.+x\-y)",        R"(a b$)"};
    const std::string longStem(640, 'p');
    // The paths place line ends, vertical tab, form feed and Unicode line separators before and
    // after the suffix. They add invalid byte sequences and a 640-character stem, so the fast path
    // must agree with the engine on where "." stops and where "$" holds.
    const std::string paths[] = {
        "/p/src/index.d.ts",    "/p/src/index.ts",       ".d.ts",
        "/.d.ts",               "x.d.ts",                "x.d.tsx",
        "",                     "/p/a\n.d.ts",           "/p/a\r.d.ts",
        "/p/a\u2028.d.ts",      "/p/a\u2029.d.ts",       "/p/a\u0085.d.ts",
        "/p/a\v.d.ts",          "/p/a\f.d.ts",           "/p/a.d.ts\n",
        "/p/a.d.ts\r\n",        "/p/a.d.ts\n\r",         "/p/a.d.ts\r",
        "/p/a.d.ts\u2028",      "/p/a.d.ts\u0085",       "/p/a.d.ts\n\n",
        "/p/a.d.ts/b",          "\n.d.ts",               "a\n\u2028.d.ts",
        "/p/\xff.d.ts",         "/p/\xe2\x80.d.ts",      "/p/\xc2.d.ts",
        "/node_modules/a.js",   "node_modules/",         "\nnode_modules/",
        "/p/node_modules.ts",   "/gen/a",                "gen/a",
        "\ngen/a",              "a\ngen/gen/",           "/x-y",
        "x-y",                  "\nx-y\nax-y",           "a b",
        "a b\n",                "a bc",                  "/" + longStem + ".d.ts",
        "/" + longStem + "\n.d.ts", "/" + longStem + ".d.ts\u2028",
    };
    for (const char* pattern : patterns) {
        // Each pattern is compiled twice: isExcludedPath searches the time- and stack-limited
        // form, and the plain compile's search gives the reference answer.
        const auto limited = lorvane::Regex::compile(pattern, nullptr, lorvane::Regex::LimitTimeAndStack);
        const auto engine = lorvane::Regex::compile(pattern);
        ASSERT_TRUE(limited && engine) << pattern;
        for (const auto& path : paths)
            EXPECT_EQ(ProjectConfig::isExcludedPath({*limited}, path), engine->search(path))
                << pattern << " in \"" << path << "\"";
    }
}

TEST(ProjectConfig, LongPathsAreExcludedByTheDeclarationPattern) {
    // The engine's search of ".+\.d\.ts$" backtracks over the whole path at
    // every start and ran into its limit on long paths, leaving them in.
    LogCapture log;
    const auto regexes = typescriptConfig().exclusionRegexes();
    // Lengths from 640 to 20000 characters. Each stem is also tried with a plain .ts ending, which
    // must stay in, so a result that is simply true for long input fails.
    for (const std::size_t length : {std::size_t(640), std::size_t(4000), std::size_t(20000)}) {
        const std::string stem = "/home/dev/web/" + std::string(length, 'a');
        EXPECT_TRUE(ProjectConfig::isExcludedPath(regexes, stem + ".d.ts")) << length;
        EXPECT_FALSE(ProjectConfig::isExcludedPath(regexes, stem + ".ts")) << length;
    }
    EXPECT_TRUE(log.records().empty()) << log.dump();
}

// configDirectoryPath resolves "." and ".." and drops a trailing slash, then adds the settings
// folder name. A relative or empty directory is taken relative to the current directory QDir
// reports. configFilePath adds config.json inside that folder.
TEST(ProjectConfig, SettingsFolderPath) {
    struct Case { const char* directory; const char* expected; };
    const Case cases[] = {
        {"/a/b/../c", "/a/c/ProjectConfig.orrelinlorvproj"},
        {"/a/./c/", "/a/c/ProjectConfig.orrelinlorvproj"},
        {"/", "/ProjectConfig.orrelinlorvproj"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lorvane::configDirectoryPath(c.directory), c.expected) << c.directory;
    EXPECT_EQ(lorvane::configFilePath("/a/b/../c"), "/a/c/ProjectConfig.orrelinlorvproj/config.json");
    const std::string current = QDir::currentPath().toStdString();
    EXPECT_EQ(lorvane::configDirectoryPath("sub"), current + "/sub/ProjectConfig.orrelinlorvproj");
    EXPECT_EQ(lorvane::configDirectoryPath(""), current + "/ProjectConfig.orrelinlorvproj");
}

// The old file is longer than the new text, so any leftover tail from an in-place write would show
// up. The file must hold exactly toJsonText, and must read back as the saved record.
TEST(ProjectConfig, SaveReplacesTheWholeFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "ProjectConfig.orrelinlorvproj");
    const auto file = dir / "ProjectConfig.orrelinlorvproj/config.json";
    lorvane::test::writeFile(file, std::string(5000, 'x'));  // longer than the new content

    const ProjectConfig config = typescriptConfig(dir.path().string());
    ASSERT_TRUE(config.save());
    const std::string written = lorvane::test::readFile(file);
    EXPECT_EQ(written, config.toJsonText());
    EXPECT_EQ(ProjectConfig::fromJsonText(written), config);
    // Nothing else is left behind in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "ProjectConfig.orrelinlorvproj"),
                            std::filesystem::directory_iterator()), 1);
}

TEST(ProjectConfig, FailedSaveIsLoggedAndChangesNothing) {
    LogCapture log;
    TempDir dir;
    const ProjectConfig config = typescriptConfig(dir.path().string());

    // No settings folder: it is not created.
    std::string error;
    EXPECT_FALSE(config.save(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "ProjectConfig.orrelinlorvproj"));
    // The log line names the full path of the file that could not be written, not only the
    // directory.
    EXPECT_TRUE(log.containsPart("Could not save the project configuration to " + (dir.path() /
                                 "ProjectConfig.orrelinlorvproj/config.json").string()))
        << log.dump();

    // "config.json" is a folder: the rename fails and the folder stays as it was.
    std::filesystem::create_directories(dir / "ProjectConfig.orrelinlorvproj/config.json/inner");
    EXPECT_FALSE(config.save());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "ProjectConfig.orrelinlorvproj/config.json/inner"));
    // A single entry means no other file, such as a temporary one, was left beside the folder
    // after the failed save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "ProjectConfig.orrelinlorvproj"),
                            std::filesystem::directory_iterator()), 1);
}

namespace {

// A configuration file as a team or a newer version may leave it: members
// Lorvane does not know at the top and among the server settings, in an
// order and layout of its own.
std::string fileWithUnknownMembers(const std::string& directory) {
    // The directory goes through json(...).dump(), so it arrives quoted and escaped as JSON. Apart
    // from note, initializationOptions and newerOption, the text reads as typescriptConfig for
    // that directory.
    return R"({"note": "kept by the team", "version": 1, "directory": )" + json(directory).dump() + R"(,
  "language": "typescript", "languageServerConfig": {"serverType": "typescript",
    "initializationOptions": {"preferences": {"quoteStyle": "single"}}, "launchArguments": ["--stdio"],
    "environment": {"PATH": "/usr/local/bin:/usr/bin:/bin"},
    "executablePath": "/usr/local/bin/typescript-language-server"},
  "exclusionPatterns": [".+\\.d\\.ts$", "node_modules\\/"], "newerOption": [1, {"deep": null}]})";
}

// A failed stat records a test failure but does not stop the test, and the struct then stays
// zeroed.
struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info;
}

}  // namespace

// Each case reads a file that has unknown members, changes one known field and saves. It then
// checks that the unknown members come back with the same values and that note is still first;
// ordered_json keeps member order, which is what makes that check possible. The byte-order-mark
// case shows that such a file is still read and merged. The environment check shows that removing
// a field from the record removes its member from the file.
TEST(ProjectConfig, SaveKeepsTheMembersItDoesNotKnow) {
    TempDir dir;
    const auto file = dir / "ProjectConfig.orrelinlorvproj/config.json";
    struct Case {
        const char* what;
        std::function<void(ProjectConfig&)> change;
        // What the file holds before its JSON.
        std::string lead = {};
    };
    const Case cases[] = {
        {"exclusions", [](ProjectConfig& c) { c.exclusionPatterns = {"dist\\/"}; }},
        {"after a UTF-8 byte order mark", [](ProjectConfig& c) { c.exclusionPatterns = {"dist\\/"}; },
         "\xEF\xBB\xBF"},
        {"server program", [](ProjectConfig& c) { c.languageServerConfig.executablePath = "/opt/tls"; }},
        {"environment removed", [](ProjectConfig& c) { c.languageServerConfig.environment.reset(); }},
        {"directory", [](ProjectConfig& c) { c.directory += "/."; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stored = c.lead + fileWithUnknownMembers(dir.path().string());
        lorvane::test::writeFile(file, stored);
        ProjectConfig config = typescriptConfig(dir.path().string());
        // The stored file must first read as the reference record, so the one change made next is
        // the only difference at save.
        ASSERT_EQ(ProjectConfig::fromJsonText(stored), config);
        c.change(config);

        ASSERT_TRUE(config.save());

        const std::string written = lorvane::test::readFile(file);
        EXPECT_EQ(ProjectConfig::fromJsonText(written), config);
        const auto before = nlohmann::ordered_json::parse(stored);
        const auto after = nlohmann::ordered_json::parse(written);
        EXPECT_EQ(after.at("note"), before.at("note"));
        EXPECT_EQ(after.at("newerOption"), before.at("newerOption"));
        EXPECT_EQ(after.at("languageServerConfig").at("initializationOptions"),
                  before.at("languageServerConfig").at("initializationOptions"));
        EXPECT_EQ(after.begin().key(), "note");  // members stay in their places
        EXPECT_EQ(after.at("languageServerConfig").contains("environment"),
                  config.languageServerConfig.environment.has_value());
    }
}

namespace {

// Puts stored in place as the configuration file of dir, where it must read
// as typescriptConfig, saves that with other exclusions over it and gives
// what the file then holds, which must read as what was saved.
std::string savedWithOtherExclusions(const TempDir& dir, const std::string& stored) {
    const auto file = dir / "ProjectConfig.orrelinlorvproj/config.json";
    lorvane::test::writeFile(file, stored);
    ProjectConfig config = typescriptConfig(dir.path().string());
    EXPECT_EQ(ProjectConfig::fromJsonText(stored), config);
    // The exclusions change, so the save has something to write;
    // SaveWritesNothingWhenTheFileHoldsTheseSettings shows that saving the same settings writes
    // nothing.
    config.exclusionPatterns = {"dist\\/"};
    EXPECT_TRUE(config.save());
    const std::string written = lorvane::test::readFile(file);
    EXPECT_EQ(ProjectConfig::fromJsonText(written), config);
    return written;
}

}  // namespace

// A number the record does not know is written back with the digits it was
// read with, also one that no number type holds exactly, or at all.
TEST(ProjectConfig, SaveKeepsUnknownNumbersAsWritten) {
    TempDir dir;
    // The list covers integers beyond 64 bits, trailing zeros, exponent forms, a decimal with many
    // digits, magnitudes beyond the range of double such as 1e400, and a 401-digit integer.
    const std::string numbers[] = {"12345678901234567890123", "-98765432109876543210", "1.10", "1E2",
                                   "0.1000000000000000055511151231257827021181583404541015625",
                                   "1e400", "-1E+400", "1" + std::string(400, '0')};
    for (const std::string& number : numbers) {
        SCOPED_TRACE(number);
        std::string stored = fileWithUnknownMembers(dir.path().string());
        const std::string note = R"("kept by the team")", style = R"("single")";
        // Each number replaces note's value at the top level and, inside an array, the quoteStyle
        // value nested in initializationOptions. Both spellings must appear unchanged in the saved
        // text.
        stored.replace(stored.find(note), note.size(), number);
        stored.replace(stored.find(style), style.size(), std::string("[") + number + "]");
        const std::string written = savedWithOtherExclusions(dir, stored);
        EXPECT_NE(written.find(std::string(R"("note": )") + number + ","), std::string::npos) << written;
        EXPECT_NE(written.find(std::string(R"("quoteStyle": [)") + number + "]"), std::string::npos) << written;
    }
}

// A file with its server settings twice reads the last of them: a save
// writes those, with their members that the record does not know, in their
// place, and leaves the others out.
TEST(ProjectConfig, SaveKeepsTheServerSettingsThatWereRead) {
    TempDir dir;
    const std::string server = R"("languageServerConfig": )";
    // Puts a first languageServerConfig, with a solargraph server and an extra member "first",
    // before the original one. The file still reads as typescriptConfig, so the later copy is the
    // one that is read.
    const std::string stored = [&] {
        std::string text = fileWithUnknownMembers(dir.path().string());
        const std::size_t at = text.find(server);
        return text.substr(0, at) + server +
               R"({"serverType": "solargraph", "launchArguments": [], "executablePath": "/bin/sg", "first": 1},
  )" + text.substr(at);
    }();
    const std::string written = savedWithOtherExclusions(dir, stored);
    const auto after = nlohmann::ordered_json::parse(written);
    EXPECT_EQ(after.at("languageServerConfig").at("initializationOptions"),
              nlohmann::ordered_json::parse(stored).at("languageServerConfig").at("initializationOptions"));
    EXPECT_FALSE(after.at("languageServerConfig").contains("first")) << written;
    // find and rfind agree only when the member name appears once, so the earlier copy was dropped
    // on save.
    EXPECT_EQ(written.find(server), written.rfind(server)) << written;
}

// Saving a record equal to what the file holds leaves the file untouched. The bytes are the same,
// the inode is the same, so no rename replaced it, and the modification time matches to the
// nanosecond, so it was not rewritten in place.
TEST(ProjectConfig, SaveWritesNothingWhenTheFileHoldsTheseSettings) {
    TempDir dir;
    const auto file = dir / "ProjectConfig.orrelinlorvproj/config.json";
    const std::string stored = fileWithUnknownMembers(dir.path().string());
    lorvane::test::writeFile(file, stored);
    const struct stat before = statOf(file);

    ASSERT_TRUE(typescriptConfig(dir.path().string()).save());

    const struct stat after = statOf(file);
    EXPECT_EQ(lorvane::test::readFile(file), stored);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A file of 4 MiB of empty objects where the record has other members, or
// none, is refused without being built: under an address-space limit of four
// times its size (the process's own mappings, such as a thread's stack, take
// some of it) the refusal is the usual one. Built, it takes tens of times its
// size.
TEST(ProjectConfigDeathTest, AFileOfTheWrongShapeIsRefusedWithinAFewTimesItsSize) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Appends ",{}" until the text reaches 4 MiB (4 << 20 bytes), so each case is a little over 4
    // MiB once head and tail are added.
    const auto emptyObjects = [](const std::string& head, const std::string& tail) {
        std::string text = head + "{}";
        while (text.size() < (std::size_t(4) << 20))
            text += ",{}";
        return text + tail;
    };
    const std::string valid = typescriptConfig().toJsonText();
    const std::string server = R"("languageServerConfig": )";
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    // Each case puts the long list where the record expects something else. It is the whole file,
    // the value of an unknown member (so the first error is the missing version), the exclusions
    // (which must be strings) or the server settings (which must be an object). The server case
    // keeps the text up to languageServerConfig's value and from exclusionPatterns on, with the
    // list in between.
    const Case cases[] = {
        {"an array at the top", emptyObjects("[", "]"), "must be an object"},
        {"an unknown member", emptyObjects(R"({"note": [)", "]}"), R"("version" is missing)"},
        {"exclusions", emptyObjects(valid.substr(0, valid.size() - 1) + R"(, "exclusionPatterns": [)", "]}"),
         R"("exclusionPatterns" must be an array of strings)"},
        {"server settings", emptyObjects(valid.substr(0, valid.find(server) + server.size()) + "[",
                                         "]" + valid.substr(valid.find(R"(,
  "exclusionPatterns")"))),
         R"("languageServerConfig" must be an object)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto readUnderALimit = [&] {
            // The limit is set inside the child that EXPECT_EXIT starts, so the parent test
            // process keeps its normal address space.
            lorvane::test::limitAddressSpace(4 * c.text.size());
            std::string error;
            const bool read = ProjectConfig::fromJsonText(c.text, &error).has_value();
            // _Exit ends the child at once, without destructors or flushing. It exits with 0 only
            // when reading failed with the expected message, so any other outcome, such as a crash
            // from hitting the limit, fails the expectation.
            std::_Exit(!read && error.find(c.error) != std::string::npos ? 0 : 1);
        };
        EXPECT_EXIT(readUnderALimit(), ::testing::ExitedWithCode(0), "");
    }
}
