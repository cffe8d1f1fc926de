/*
 * Locates Xcode build logs and the log manifest on disk from the user's options, the machine's
 * environment and, where asked, xcodebuild's output. The derived-data root is chosen first (the
 * option, then Xcode's custom location, then the default under the home folder). Within that root,
 * a project's logs folder comes from one of three sources: a Logs/Build folder directly under a
 * given root, the project folder name with its hash, or the newest folder matching a project name.
 * Last, the newest .xcactivitylog in that folder is picked. Folder listings leave out hidden
 * entries and are sorted by modification time read with stat.
 */
#include "activitylog/LogFinder.h"

#include "activitylog/LogErrors.h"
#include "activitylog/Quenby.h"
#include "activitylog/TextArena.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace lorvane::activitylog {

using paths::absolutePath;
using paths::currentDirectory;
using paths::joinPath;
using paths::lastPathComponent;

// ---------------------------------------------------------------------------
// The machine's environment

std::string LogFinderEnvironment::homeDirectory() const { return QDir::homePath().toStdString(); }

// Always none here, so customDerivedDataLocation finds a location only through an environment that
// overrides this.
std::optional<PropertyListValue> LogFinderEnvironment::xcodeDefaults() const { return std::nullopt; }

// When the configured path is not an executable file, only its last component ("xcodebuild" for
// the default) is looked up on PATH; findExecutable gives an empty text when nothing is found.
std::string LogFinderEnvironment::xcodebuildProgram(const std::string& configuredPath) const {
    const QFileInfo configured(QString::fromStdString(configuredPath));
    if (configured.isFile() && configured.isExecutable())
        return configuredPath;
    return QStandardPaths::findExecutable(configured.fileName()).toStdString();
}

FileSystemError::FileSystemError(const std::string& path, std::error_code code)
    : std::runtime_error(path + ": " + code.message()), m_path(path), m_code(code) {}

// ---------------------------------------------------------------------------
// Path texts

namespace {

// The non-empty lines of text, split at every newline character.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The loop runs one step past the end so that a last line with no newline after it is still
    // flushed: at i == size a pretend newline of length 1 ends it.
    for (std::size_t i = 0; i <= text.size();) {
        const std::size_t newline = i == text.size() ? 1 : newlineLengthAt(text, i);
        // A length of 0 means no newline starts at i, so i just moves on.
        if (newline == 0) {
            ++i;
            continue;
        }
        // Empty lines are skipped because i == start. Example: "a\n\nb" gives "a" at the first
        // newline, nothing at the second, and "b" at the pretend newline past the end.
        if (i > start)
            lines.push_back(text.substr(start, i - start));
        i += newline;
        start = i;
    }
    return lines;
}

// The path of the file URL made from a path text: relative paths are taken
// from the current folder, and trailing separators are dropped.
std::string urlPath(const std::string& text) {
    // Example: with current folder /home/u, "logs/" becomes "/home/u/logs/" and then
    // "/home/u/logs"; the loop stops at size 1, so "/" stays "/".
    std::string path = !text.empty() && text[0] == '/' ? text : currentDirectory() + "/" + text;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool exists(const std::string& path) {
    std::error_code error;
    // Errors such as denied access count as not existing instead of throwing.
    return std::filesystem::exists(path, error);
}

// ---------------------------------------------------------------------------
// Folder listings

struct ModificationTime {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    // The defaulted comparison orders by seconds first, then by nanoseconds.
    auto operator<=>(const ModificationTime&) const = default;
};

struct Entry {
    std::string name;
    std::string path;
    std::optional<ModificationTime> modified;  // none: unknown, e.g. a dangling link
};

// The direct entries of a folder, hidden ones (names beginning with a dot)
// left out, in the order of the listing.
std::vector<Entry> listEntries(const std::string& directory) {
    std::error_code error;
    // The error_code forms keep the iterator from throwing; every failure is thrown as
    // FileSystemError with the folder's URL path.
    std::filesystem::directory_iterator it(directory, error);
    if (error)
        throw FileSystemError(urlPath(directory), error);
    std::vector<Entry> entries;
    // A failed increment may leave the iterator at end, so the loop can stop before its body sees
    // the error; hence the check after the loop.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            throw FileSystemError(urlPath(directory), error);
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.')
            entries.push_back({name, joinPath(directory, name), std::nullopt});
    }
    if (error)
        throw FileSystemError(urlPath(directory), error);
    return entries;
}

