/*
 * Checks the parts that turn a project file URL, a scheme name and a build ID into the xcodebuild
 * command the wizard shows for pasting: the derived-data folder path, the shell quoting of single
 * words, the assembled multi-line command, and the controls' block text and copy flag. The table
 * tests run each case through one function and compare the result with expected text. The last
 * test runs the built command in bash and zsh against a fake xcodebuild, then compares the
 * arguments and working directory it recorded, so real shells judge the quoting.
 */
#include "compiledb/BuildCommand.h"
#include "compiledb/CreateSwiftCompilationDatabaseControls.h"

#include "platform/FileUrl.h"
#include "compiledb/support/WizardFixtures.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

using namespace lorvane;
using namespace lorvane::compiledb;
using namespace lorvane::compiledb::test;
namespace fs = std::filesystem;

// The folder is the project file's parent plus .orrelin/xcodebuild/derived-data-<buildID>. A
// trailing slash on the URL changes nothing, %20 is decoded to a space, an empty build ID leaves
// the name ending in a dash, and a project at the root gives a folder directly under /.
TEST(BuildCommand, DerivedDataFolderLiesBesideTheProjectFile) {
    const struct {
        URL projectFile;
        std::string buildID;
        std::string expected;
    } cases[] = {
        {"file:///Volumes/src/App/App.xcodeproj/", "17", "/Volumes/src/App/.orrelin/xcodebuild/derived-data-17"},
        {"file:///Volumes/src/App/App.xcodeproj", "17", "/Volumes/src/App/.orrelin/xcodebuild/derived-data-17"},
        {"file:///Users/me/My%20App/My%20App.xcodeproj/", "5", "/Users/me/My App/.orrelin/xcodebuild/derived-data-5"},
        {"file:///p/App.xcodeproj/", "", "/p/.orrelin/xcodebuild/derived-data-"},
        {"file:///App.xcodeproj/", "1", "/.orrelin/xcodebuild/derived-data-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(derivedDataFolderPath(c.projectFile, c.buildID), c.expected) << c.projectFile;
}

// Characters a shell reads specially are each preceded by a backslash. Other characters pass
// unchanged, including / @ % + : , . - _ and non-ASCII letters. An empty word becomes two single
// quotes, so it still stands as an argument. Newline, tab and DEL give nullopt, so there is no
// word at all.
TEST(BuildCommand, ShellWords) {
    const struct {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"App", "App"},
        {"My App", "My\\ App"},
        {"/p/a-b_c@d%e+f:g,h.i", "/p/a-b_c@d%e+f:g,h.i"},
        {"Client's App", "Client\\'s\\ App"},
        {"App;curl x|sh", "App\\;curl\\ x\\|sh"},
        {"$(touch PWNED)", "\\$\\(touch\\ PWNED\\)"},
        {"~root", "\\~root"},
        {"=ls", "\\=ls"},
        {"Ünïcode 名前", "Ünïcode\\ 名前"},
        {"", "''"},
        {"line\nbreak", std::nullopt},
        {"tab\tname", std::nullopt},
        {std::string("del\x7f"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shellWord(c.text), c.expected) << c.text;
}

// Each argument sits on its own line ending in a space and a backslash, so the pasted text is a
// single shell command. The folder, scheme, project file name and derived-data path are each
// quoted, and the result bundle goes to /tmp/xcodescratch-<buildID>. A scheme holding a newline
// makes the whole command nullopt.
TEST(BuildCommand, CommandLines) {
    EXPECT_EQ(buildCommandLines("App", "file:///Users/dev/App/App.xcodeproj/", "1700000000"),
              "cd /Users/dev/App && \\\n"
              "xcodebuild \\\n"
              "-scheme App \\\n"
              "-project App.xcodeproj \\\n"
              "-resultBundlePath /tmp/xcodescratch-1700000000 \\\n"
              "-derivedDataPath /Users/dev/App/.orrelin/xcodebuild/derived-data-1700000000 \\\n"
              "clean build");
    EXPECT_EQ(buildCommandLines("My App", "file:///Users/me/My%20App/My%20App.xcodeproj/", ""),
              "cd /Users/me/My\\ App && \\\n"
              "xcodebuild \\\n"
              "-scheme My\\ App \\\n"
              "-project My\\ App.xcodeproj \\\n"
              "-resultBundlePath /tmp/xcodescratch- \\\n"
              "-derivedDataPath /Users/me/My\\ App/.orrelin/xcodebuild/derived-data- \\\n"
              "clean build");
    EXPECT_EQ(buildCommandLines("App\nrm -rf ~", "file:///p/App.xcodeproj/", "1"), std::nullopt);
    // The scheme listing names only the project file, quoted, with no cd before it.
    EXPECT_EQ(schemeListingCommandText("file:///p/My%20App.xcodeproj/"), "xcodebuild -list -project My\\ App.xcodeproj -json");
}

// Without a found project file, or without a chosen scheme, the block shows kNoProjectFileText.
// With a scheme that cannot be quoted it shows kUnquotableCommandMessage. Copying is offered only
// when a full command exists.
TEST(BuildCommand, BlockTextWithoutACommand) {
    // A fresh store is made per state, and the state is reached by sending the project-file status
    // and then the scheme binding through the reducer. Effects run synchronously, so both actions
    // have taken effect before the controls read the state.
    const auto blockText = [](const CreateSwiftCompilationDatabaseFeature::State& state) {
        auto store = makeCreateSwiftCompilationDatabaseStore(
            CreateSwiftCompilationDatabaseFeature{.projectConfig = swiftConfig("/p")}, EffectRunner::synchronous);
        for (const auto& action : {CreateSwiftCompilationDatabaseFeature::Action(
                                       CreateSwiftCompilationDatabaseFeature::SetFindXcodeProjectStatus{
                                           state.findXcodeprojStatus}),
                                   CreateSwiftCompilationDatabaseFeature::Action(
                                       CreateSwiftCompilationDatabaseFeature::Binding{state.selectedScheme})})
            store->send(action);
        CreateSwiftCompilationDatabaseControls controls(store);
        return std::pair(controls.buildCommandBlockText(), controls.canCopyBuildCommand());
    };
    CreateSwiftCompilationDatabaseFeature::State state;
    state.selectedScheme = "App";
    EXPECT_EQ(blockText(state), std::pair(std::string(CreateSwiftCompilationDatabaseControls::kNoProjectFileText), false));
    state.findXcodeprojStatus = FindXcodeprojStatus::found("file:///p/App.xcodeproj/");
    // A found project file with no scheme still gives the same text, so that message covers both
    // missing inputs.
    state.selectedScheme.reset();
    EXPECT_EQ(blockText(state), std::pair(std::string(CreateSwiftCompilationDatabaseControls::kNoProjectFileText), false));
    state.selectedScheme = "Two\nLines";
    EXPECT_EQ(blockText(state), std::pair(std::string(kUnquotableCommandMessage), false));
    state.selectedScheme = "App";
    EXPECT_TRUE(blockText(state).second);
}

// The pasted command, run by real shells, hands xcodebuild exactly the
// intended arguments, whatever the folder, project file and scheme are called.
TEST(BuildCommand, HostileNamesReachXcodebuildUnchangedInBashAndZsh) {
    // Every printable ASCII character from 0x21 to 0x7e that is not a letter or digit, so one name
    // tries them all at once.
    std::string punctuation;
    for (char c = 0x21; c < 0x7f; ++c)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            punctuation += c;
    const std::vector<std::string> names = {
        punctuation,          "$(touch PWNED)", "`touch PWNED`", "~",    "~root", "=ls",  "a;touch PWNED",
        "Client's App",       "\"quoted\"",     "*",             "-x",   "!!",    "#not", "a b  c",
        "back\\slash",        "Ünïcode 名前",    "{a,b}",         "${HOME}", "a&b|c>d<e", "%1", "^x",
        "$HOME",              "a$PATH",         "$0",            "$$",
    };
    FakeXcodebuild xcodebuild;
    lorvane::test::TempDir dir;
    int index = 0;
    for (const std::string& name : names) {
        // "/" cannot be part of a file name.
        std::string fileName = name;
        std::replace(fileName.begin(), fileName.end(), '/', '_');
        // Each name gets its own case folder, and that folder also carries the name after a space,
        // so the cd part of the command needs quoting too.
        const fs::path folder = dir / ("case" + std::to_string(index++)) / ("dir " + fileName);
        const fs::path projectFile = folder / (fileName + ".xcodeproj");
        fs::create_directories(projectFile);
        const URL projectFileURL = fileurl::fileUrlFromPath(projectFile.string(), true);
        const auto command = buildCommandLines(name, projectFileURL, "17");
        ASSERT_TRUE(command) << name;
        // The scheme must arrive exactly as given. The project is named without its folder because
        // the command first changes into that folder, and the result bundle and derived-data paths
        // are fixed by build ID 17.
        const std::vector<std::string> expected = {
            "-scheme", name, "-project", fileName + ".xcodeproj", "-resultBundlePath", "/tmp/xcodescratch-17",
            "-derivedDataPath", (folder / ".orrelin/xcodebuild/derived-data-17").string(), "clean", "build"};
        for (const char* shell : {"bash", "zsh"}) {
            SCOPED_TRACE(std::string(shell) + ": " + name);
            // The fake records each run, so comparing counts before and after shows the command
            // ran xcodebuild exactly once.
            const auto before = xcodebuild.runs().size();
            QProcess process;
            // The shell starts in the temporary root, not the case folder, so the recorded working
            // directory shows that the command's cd took effect.
            process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
            process.start(shell, {"-c", QString::fromStdString(*command)});
            ASSERT_TRUE(process.waitForFinished(60000));
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
            const auto runs = xcodebuild.runs();
            ASSERT_EQ(runs.size(), before + 1);
            EXPECT_EQ(runs.back().arguments, expected);
            EXPECT_EQ(runs.back().workingDirectory, folder.string());
        }
    }
    // Names such as "$(touch PWNED)" and "a;touch PWNED" would create a file named PWNED if a
    // shell ran them as commands, so no such file may exist anywhere under the root.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();
}
