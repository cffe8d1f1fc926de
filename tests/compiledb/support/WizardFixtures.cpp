/*
 * Builds the wizard tests' fixtures: project folders on disk with a Swift config, plist log
 * manifests, and gzip activity logs written with SlfWriter. A shell-script xcodebuild is placed
 * first on PATH and records each run into files under a temporary folder. A Recorder runs an
 * effect's tasks on the calling thread and collects what they send. FakeXcodebuild shares state
 * with its script only through that folder and two environment variables. The setters must
 * therefore run before the command does, and runs() reads the recorded files back.
 */
#include "compiledb/support/WizardFixtures.h"

#include "compiledb/support/CompileSteps.h"

#include "compiledb/Store.h"
#include "platform/FileUrl.h"

#include <QProcessEnvironment>
#include <QtGlobal>

#include <algorithm>
#include <fstream>

namespace lorvane::compiledb {

// Lets gtest print actions through debugText in failure messages.
void PrintTo(const CreateSwiftCompilationDatabaseFeature::Action& action, std::ostream* out) {
    *out << debugText(action);
}

}  // namespace lorvane::compiledb

namespace lorvane::compiledb::test {

using namespace lorvane::activitylog::test;
namespace fs = std::filesystem;

URLSet urlSet(const std::vector<URL>& urls) {
    URLSet set;
    // The string_views borrow the urls' text only for this one insert.
    set.insert(std::vector<std::string_view>(urls.begin(), urls.end()));
    return set;
}

ProjectConfig swiftConfig(const fs::path& folder) {
    ProjectConfig config;
    config.directory = folder.string();
    config.language = ProjectConfig::CodeLanguage::swift;
    config.languageServerConfig.serverType = ProjectConfig::LanguageServer::sourceKitLSP;
    return config;
}

ProjectFolder::ProjectFolder(const fs::path& folder, const std::string& projectFileName)
    : folder(folder), projectFile(folder / projectFileName), config(swiftConfig(folder)) {
    // Creating the .xcodeproj path also creates folder itself; the pbxproj gets a single line.
    fs::create_directories(projectFile);
    lorvane::test::writeFile(projectFile / "project.pbxproj", "// !$*UTF8*$!\n");
    for (const char* name : {"A.swift", "B.swift"})
        lorvane::test::writeFile(folder / "Sources" / name, "let x = 1\n");
}

URL ProjectFolder::projectFileURL() const {
    return fileurl::fileUrlFromPath(projectFile.string(), true);
}

std::string manifestXml(const std::vector<ManifestEntry>& entries) {
    std::string body;
    for (const auto& entry : entries) {
        body += "<key>" + entry.id + "</key><dict>";
        body += "<key>fileName</key><string>" + entry.fileName + "</string>";
        body += "<key>title</key><string>" + entry.title + "</string>";
        body += "<key>uniqueIdentifier</key><string>" + entry.id + "</string>";
        body += "<key>schemeIdentifier-schemeName</key><string>App</string>";
        // std::to_string prints six decimals, so start 100 becomes 100.000000 inside <real>.
        body += "<key>timeStartedRecording</key><real>" + std::to_string(entry.start) + "</real>";
        body += "<key>timeStoppedRecording</key><real>" + std::to_string(entry.stop) + "</real>";
        body += "<key>className</key><string>IDECommandLineBuildLog</string></dict>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>logs</key><dict>" + body +
           "</dict></dict></plist>\n";
}

namespace {

SectionData driver(const std::string& title, const std::string& command) { return driverSection(title, command); }

std::string fileURL(const fs::path& path) { return fileurl::fileUrlFromPath(path.string()); }

}  // namespace

std::string buildLog(const fs::path& folder) {
    SectionData main;
    main.title = "Build App";
    // This first driver names a different compiler, so the walk must take its command from the
    // later driver titled with target 'App'.
    main.subSections.push_back(driver("Compile App", "cd /p\r    builtin-SwiftDriver -- /decoy/swiftc a.swift\r"));
    main.subSections.push_back(compileStep(fileURL(folder / "Sources" / "B.swift")));
    main.subSections.push_back(
        driver("Compile App (in target 'App')", "cd /p\r    builtin-SwiftDriver -- " + std::string(kRealCommand) + "\r"));
    // A compile step with steps below it is not itself a file.
    SectionData batch = compileStep(fileURL(folder / "Sources" / "Batch.swift"));
    // Of these locations, only A.swift and Ünïcode.swift end up in the expected paths, A.swift
    // once despite appearing twice.
    for (const auto& location : {fileURL(folder / "Sources" / "A.swift"), fileURL(folder / "Sources" / "A.swift"),
                                 fileURL(folder / "Sources" / "Ünïcode.swift"), fileURL("/elsewhere/X.swift"),
                                 fileURL(folder / ".orrelin" / "Generated.swift"), std::string(),
                                 std::string("https://example.com/Remote.swift")})
        batch.subSections.push_back(compileStep(location));
    main.subSections.push_back(batch);
    // Gzip-wrapped because the script copies this text unchanged as the build's .xcactivitylog.
    return compressed(writeLog(10, main), Wrapper::gzip);
}

std::vector<std::string> expectedCompiledPaths(const fs::path& folder) {
    // Sorted by text: A, B, then Ünïcode, whose first UTF-8 byte sorts after ASCII letters.
    return {(folder / "Sources" / "A.swift").string(), (folder / "Sources" / "B.swift").string(),
            (folder / "Sources" / "Ünïcode.swift").string()};
}

// ---------------------------------------------------------------------------

namespace {

// Each run takes the next number by counting existing .args files, and arguments are written
// NUL-terminated so a scheme with spaces survives. Only a run whose last two arguments are clean
// and build copies the manifest and log, into the folder given after -derivedDataPath.
constexpr const char* kScript = R"(#!/bin/bash
dir="$FAKE_XCODEBUILD_DIR"
n=$(ls "$dir/runs" | grep -c 'args$')
printf '%s\0' "$@" > "$dir/runs/$n.args"
printf '%s' "$PWD" > "$dir/runs/$n.cwd"
if [ "$1" = "-list" ]; then
  if [ -e "$dir/hang" ]; then exec sleep 600; fi
  cat "$dir/listing"
  exit 0
fi
if [ "$#" -ge 2 ] && [ "${@: -2:1}" = "clean" ] && [ "${@: -1}" = "build" ]; then
  while [ "$#" -gt 0 ]; do
    if [ "$1" = "-derivedDataPath" ]; then derived="$2"; fi
    shift
  done
  if [ -e "$dir/manifest.plist" ]; then
    mkdir -p "$derived/Logs/Build"
    cp "$dir/manifest.plist" "$derived/Logs/Build/LogStoreManifest.plist"
    cp "$dir/build.xcactivitylog" "$derived/Logs/Build/F00D.xcactivitylog"
  fi
fi
)";

}  // namespace

// PATH is saved first so the destructor can restore it exactly.
FakeXcodebuild::FakeXcodebuild() : m_oldPath(qgetenv("PATH")) {
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    fs::create_directories(m_dir / "runs");
    lorvane::test::writeFile(bin / "xcodebuild", kScript);
    // Gives the owner execute permission so shells can run the script from PATH.
    fs::permissions(bin / "xcodebuild", fs::perms::owner_all);
    // An empty listing exists from the start, so -list prints nothing instead of cat failing on a
    // missing file.
    lorvane::test::writeFile(m_dir / "listing", "");
    qputenv("FAKE_XCODEBUILD_DIR", QByteArray::fromStdString(m_dir.path().string()));
    // Prepended so this xcodebuild shadows any other for this process and the shells it starts.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + m_oldPath);
}

// Restores PATH and removes the folder variable; the folder itself goes with m_dir.
FakeXcodebuild::~FakeXcodebuild() {
    qputenv("PATH", m_oldPath);
    qunsetenv("FAKE_XCODEBUILD_DIR");
}

void FakeXcodebuild::setListing(const std::string& output) { lorvane::test::writeFile(m_dir / "listing", output); }

// The script tests only that the file exists; -list then sleeps instead of printing.
void FakeXcodebuild::setHang() { lorvane::test::writeFile(m_dir / "hang", ""); }

// Without this call manifest.plist is absent and a clean build writes no logs.
void FakeXcodebuild::setBuildOutput(const std::string& manifest, const std::string& gzipLog) {
    lorvane::test::writeFile(m_dir / "build.xcactivitylog", gzipLog);
    lorvane::test::writeFile(m_dir / "manifest.plist", manifest);
}

std::vector<FakeXcodebuild::Run> FakeXcodebuild::runs() const {
    std::vector<Run> runs;
    // Runs are numbered from 0 with no gaps, so reading stops at the first missing .args file.
    for (int n = 0; fs::exists(m_dir / "runs" / (std::to_string(n) + ".args")); ++n) {
        const std::string raw = lorvane::test::readFile(m_dir / "runs" / (std::to_string(n) + ".args"));
        Run run;
        // Each argument ends in NUL, so "-list\0-json\0" splits into "-list" and "-json"; an empty
        // file gives no arguments.
        for (std::size_t start = 0; start < raw.size();) {
            const std::size_t end = raw.find('\0', start);
            run.arguments.push_back(raw.substr(start, end - start));
            start = end + 1;
        }
        // The script writes $PWD with no newline, so this compares directly with the folder path.
        run.workingDirectory = lorvane::test::readFile(m_dir / "runs" / (std::to_string(n) + ".cwd"));
        runs.push_back(std::move(run));
    }
    return runs;
}

std::string listingJson(const std::string& projectName, const std::vector<std::string>& schemes) {
    nlohmann::json listing = {
        {"project", {{"configurations", {"Debug", "Release"}}, {"name", projectName}, {"schemes", schemes},
                     {"targets", {projectName}}}}};
    return listing.dump(2);
}

// ---------------------------------------------------------------------------

Feature::Send Recorder::send() {
    // The lambda holds this, so the Recorder must outlive every send it hands out.
    return [this](Action action) { actions.push_back(std::move(action)); };
}

// Tasks run one after another on this thread; actions is never cleared, so a second run returns
// the earlier actions too.
std::vector<Action> Recorder::run(const Feature::Effect& effect) {
    // Created once on first use and shared by every run.
    static const Logger logger("com.orrelin.lorvane.main", "WizardTests");
    for (const auto& task : effect.tasks())
        runEffectTask(task, send(), logger);
    return actions;
}

}  // namespace lorvane::compiledb::test
