#pragma once

#include "activitylog/LogOptions.h"
#include "platform/PropertyList.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace lorvane::activitylog {

// What the log finder takes from the machine: the user's home folder, Xcode's
// user defaults and the xcodebuild program. Tests put their own in its place.
class LogFinderEnvironment {
public:
    virtual ~LogFinderEnvironment() = default;

    // The current user's home folder.
    virtual std::string homeDirectory() const;

    // Xcode's user-defaults domain ("com.apple.dt.Xcode") as a dictionary, or
    // none when it does not exist. Linux has no Xcode defaults: always none.
    virtual std::optional<PropertyListValue> xcodeDefaults() const;

    // The program to run for the configured xcodebuild path: that path when it
    // is an executable file, else an executable "xcodebuild" on PATH, else "".
    virtual std::string xcodebuildProgram(const std::string& configuredPath) const;
};

// A folder listing or a modification date that could not be read.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const std::string& path, std::error_code code);
    const std::string& path() const { return m_path; }
    std::error_code code() const { return m_code; }

private:
    std::string m_path;
    std::error_code m_code;
};

// Where a project's Xcode build logs lie: the derived-data root, the project's
// logs folder, the log manifest and the newest activity log.
//
// Locations are path texts of file URLs. Folders are joined with their parts
// as text, so a folder joined with logsDir() shows a doubled separator
// ("/dd//Logs/Build/"), which the file system reads as a single one.
//
// Every operation is synchronous and keeps no state. Failures throw LogError,
// FileSystemError or Quenby::HashingError.
class LogFinder {
public:
    LogFinder();
    explicit LogFinder(std::shared_ptr<const LogFinderEnvironment> environment);

    const std::string& buildDirSettingsPrefix() const { return m_buildDirSettingsPrefix; }
    const std::string& xcodebuildPath() const { return m_xcodebuildPath; }
    const std::string& logsDir() const { return m_logsDir; }
    const std::string& logManifestFile() const { return m_logManifestFile; }
    const std::string& emmptyDirResponseMessage() const { return m_emmptyDirResponseMessage; }

    // resolveLogManifestURL, and the file must exist.
    std::string logManifestURL(const LogOptions& options) const;
    // The manifest's expected location.
    std::string resolveLogManifestURL(const LogOptions& options) const;
    // The given log file made absolute, else the newest log of the logs folder.
    std::string latestLogURL(const LogOptions& options) const;
    std::string logsDirectory(const LogOptions& options) const;
    // The given derived-data folder, else Xcode's custom location, else the
    // default under the home folder. Never checks that it exists.
    std::string derivedDataRoot(const LogOptions& options) const;
    std::optional<std::string> customDerivedDataLocation() const;
    std::string projectLogsDirectory(const LogOptions& options, const std::string& root) const;
    // The project's derived-data folder name followed by logsDir().
    std::string projectFolderName(const std::string& path) const;
    // The newest entry of root matching projectName, joined with logsDir().
    std::string findProjectFolder(const std::string& projectName, const std::string& root, bool strict) const;
    // The newest ".xcactivitylog" directly in directory.
    std::string newestFile(const std::string& directory) const;
    std::string latestLogInDirectory(const std::string& directory) const;
    std::string latestLogInProjectFolder(const std::string& folderName, const std::string& root) const;

    std::string logsDirectoryFromBuildSettings(const std::string& projectPath) const;
    std::string logsDirectoryFromWorkspaceBuildSettings(const std::string& workspacePath,
                                                        const std::string& scheme) const;
    // Always throws a LogError listing the workspace's schemes, except when
    // xcodebuild's output is not UTF-8.
    void requireWorkspaceScheme(const std::string& workspacePath) const;
    // Runs xcodebuild with the arguments (no shell) and returns its standard
    // output and error together; none when they are not UTF-8.
    std::optional<std::string> runXcodebuild(const std::vector<std::string>& arguments) const;
    std::string parseBuildDirSetting(const std::string& output) const;

private:
    std::shared_ptr<const LogFinderEnvironment> m_environment;
    std::string m_buildDirSettingsPrefix = "BUILD_DIR = ";
    std::string m_xcodebuildPath = "/usr/bin/xcodebuild";
    std::string m_logsDir = "/Logs/Build/";
    std::string m_logManifestFile = "LogStoreManifest.plist";
    std::string m_emmptyDirResponseMessage =
        "Error. Couldn't find the derived data directory.\n"
        "Please use the --filePath option to specify the path to the xcactivitylog file you want to parse.";
};

}  // namespace lorvane::activitylog