// Reads the modification dates of entries and sorts them newest first. An
// unknown date counts as the oldest; equal dates keep the listing's order.
void sortNewestFirst(std::vector<Entry>& entries) {
    for (auto& entry : entries) {
        struct stat info {};
        // stat follows links, so a link gets its target's time.
        if (::stat(entry.path.c_str(), &info) == 0) {
            entry.modified = ModificationTime{std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec)};
        } else {
            // errno is saved before lstat can overwrite it, so the thrown error reports why stat
            // failed.
            const int statError = errno;
            // If lstat succeeds (for example on a link whose target is gone), the entry keeps no
            // time and sorts last. Only when lstat fails too does it throw.
            if (::lstat(entry.path.c_str(), &info) != 0)
                throw FileSystemError(entry.path, std::error_code(statError, std::generic_category()));
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // A strict weak order: a known time comes before an unknown one, and newer comes before
        // older. Two unknown times compare equal, so stable_sort keeps their listing order.
        return a.modified && (!b.modified || *a.modified > *b.modified);
    });
}

// How the tool's own error messages begin.
constexpr std::string_view xcodebuildErrorPrefix = "xcodebuild: error: ";

}  // namespace

// ---------------------------------------------------------------------------
// The finder

LogFinder::LogFinder() : LogFinder(std::make_shared<LogFinderEnvironment>()) {}

// A null environment is replaced by the default one, so m_environment is never null.
LogFinder::LogFinder(std::shared_ptr<const LogFinderEnvironment> environment)
    : m_environment(environment ? std::move(environment) : std::make_shared<LogFinderEnvironment>()) {}

std::string LogFinder::logManifestURL(const LogOptions& options) const {
    const std::string manifest = resolveLogManifestURL(options);
    // Checked here because resolveLogManifestURL checks only a given path, not the one it builds
    // under the logs folder.
    if (!exists(manifest))
        throw LogError::noLogManifestFound(manifest);
    return manifest;
}

std::string LogFinder::resolveLogManifestURL(const LogOptions& options) const {
    if (!options.logManifestPath().empty()) {
        if (!exists(options.logManifestPath()))
            throw LogError::noLogManifestFound(options.logManifestPath());
        // Existence is tested on the path as given (relative to the current folder); only the
        // returned path is made absolute.
        return urlPath(options.logManifestPath());
    }
    // Without a given path, this needs a project folder, so logsDirectory may throw
    // LogError::noLogFound.
    return joinPath(logsDirectory(options), m_logManifestFile);
}

std::string LogFinder::latestLogURL(const LogOptions& options) const {
    if (!options.xcactivitylogPath().empty())
        return absolutePath(options.xcactivitylogPath(), m_environment->homeDirectory());
    return newestFile(logsDirectory(options));
}

std::string LogFinder::logsDirectory(const LogOptions& options) const {
    return projectLogsDirectory(options, derivedDataRoot(options));
}

std::string LogFinder::derivedDataRoot(const LogOptions& options) const {
    if (!options.derivedDataPath().empty())
        return urlPath(options.derivedDataPath());
    if (auto custom = customDerivedDataLocation())
        return *custom;
    return urlPath(joinPath(m_environment->homeDirectory(), "Library/Developer/Xcode/DerivedData"));
}

