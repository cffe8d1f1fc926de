/*
 * Exercises LogFinder, which locates build logs and log manifests under a derived-data folder.
 * Tests hand it a LogFinderEnvironment subclass that fixes the home directory, the Xcode defaults
 * and the xcodebuild program. Each test then builds LogOptions and compares either the path
 * returned or the LogError thrown. Filesystem cases create real folders and files in temporary
 * directories with chosen modification times, so that newest-first choices can be checked. The
 * xcodebuild cases put a shell script first on PATH that records its arguments and prints prepared
 * output, and PATH is put back when that helper goes out of scope.
 */
#include "activitylog/LogErrors.h"
#include "activitylog/LogFinder.h"
#include "activitylog/Quenby.h"

#include "support/TestUtil.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace lorvane;
using namespace lorvane::activitylog;
namespace fs = std::filesystem;

namespace {

// Overrides the three environment queries. home defaults to /home/tester, so tilde paths and the
// kHomeRoot fallback are predictable on any machine.
class FakeEnvironment : public LogFinderEnvironment {
public:
    std::string home = "/home/tester";
    std::optional<PropertyListValue> defaults;
    std::optional<std::string> program;  // none: look it up as the machine does

    std::string homeDirectory() const override { return home; }
    std::optional<PropertyListValue> xcodeDefaults() const override { return defaults; }
    // When program is set, the configured path is ignored and that value is returned as is, even
    // an empty string, which MissingXcodebuild relies on. Otherwise the base class decides.
    std::string xcodebuildProgram(const std::string& configuredPath) const override {
        return program ? *program : LogFinderEnvironment::xcodebuildProgram(configuredPath);
    }
};

// make_shared copy-constructs the environment, so later changes to the caller's object do not
// reach a finder already built. Tests that change the environment call finderWith again.
LogFinder finderWith(const FakeEnvironment& environment) {
    return LogFinder(std::make_shared<FakeEnvironment>(environment));
}

// Always passes an empty ActivityLog path, so the finder must locate the log itself rather than
// use a given file.
LogOptions options(std::string projectName, std::string workspace, std::string project, std::string derivedData,
                   bool strict = false) {
    return LogOptions(std::move(projectName), std::move(workspace), std::move(project), std::move(derivedData),
                      LogOptions::ActivityLog{""}, strict);
}

// Creates a folder (or a file when isFile) modified the given time ago.
void makeEntry(const fs::path& path, std::chrono::minutes age, bool isFile = false) {
    if (isFile)
        test::writeFile(path, "x");
    else
        fs::create_directories(path);
    // Backdating by age is what lets tests order entries by modification time; for example, an
    // entry aged 120 minutes is older than one aged 60.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Returns the LogError the action throws. Any other exception type propagates out of the test body
// and fails the test.
template <typename Action>
LogError logErrorOf(Action action) {
    try {
        action();
    } catch (const LogError& error) {
        return error;
    }
    // Reached only when nothing was thrown. The failure is recorded, and a value is still returned
    // so the caller's comparison can run.
    ADD_FAILURE() << "no LogError";
    return LogError::noDerivedDataFound();
}

// Expected derived-data root when neither the option nor the Xcode defaults supply one: the fixed
// home plus Library/Developer/Xcode/DerivedData.
const std::string kHomeRoot = "/home/tester/Library/Developer/Xcode/DerivedData";

}  // namespace

TEST(LogFinder, FixedTexts) {
    const LogFinder finder;
    EXPECT_EQ(finder.buildDirSettingsPrefix(), "BUILD_DIR = ");
    EXPECT_EQ(finder.xcodebuildPath(), "/usr/bin/xcodebuild");
    EXPECT_EQ(finder.logsDir(), "/Logs/Build/");
    EXPECT_EQ(finder.logManifestFile(), "LogStoreManifest.plist");
    EXPECT_EQ(finder.emmptyDirResponseMessage(),
              "Error. Couldn't find the derived data directory.\n"
              "Please use the --filePath option to specify the path to the xcactivitylog file you want to parse.");
    // Linux has no Xcode defaults.
    EXPECT_EQ(finder.customDerivedDataLocation(), std::nullopt);
}

TEST(LogFinder, DerivedDataRootFromOptionDefaultsOrHome) {
    struct Case {
        const char* name;
        std::string derivedData;
        std::optional<PropertyListValue> defaults;
        std::string root;
    };
    // Puts an unrelated key beside IDECustomDerivedDataLocation, to show that only that key is
    // read.
    const auto withLocation = [](PropertyListValue value) {
        return PropertyListValue::dictionary({{"Other", PropertyListValue::boolean(true)},
                                              {"IDECustomDerivedDataLocation", std::move(value)}});
    };
    // The cases trace the precedence. A non-empty derivedData option wins and loses its trailing
    // slash ('/dd/' gives '/dd'), and a relative option is joined to the current directory. Next
    // comes a string IDECustomDerivedDataLocation, also trimmed. A non-string value, a missing key
    // or no defaults at all fall back to kHomeRoot.
    const Case cases[] = {
        {"option wins", "/dd/", withLocation(PropertyListValue::string("/custom")), "/dd"},
        {"relative option", "rel", std::nullopt, fs::current_path().string() + "/rel"},
        {"custom location", "", withLocation(PropertyListValue::string("/custom/")), "/custom"},
        {"custom location of another type", "", withLocation(PropertyListValue::integer(5)), kHomeRoot},
        {"defaults without the key", "", PropertyListValue::dictionary({}), kHomeRoot},
        {"no defaults", "", std::nullopt, kHomeRoot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment environment;
        environment.defaults = c.defaults;
        EXPECT_EQ(finderWith(environment).derivedDataRoot(options("", "", "", c.derivedData)), c.root);
    }
}

TEST(LogFinder, LogsFolderRoutes) {
    test::TempDir dir;
    const std::string dd = (dir / "dd").string();
    fs::create_directories(dd);
    FakeEnvironment environment;
    const LogFinder finder = finderWith(environment);
    // Expected folder for a project: the base name without extension, a dash, the Quenby hash of
    // the absolute project path, then '/Logs/Build/'.
    const std::string appFolder = "/App-" + Quenby::hash("/p/App.xcodeproj") + "/Logs/Build/";

    // Without Logs/Build in the derived-data folder, the project file names the
    // folder, whether or not it exists.
    EXPECT_EQ(finder.logsDirectory(options("", "", "/p/App.xcodeproj", dd)), dd + appFolder);
    // logManifestURL throws when the manifest file is absent, and the error carries the full path
    // it looked for.
    EXPECT_EQ(logErrorOf([&] { finder.logManifestURL(options("", "", "/p/App.xcodeproj", dd)); }),
              LogError::noLogManifestFound(dd + appFolder + "LogStoreManifest.plist"));
    // The workspace wins over the project file.
    EXPECT_EQ(finder.logsDirectory(options("", "/w/Work.xcworkspace", "/p/App.xcodeproj", dd)),
              dd + "/Work-" + Quenby::hash("/w/Work.xcworkspace") + "/Logs/Build/");

    // With Logs/Build, the derived-data folder is the project's own.
    fs::create_directories(dir / "dd" / "Logs" / "Build");
    // Once dd/Logs/Build exists, the project path is ignored. Joining dd, '/' and the logsDir text
    // '/Logs/Build/' leaves the doubled slash.
    EXPECT_EQ(finder.logsDirectory(options("", "", "/p/App.xcodeproj", dd)), dd + "//Logs/Build/");
    // resolveLogManifestURL only builds the path even though no manifest exists yet;
    // logManifestURL on the next check also requires the file.
    EXPECT_EQ(finder.resolveLogManifestURL(options("", "", "", dd)), dd + "//Logs/Build/LogStoreManifest.plist");
    EXPECT_EQ(logErrorOf([&] { finder.logManifestURL(options("", "", "", dd)); }),
              LogError::noLogManifestFound(dd + "//Logs/Build/LogStoreManifest.plist"));
    // An empty file is enough, since only existence is checked.
    test::writeFile(dir / "dd" / "Logs" / "Build" / "LogStoreManifest.plist", "");
    EXPECT_EQ(finder.logManifestURL(options("", "", "", dd)), dd + "//Logs/Build/LogStoreManifest.plist");
    // A file at Logs/Build counts as the logs folder too.
    const std::string fileDd = (dir / "file-dd").string();
    test::writeFile(dir / "file-dd" / "Logs" / "Build", "");
    // Only the path's existence counts here, not whether it is a directory.
    EXPECT_EQ(finder.logsDirectory(options("", "", "/p/App.xcodeproj", fileDd)), fileDd + "//Logs/Build/");

    // A root taken from Xcode's defaults is never the project's own folder.
    environment.defaults = PropertyListValue::dictionary({{"IDECustomDerivedDataLocation", PropertyListValue::string(dd)}});
    // With an empty option the root comes from the defaults. Such a root is not treated as the
    // project's own folder, and with no name, workspace or project to search by, noLogFound names
    // that root.
    EXPECT_EQ(logErrorOf([&] { finderWith(environment).logsDirectory(options("", "", "", "")); }),
              LogError::noLogFound(dd));
    // By project name, the matching folder of the root.
    makeEntry(dir / "dd" / "App-abc", std::chrono::minutes(1));
    // A strict search for 'App' in the root taken from the defaults finds App-abc.
    EXPECT_EQ(finderWith(environment).logsDirectory(options("App", "", "", "", true)), dd + "/App-abc//Logs/Build/");

    // Nothing to go by.
    EXPECT_EQ(logErrorOf([&] { finder.logsDirectory(options("", "", "", "")); }), LogError::noLogFound(kHomeRoot));
}

TEST(LogFinder, ProjectFolderNameHashesTheAbsolutePath) {
    const std::string cwd = fs::current_path().string();
    struct Case { std::string path; std::string name; std::string hashed; };
    // Before hashing, '.' and '..' segments and repeated or trailing slashes are removed, and '..'
    // above the root stays at the root. '~' expands to the environment's home and a relative path
    // is joined to the current directory. 'A.xcodeproj.xcworkspace' gives the name 'A', and a path
    // without an extension keeps its whole last segment.
    const Case cases[] = {
        {"/p/App.xcodeproj", "App", "/p/App.xcodeproj"},
        {"/p/./x/../App.xcworkspace/", "App", "/p/App.xcworkspace"},
        {"//p//App.xcodeproj", "App", "/p/App.xcodeproj"},
        {"/../App.xcodeproj", "App", "/App.xcodeproj"},
        {"/p/A.xcodeproj.xcworkspace", "A", "/p/A.xcodeproj.xcworkspace"},
        {"/p/Plain", "Plain", "/p/Plain"},
        {"~/W/App.xcodeproj", "App", "/home/tester/W/App.xcodeproj"},
        {"~", "tester", "/home/tester"},
        {"rel/App.xcodeproj", "App", cwd + "/rel/App.xcodeproj"},
    };
    const LogFinder finder = finderWith(FakeEnvironment());
    for (const auto& c : cases)
        EXPECT_EQ(finder.projectFolderName(c.path), c.name + "-" + Quenby::hash(c.hashed) + "/Logs/Build/") << c.path;
    // A literal expected hash, so a change in the hash itself fails here, not only a change in how
    // paths are normalised.
    EXPECT_EQ(finder.projectFolderName("/tmp/App/App.xcodeproj"), "App-enacbnisnvkspeblbktqqorcdbit/Logs/Build/");
}

TEST(LogFinder, StrictAndLooseFolderMatching) {
    struct Case { std::string name; bool strict; bool loose; bool isFile = false; };
    // For project App, strict mode accepts 'App', 'App-abc' and 'App-file' but not 'App-Demo-abc'
    // or a different letter case. Loose mode also accepts names starting with App in any case,
    // such as 'app-abc' and 'Application', but not 'MyApp-x' or '.App-hidden'. A plain file
    // matches like a folder.
    const Case cases[] = {
        {"App", true, true},          {"App-abc", true, true},   {"App-Demo-abc", false, true},
        {"app-abc", false, true},     {"AppDemo", false, true},  {"AppDemo-x", false, true},
        {"Application", false, true}, {"MyApp-x", false, false}, {".App-hidden", false, false},
        {"App-file", true, true, true},
    };
    for (const auto& c : cases) {
        for (bool strict : {true, false}) {
            SCOPED_TRACE(c.name + (strict ? " strict" : " loose"));
            // A fresh root for each case and mode, so each search sees exactly one entry.
            test::TempDir root;
            makeEntry(root / c.name, std::chrono::minutes(1), c.isFile);
            const LogFinder finder;
            if (strict ? c.strict : c.loose) {
                EXPECT_EQ(finder.findProjectFolder("App", root.path().string(), strict),
                          (root / c.name).string() + "//Logs/Build/");
            } else {
                const LogError error = logErrorOf([&] { finder.findProjectFolder("App", root.path().string(), strict); });
                // A failed folder search throws the xcodeBuildError case, not noLogFound.
                EXPECT_EQ(error.kind(), LogError::Case::xcodeBuildError);
            }
        }
    }
}

TEST(LogFinder, NewestMatchingFolderWins) {
    test::TempDir root;
    const std::string rootPath = root.path().string();
    const LogFinder finder;
    makeEntry(root / "App-old", std::chrono::minutes(120));
    makeEntry(root / "App-new", std::chrono::minutes(60));
    makeEntry(root / "Other", std::chrono::minutes(1));
    // A link to nowhere has no date: it counts as the oldest.
    fs::create_symlink(root / "missing", root / "App-dangling");
    // App-new (60 minutes) beats App-old (120 minutes) and the dangling link. Other is newer still
    // but does not match App.
    EXPECT_EQ(finder.findProjectFolder("App", rootPath, false), rootPath + "/App-new//Logs/Build/");

    // Equal dates keep the order of the listing.
    test::TempDir same;
    const auto when = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const char* name : {"App-a", "App-b", "App-c"}) {
        fs::create_directory(same / name);
        fs::last_write_time(same / name, when);
    }
    // The expected winner is the first entry the directory listing yields, not the alphabetical
    // first, because listing order depends on the filesystem.
    const std::string first = fs::directory_iterator(same.path())->path().filename().string();
    EXPECT_EQ(finder.findProjectFolder("App", same.path().string(), true),
              same.path().string() + "/" + first + "//Logs/Build/");

    // The trailing slash given on the root does not appear in the message.
    EXPECT_EQ(logErrorOf([&] { finder.findProjectFolder("Zed", rootPath + "/", false); }).description(),
              "Error. There is no directory for the project Zed in the DerivedData\nfolder in " + rootPath +
                  ". Please specify the path to the xcactivitylog\nwith --file or the right DerivedData folder "
                  "with --derived_data");
    // A missing root throws FileSystemError rather than a LogError.
    EXPECT_THROW(finder.findProjectFolder("App", rootPath + "/absent", false), FileSystemError);
}

TEST(LogFinder, NewestActivityLog) {
    test::TempDir dir;
    const fs::path logs = dir / "dd" / "Logs" / "Build";
    // c (10 minutes) and .d (5 minutes) are newer than b (20 minutes), yet b is expected. The
    // upper-case extension, the dot-prefixed file and notes.txt are not chosen.
    makeEntry(logs / "a.xcactivitylog", std::chrono::minutes(30), true);
    makeEntry(logs / "b.xcactivitylog", std::chrono::minutes(20), true);
    makeEntry(logs / "c.XCACTIVITYLOG", std::chrono::minutes(10), true);
    makeEntry(logs / ".d.xcactivitylog", std::chrono::minutes(5), true);
    makeEntry(logs / "notes.txt", std::chrono::minutes(1), true);
    const std::string dd = (dir / "dd").string();
    const LogFinder finder = finderWith(FakeEnvironment());

    // Four routes reach the same file. newestFile and latestLogInDirectory take the logs folder,
    // with or without a trailing slash. latestLogInProjectFolder takes a folder name and its
    // parent, and latestLogURL starts from the derived-data option.
    EXPECT_EQ(finder.newestFile(logs.string()), logs.string() + "/b.xcactivitylog");
    EXPECT_EQ(finder.latestLogInDirectory(logs.string() + "/"), logs.string() + "/b.xcactivitylog");
    EXPECT_EQ(finder.latestLogInProjectFolder("dd", dir.path().string()), logs.string() + "/b.xcactivitylog");
    EXPECT_EQ(finder.latestLogURL(options("", "", "", dd)), dd + "//Logs/Build/b.xcactivitylog");

    // A given log is only made absolute.
    const auto givenLog = [&](const std::string& path) {
        return finder.latestLogURL(LogOptions("", "", "", dd, LogOptions::ActivityLog{path}, false));
    };
    // '~' and '..' are resolved against the environment's home, and the file is never checked for
    // existence.
    EXPECT_EQ(givenLog("~/x/../l.xcactivitylog"), "/home/tester/l.xcactivitylog");
    EXPECT_EQ(givenLog("l.xcactivitylog"), fs::current_path().string() + "/l.xcactivitylog");

    fs::remove(logs / "a.xcactivitylog");
    fs::remove(logs / "b.xcactivitylog");
    // With a and b removed, only the upper-case and dot-prefixed logs remain and neither counts.
    // noLogFound then names the folder without its trailing slash.
    EXPECT_EQ(logErrorOf([&] { finder.newestFile(logs.string() + "/"); }), LogError::noLogFound(logs.string()));
    // A missing folder gives FileSystemError, unlike a folder that merely has no logs.
    EXPECT_THROW(finder.newestFile((dir / "absent").string()), FileSystemError);
}

TEST(LogFinder, GivenManifestPathMustExist) {
    test::TempDir dir;
    test::writeFile(dir / "M.plist", "");
    const LogFinder finder;
    const auto withManifest = [](const std::string& path) {
        return LogOptions("", "", "", "", LogOptions::Manifest{path}, false);
    };
    // A given manifest path that exists is returned unchanged.
    EXPECT_EQ(finder.logManifestURL(withManifest((dir / "M.plist").string())), (dir / "M.plist").string());
    // For a given manifest, resolveLogManifestURL does check existence, unlike the derived path in
    // LogsFolderRoutes. It reports the path exactly as given, without making it absolute.
    EXPECT_EQ(logErrorOf([&] { finder.resolveLogManifestURL(withManifest("no/M.plist")); }),
              LogError::noLogManifestFound("no/M.plist"));
}

TEST(LogFinder, ParseBuildDirSetting) {
    const LogFinder finder;
    const std::string empty = finder.emmptyDirResponseMessage();
    struct Case { std::string output; std::string logsFolder; std::string error; };
    // The first line that starts, after trimming, with 'BUILD_DIR = ' is used: its trailing
    // '/Build/Products' gives way to '//Logs/Build/', so '/dd/App-x/Build/Products' becomes
    // '/dd/App-x//Logs/Build/'. Output with no such line throws the emmptyDirResponseMessage text.
    // Output with xcodebuild error lines throws them with each 'xcodebuild: ' prefix removed.
    const Case cases[] = {
        {"Build settings for action build:\n    BUILD_DIR = /dd/App-x/Build/Products\n", "/dd/App-x//Logs/Build/", ""},
        {"\n\n  BUILD_DIR = /a/Build/Products\r\n  BUILD_DIR = /b/Build/Products\r\n", "/a//Logs/Build/", ""},
        // Every newline character ends a line, and Unicode blanks are trimmed too.
        {"X\vBUILD_DIR = /v/Build/Products\f", "/v//Logs/Build/", ""},
        {"X\xe2\x80\xa8\xc2\xa0" "BUILD_DIR = /u/Build/Products\xc2\x85", "/u//Logs/Build/", ""},
        {"    BUILD_DIR_X = /x\n    SYMROOT = /s\n", "", empty},
        {"", "", empty},
        {"xcodebuild: error: 'P.xcodeproj' does not exist.\nxcodebuild: note: see help\n", "",
         "error: 'P.xcodeproj' does not exist.\nnote: see help\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // An empty expected error marks a case that must parse.
        if (c.error.empty())
            EXPECT_EQ(finder.parseBuildDirSetting(c.output), c.logsFolder);
        else
            EXPECT_EQ(logErrorOf([&] { finder.parseBuildDirSetting(c.output); }), LogError::xcodeBuildError(c.error));
    }
}

namespace {

// An xcodebuild stand-in first on PATH: it records its arguments, prints the
// file "stdout" to standard output and "stderr" to standard error.
class FakeXcodebuild {
public:
    // PATH is saved first so the destructor can put it back. The script is made executable by its
    // owner, and print writes empty output files so both exist before the first run.
    FakeXcodebuild() : m_oldPath(qgetenv("PATH")) {
        test::writeFile(m_dir / "xcodebuild",
                        "#!/bin/sh\n"
                        "dir=$(dirname \"$0\")\n"
                        "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
                        "cat \"$dir/stdout\"\n"
                        "cat \"$dir/stderr\" >&2\n");
        fs::permissions(m_dir / "xcodebuild", fs::perms::owner_all);
        print("", "");
        // Prepending the temporary folder makes this script the first xcodebuild found on PATH.
        qputenv("PATH", QByteArray::fromStdString(m_dir.path().string()) + ":" + m_oldPath);
    }
    ~FakeXcodebuild() { qputenv("PATH", m_oldPath); }

    void print(const std::string& out, const std::string& err) {
        test::writeFile(m_dir / "stdout", out);
        test::writeFile(m_dir / "stderr", err);
    }
    // The script writes one argument per line, so the recorded text shows exactly how the
    // arguments were split.
    std::string arguments() const { return test::readFile(m_dir / "args"); }

private:
    test::TempDir m_dir;
    QByteArray m_oldPath;
};

}  // namespace

TEST(LogFinder, MissingXcodebuild) {
    const std::string notInstalled = "Error: xcodebuild is not installed.";
    FakeEnvironment environment;
    // The environment returns the empty name unchanged, leaving the finder no program to run.
    environment.program = "";
    const LogFinder finder = finderWith(environment);
    // Every call that runs xcodebuild reports the same not-installed text.
    EXPECT_EQ(logErrorOf([&] { finder.runXcodebuild({"-list"}); }), LogError::xcodeBuildError(notInstalled));
    EXPECT_EQ(logErrorOf([&] { finder.logsDirectoryFromBuildSettings("/p/App.xcodeproj"); }),
              LogError::xcodeBuildError(notInstalled));
    EXPECT_EQ(logErrorOf([&] { finder.requireWorkspaceScheme("/w/W.xcworkspace"); }),
              LogError::xcodeBuildError(notInstalled));

    // A program that is not executable.
    test::TempDir dir;
    // Written without execute permission, so it cannot be run.
    test::writeFile(dir / "xcodebuild", "#!/bin/sh\n");
    environment.program = (dir / "xcodebuild").string();
    EXPECT_EQ(logErrorOf([&] { finderWith(environment).runXcodebuild({}); }), LogError::xcodeBuildError(notInstalled));

    // This machine has no xcodebuild, neither at its macOS place nor on PATH.
    if (!fs::exists("/usr/bin/xcodebuild")) {
        const QByteArray oldPath = qgetenv("PATH");
        // PATH then holds only the folder with the non-executable script, so the lookup on PATH
        // finds nothing runnable.
        qputenv("PATH", QByteArray::fromStdString(dir.path().string()));
        EXPECT_EQ(logErrorOf([&] { LogFinder().runXcodebuild({}); }), LogError::xcodeBuildError(notInstalled));
        qputenv("PATH", oldPath);
    }
}

TEST(LogFinder, BuildSettingsThroughXcodebuild) {
    FakeXcodebuild xcodebuild;
    const LogFinder finder;

    xcodebuild.print("Build settings for action build and target App:\n    BUILD_DIR = /dd/App-x/Build/Products\n", "");
    EXPECT_EQ(finder.logsDirectoryFromBuildSettings("/p/App.xcodeproj"), "/dd/App-x//Logs/Build/");
    // Each argument is recorded on its own line: -project, the path, -showBuildSettings.
    EXPECT_EQ(xcodebuild.arguments(), "-project\n/p/App.xcodeproj\n-showBuildSettings\n");

    // Arguments reach the tool as they are, without a shell; error output counts too.
    xcodebuild.print("", "    BUILD_DIR = /w/Build/Products\n");
    // A scheme with blanks, '$' and ';' arrives as one unexpanded argument. The BUILD_DIR line is
    // read from standard error here.
    EXPECT_EQ(finder.logsDirectoryFromWorkspaceBuildSettings("/w/W.xcworkspace", "My $HOME; Scheme"), "/w//Logs/Build/");
    EXPECT_EQ(xcodebuild.arguments(), "-workspace\n/w/W.xcworkspace\n-scheme\nMy $HOME; Scheme\n-showBuildSettings\n");

    // The error text comes from standard output, with the 'xcodebuild: ' prefix dropped.
    xcodebuild.print("xcodebuild: error: Unable to read project 'App.xcodeproj'.\n", "");
    EXPECT_EQ(logErrorOf([&] { finder.logsDirectoryFromBuildSettings("/p/App.xcodeproj"); }),
              LogError::xcodeBuildError("error: Unable to read project 'App.xcodeproj'.\n"));

    // Bytes that are not valid UTF-8 make runXcodebuild return nullopt even though a BUILD_DIR
    // line is present. The build-settings call then reports the empty-directory message.
    xcodebuild.print("BUILD_DIR = /x/Build/Products\n\xFF\xFE\n", "");
    EXPECT_EQ(finder.runXcodebuild({}), std::nullopt);
    EXPECT_EQ(logErrorOf([&] { finder.logsDirectoryFromBuildSettings("/p/App.xcodeproj"); }),
              LogError::xcodeBuildError(finder.emmptyDirResponseMessage()));
}

TEST(LogFinder, WorkspaceSchemeRequirementListsTheSchemes) {
    FakeXcodebuild xcodebuild;
    const LogFinder finder;

    // The schemes are the trimmed lines after 'Schemes:', with blank lines dropped and the rest
    // joined by newlines, giving 'App\nApp Tests'.
    xcodebuild.print("Information about workspace \"W\":\n    Schemes:\n        App\n\n        App Tests\n", "");
    EXPECT_EQ(logErrorOf([&] { finder.requireWorkspaceScheme("/w/W.xcworkspace"); }),
              LogError::xcodeBuildError("If you specify a workspace then you must also specify a scheme with -scheme.\n"
                                        "These are the available schemes in the workspace:\nApp\nApp Tests"));
    EXPECT_EQ(xcodebuild.arguments(), "-workspace\n/w/W.xcworkspace\n-list\n");

    xcodebuild.print("xcodebuild: error: 'W.xcworkspace' does not exist.\n", "");
    EXPECT_EQ(logErrorOf([&] { finder.requireWorkspaceScheme("/w/W.xcworkspace"); }),
              LogError::xcodeBuildError("error: 'W.xcworkspace' does not exist.\n"));

    // Output that is not UTF-8 is the one case without an error.
    xcodebuild.print("\xC3", "");
    // runXcodebuild yields nullopt for this output, and requireWorkspaceScheme then returns
    // without throwing.
    EXPECT_NO_THROW(finder.requireWorkspaceScheme("/w/W.xcworkspace"));
}
