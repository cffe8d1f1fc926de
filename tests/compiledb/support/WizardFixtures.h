#pragma once

// What the wizard's tests share: a project folder holding "App.xcodeproj",
// a stand-in xcodebuild first on PATH, build logs and log manifests, and a
// store that records the actions sent to it.

#include "compiledb/CreateSwiftCompilationDatabaseControls.h"
#include "compiledb/CreateSwiftCompilationDatabaseFeature.h"
#include "project/ProjectConfig.h"
#include "support/TestUtil.h"

#include "../../activitylog/support/SlfWriter.h"

#include <QByteArray>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::compiledb {
// Readable actions in test failures.
void PrintTo(const CreateSwiftCompilationDatabaseFeature::Action& action, std::ostream* out);
}  // namespace lorvane::compiledb

namespace lorvane::compiledb::test {

using Feature = CreateSwiftCompilationDatabaseFeature;
using Action = Feature::Action;

// The set of urls.
URLSet urlSet(const std::vector<URL>& urls);

// A Swift project's configuration for folder.
ProjectConfig swiftConfig(const std::filesystem::path& folder);

// A project folder with "App.xcodeproj" (a folder) and Sources/*.swift.
struct ProjectFolder {
    explicit ProjectFolder(const std::filesystem::path& folder, const std::string& projectFileName = "App.xcodeproj");
    std::filesystem::path folder;
    std::filesystem::path projectFile;
    ProjectConfig config;
    // The project file's URL as the folder listing gives it.
    URL projectFileURL() const;
};

// One entry of a log manifest; times in seconds since 2001.
struct ManifestEntry {
    std::string id;
    std::string title = "Building project App with scheme App";
    std::string fileName = id + ".xcactivitylog";
    double start = 0;
    double stop = 1;
};
std::string manifestXml(const std::vector<ManifestEntry>& entries);

// The gzip log of a build of the project at folder: a decoy driver, then the
// real one, and compile steps for Sources/A.swift (twice), Sources/B.swift,
// Sources/Ünïcode.swift, a file outside the project, one under .orrelin, one
// without a location and one whose location is not a file URL.
std::string buildLog(const std::filesystem::path& folder);
// The files and the command that buildLog's project keeps, sorted.
std::vector<std::string> expectedCompiledPaths(const std::filesystem::path& folder);
inline constexpr std::string_view kRealCommand = "/usr/bin/swiftc -module-name App a.swift";

// A shell-script xcodebuild first on PATH while it lives. It records each
// run's arguments and folder; for -list it prints listing (or hangs when
// hang is set); for "... clean build" it puts the manifest and the log in
// <derivedDataPath>/Logs/Build.
class FakeXcodebuild {
public:
    FakeXcodebuild();
    ~FakeXcodebuild();

    void setListing(const std::string& output);
    void setHang();
    // What "clean build" writes: the manifest names the log "F00D.xcactivitylog".
    void setBuildOutput(const std::string& manifest, const std::string& gzipLog);

    struct Run {
        std::vector<std::string> arguments;
        std::string workingDirectory;
    };
    std::vector<Run> runs() const;

private:
    lorvane::test::TempDir m_dir;
    QByteArray m_oldPath;
};

// The output of "xcodebuild -list -json" for the schemes.
std::string listingJson(const std::string& projectName, const std::vector<std::string>& schemes);

// A clipboard that keeps every text put on it.
struct FakeClipboard : Clipboard {
    std::vector<std::string> texts;
    void setText(const std::string& text) override { texts.push_back(text); }
};

// Keeps the delayed calls, for the test to run when it wants.
struct FakeDelay : DelayedCall {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> calls;
    void after(std::chrono::milliseconds delay, QObject*, std::function<void()> fn) override {
        calls.emplace_back(delay, std::move(fn));
    }
};

// Records what an effect sends: runs its tasks as the store does (body, then
// the error handler when the body throws) on the calling thread.
struct Recorder {
    std::vector<Action> actions;
    Feature::Send send();
    std::vector<Action> run(const Feature::Effect& effect);
};

}  // namespace lorvane::compiledb::test