std::optional<std::string> LogFinder::customDerivedDataLocation() const {
    const auto defaults = m_environment->xcodeDefaults();
    if (!defaults)
        return std::nullopt;
    const PropertyListValue* location = defaults->find("IDECustomDerivedDataLocation");
    // A missing key or a value that is not text falls back to the default location instead of
    // failing.
    if (!location || !location->asString())
        return std::nullopt;
    return urlPath(*location->asString());
}

std::string LogFinder::projectLogsDirectory(const LogOptions& options, const std::string& root) const {
    // Only a root given by option is tested for a Logs/Build folder directly under it; if there is
    // none, the project options below are tried within the same root.
    if (!options.derivedDataPath().empty()) {
        // A file there counts as well: the test is made on the URL's path,
        // which has no trailing separator.
        const std::string logs = joinPath(root, m_logsDir);
        if (exists(urlPath(logs)))
            return logs;
    }
    // A workspace path wins over a project path when both are given.
    const std::string& project =
        options.xcworkspacePath().empty() ? options.xcodeprojPath() : options.xcworkspacePath();
    // The folder name is computed, not checked: a missing folder surfaces later, when newestFile
    // lists it.
    if (!project.empty())
        return joinPath(root, projectFolderName(project));
    if (!options.projectName().empty())
        return findProjectFolder(options.projectName(), root, options.strictProjectName());
    // Reached when no option can pick a project folder.
    throw LogError::noLogFound(urlPath(root));
}

std::string LogFinder::projectFolderName(const std::string& path) const {
    const std::string absolute = absolutePath(path, m_environment->homeDirectory());
    // Example: "/src/App.xcworkspace" gives "App" and then "App-<hash>/Logs/Build/", the hash
    // being Quenby::hash of the absolute path.
    const std::string name =
        replacingOccurrences(replacingOccurrences(lastPathComponent(absolute), ".xcworkspace", ""), ".xcodeproj", "");
    return name + "-" + Quenby::hash(absolute) + m_logsDir;
}

std::string LogFinder::findProjectFolder(const std::string& projectName, const std::string& root, bool strict) const {
    std::vector<Entry> entries = listEntries(root);
    const std::string lowerProjectName = text::lowercased(projectName);
    // Strict mode keeps a name equal to the project name, or whose part before its last dash
    // equals it ("My-App-abc" matches "My-App"). Loose mode keeps any name that starts with the
    // project name, ignoring case.
    std::erase_if(entries, [&](const Entry& entry) {
        if (strict) {
            const std::size_t dash = entry.name.rfind('-');
            return !(entry.name == projectName ||
                     (dash != std::string::npos && std::string_view(entry.name).substr(0, dash) == projectName));
        }
        return !text::startsWith(text::lowercased(entry.name), lowerProjectName);
    });
    sortNewestFirst(entries);
    if (entries.empty())
        throw LogError::xcodeBuildError("Error. There is no directory for the project " + projectName +
                                        " in the DerivedData\nfolder in " + urlPath(root) +
                                        ". Please specify the path to the xcactivitylog\nwith --file or the right "
                                        "DerivedData folder with --derived_data");
    // When several folders match, the most recently modified one is chosen.
    return joinPath(entries.front().path, m_logsDir);
}

std::string LogFinder::newestFile(const std::string& directory) const {
    std::vector<Entry> entries = listEntries(directory);
    // The suffix test is case-sensitive and keeps folders with that suffix as well as files.
    std::erase_if(entries, [](const Entry& entry) { return !text::endsWith(entry.path, ".xcactivitylog"); });
    sortNewestFirst(entries);
    if (entries.empty())
        throw LogError::noLogFound(urlPath(directory));
    return entries.front().path;
}

std::string LogFinder::latestLogInDirectory(const std::string& directory) const { return newestFile(directory); }

// Looks directly in root/folderName/Logs/Build, with no name matching or hashing.
std::string LogFinder::latestLogInProjectFolder(const std::string& folderName, const std::string& root) const {
    return newestFile(joinPath(joinPath(root, folderName), "Logs/Build"));
}

std::string LogFinder::logsDirectoryFromBuildSettings(const std::string& projectPath) const {
    const auto output = runXcodebuild({"-project", projectPath, "-showBuildSettings"});
    // None means output that was not UTF-8; it gets the same message as output with no BUILD_DIR
    // line.
    if (!output)
        throw LogError::xcodeBuildError(m_emmptyDirResponseMessage);
    return parseBuildDirSetting(*output);
}

std::string LogFinder::logsDirectoryFromWorkspaceBuildSettings(const std::string& workspacePath,
                                                               const std::string& scheme) const {
    const auto output = runXcodebuild({"-workspace", workspacePath, "-scheme", scheme, "-showBuildSettings"});
    if (!output)
        throw LogError::xcodeBuildError(m_emmptyDirResponseMessage);
    return parseBuildDirSetting(*output);
}

void LogFinder::requireWorkspaceScheme(const std::string& workspacePath) const {
    const auto output = runXcodebuild({"-workspace", workspacePath, "-list"});
    // Output that is not UTF-8 is the only way this returns without throwing.
    if (!output)
        return;
    // Every "xcodebuild: " is removed, so "xcodebuild: error: x" becomes "error: x".
    if (text::startsWith(*output, xcodebuildErrorPrefix))
        throw LogError::xcodeBuildError(replacingOccurrences(*output, "xcodebuild: ", ""));
    std::string message =
        "If you specify a workspace then you must also specify a scheme with -scheme.\n"
        "These are the available schemes in the workspace:";
    // The header lines of the listing are skipped; every other non-empty line is appended trimmed,
    // one per line.
    for (const auto& line : nonEmptyLines(*output)) {
        if (text::contains(line, "Information about") || text::contains(line, "Schemes:"))
            continue;
        message.append("\n").append(trimmedWhitespace(line));
    }
    throw LogError::xcodeBuildError(message);
}

std::optional<std::string> LogFinder::runXcodebuild(const std::vector<std::string>& arguments) const {
    const std::string program = m_environment->xcodebuildProgram(m_xcodebuildPath);
    // An empty program means neither the configured path nor PATH gave an executable.
    if (program.empty())
        throw LogError::xcodeBuildError("Error: xcodebuild is not installed.");
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    QProcess process;
    // Standard error is merged into the output, so xcodebuild's error messages reach the prefix
    // checks.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Input comes from the null device, so the child cannot wait on the terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program), list);
    // -1 waits with no time limit. A program that fails to start gets the same message as a
    // missing one.
    if (!process.waitForStarted(-1))
        throw LogError::xcodeBuildError("Error: xcodebuild is not installed.");
    // The exit status is not examined: the result is judged only from the text.
    process.waitForFinished(-1);
    const QByteArray bytes = process.readAll();
    std::string output(bytes.constData(), std::size_t(bytes.size()));
    if (!text::isValidUtf8(output))
        return std::nullopt;
    return output;
}

std::string LogFinder::parseBuildDirSetting(const std::string& output) const {
    if (text::startsWith(output, xcodebuildErrorPrefix))
        throw LogError::xcodeBuildError(replacingOccurrences(output, "xcodebuild: ", ""));
    for (const auto& line : nonEmptyLines(output)) {
        const std::string_view setting = trimmedWhitespace(line);
        // The first matching line wins. Example: "BUILD_DIR = /dd/App-x/Build/Products" becomes
        // "/dd/App-x//Logs/Build/", the doubled separator coming from m_logsDir.
        if (text::startsWith(setting, m_buildDirSettingsPrefix))
            return replacingOccurrences(replacingOccurrences(setting, m_buildDirSettingsPrefix, ""), "Build/Products",
                                        m_logsDir);
    }
    throw LogError::xcodeBuildError(m_emmptyDirResponseMessage);
}

}  // namespace lorvane::activitylog
