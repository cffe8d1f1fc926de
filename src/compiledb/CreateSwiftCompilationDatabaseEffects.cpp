/*
 * Runs the wizard's side effects. Each *Effect function wraps a body in a WizardEffect with a name
 * and an error handler, and the handler turns any thrown exception into the step's failed status.
 * Each body first sends an in-progress status, then the result. The steps feed one another.
 * Finding the project file always ends by sending LoadXcodeSchemesAndProjectName unless it throws.
 * Locating the build log is followed by FindCompiledFiles. The compiled files are parsed from that
 * log, and the chosen ones are written to compile_commands.json in the project folder. Effects
 * capture their inputs by value.
 */
#include "compiledb/CreateSwiftCompilationDatabaseEffects.h"

#include "activitylog/ActivityParser.h"
#include "activitylog/LogErrors.h"
#include "activitylog/LogFinder.h"
#include "activitylog/LogManifest.h"
#include "activitylog/LogOptions.h"
#include "compiledb/BuildCommand.h"
#include "compiledb/CompilationDatabase.h"
#include "compiledb/CompiledFiles.h"
#include "compiledb/WizardLogger.h"
#include "platform/FileUrl.h"
#include "platform/Text.h"
#include "project/XcodebuildListOutput.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace lorvane::compiledb {

using Feature = CreateSwiftCompilationDatabaseFeature;
using activitylog::LogError;

namespace {

// "120 seconds", "0.25 seconds".
std::string secondsText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    // Worked example: 2500 ms gives "2", then ".500", trimmed to "2.5", then " seconds". The trim
    // loop never reaches the dot, because a nonzero remainder leaves a nonzero digit.
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms % 1000));
        text += fraction;
        while (text.back() == '0')
            text.pop_back();
    }
    // Only exactly 1000 ms is singular; 1500 ms reads "1.5 seconds".
    return text + (ms == 1000 ? " second" : " seconds");
}

// The folder path of the configuration as a URL's path: no trailing "/".
std::string projectFolder(const ProjectConfig& config) {
    // Falls back to the raw directory string when folderURL yields no file path.
    return filePath(folderURL(config.directory)).value_or(config.directory);
}

}  // namespace

std::string errorDescription(const std::exception& error) {
    return error.what();
}

// ---------------------------------------------------------------------------
// Project file

void findXcodeprojFile(const ProjectConfig& config, const WizardSend& send) {
    send(Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::finding()});
    const std::string folder = projectFolder(config);
    std::error_code error;
    // With the error_code overloads nothing throws here. Errors from opening are checked right
    // away, and errors from increment are checked after the loop.
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        throw std::filesystem::filesystem_error("The project folder cannot be listed", folder, error);
    std::optional<URL> found;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Hidden names are skipped. The first match in directory order is taken, and that order is
        // unspecified, so with several .xcodeproj entries any of them may win.
        if (name.empty() || name.front() == '.' || fileNameExtension(name) != "xcodeproj")
            continue;
        std::error_code typeError;
        // If the entry's type cannot be read, is_directory reports false, and it is passed on as
        // not a directory.
        found = fileurl::fileUrlFromPath(it->path().string(), it->is_directory(typeError));
        break;
    }
    if (error)
        throw std::filesystem::filesystem_error("The project folder cannot be listed", folder, error);
    if (found)
        send(Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::found(*found)});
    else
        send(Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::notFound("No `.xcodeproj` file found in " + folder)});
    // Sent whether or not a project file was found; an exception thrown above skips it.
    send(Feature::LoadXcodeSchemesAndProjectName{});
}

WizardEffect findXcodeprojFileEffect(ProjectConfig config) {
    return WizardEffect::run(
        "findXcodeprojFile", [config](const WizardSend& send) { findXcodeprojFile(config, send); },
        [](const std::exception& error, const WizardSend& send) {
            send(Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::notFound(errorDescription(error))});
        });
}

// ---------------------------------------------------------------------------
// Schemes

std::string runXcodebuild(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                          std::chrono::milliseconds timeLimit) {
    const std::string configured = "/usr/bin/xcodebuild";
    // The finder gets the configured path and gives back a program to run; an empty result means
    // neither that path nor the PATH had one.
    const std::string program = activitylog::LogFinderEnvironment().xcodebuildProgram(configured);
    if (program.empty())
        throw SchemeListingError("xcodebuild could not be found: it is neither at " + configured +
                                 " nor on the PATH.");

    QProcess process;
    process.setProgram(QString::fromStdString(program));
    QStringList list;
    for (const auto& argument : arguments)
        list << text::toQString(argument);
    process.setArguments(list);
    process.setWorkingDirectory(text::toQString(workingDirectory));
    // No input can reach xcodebuild, and its error output is dropped, so only standard output is
    // collected.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    const QDeadlineTimer deadline(timeLimit);
    // Kills the process and waits for it without a limit, so it has ended before the error
    // propagates.
    const auto stop = [&process](const std::string& why) {
        process.kill();
        process.waitForFinished(-1);
        throw SchemeListingError(why);
    };
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw SchemeListingError("xcodebuild could not be started in " + workingDirectory + ": " +
                                 text::fromQString(process.errorString()));
    QByteArray output;
    // Each pass reads what has arrived, enforces the size limit, leaves once the process has
    // stopped, and only then checks the deadline. Because of that order, a process that ends right
    // at the deadline still succeeds.
    for (;;) {
        output += process.readAllStandardOutput();
        if (std::size_t(output.size()) > kMaxListingOutput)
            stop("xcodebuild printed more than " + std::to_string(kMaxListingOutput / (1024 * 1024)) +
                 " MiB for the scheme listing and was stopped.");
        if (process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired())
            stop("xcodebuild did not finish listing the schemes within " + secondsText(timeLimit) +
                 " and was stopped.");
        // remainingTime is 0 once the deadline passes, and waitForReadyRead treats -1 as "wait
        // forever", so the wait is kept at 1 ms or more.
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    // Picks up output written between the last read and the process's exit.
    output += process.readAllStandardOutput();
    return std::string(output.constData(), std::size_t(output.size()));
}

void loadXcodeSchemesAndProjectName(const ProjectConfig& config, const URL& projectFileURL,
                                    std::chrono::milliseconds timeLimit, const WizardSend& send) {
    send(Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::loading()});
    // The project is named by its file name alone, because xcodebuild runs in the project folder.
    const std::string output =
        runXcodebuild({"-list", "-project", projectFileName(projectFileURL), "-json"}, projectFolder(config), timeLimit);
    const XcodebuildListOutput listing = XcodebuildListOutput::decode(output);
    // The project name is sent before the schemes' loaded status.
    send(Feature::SetProjectName{listing.project.name});
    std::vector<XcodeProjectScheme> schemes;
    for (const auto& name : listing.project.schemes)
        schemes.push_back({name});
    send(Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::loaded(std::move(schemes))});
}

WizardEffect loadXcodeSchemesAndProjectNameEffect(ProjectConfig config, URL projectFileURL,
                                                  std::chrono::milliseconds timeLimit) {
    return WizardEffect::run(
        "loadXcodeSchemesAndProjectName",
        [config, projectFileURL, timeLimit](const WizardSend& send) {
            loadXcodeSchemesAndProjectName(config, projectFileURL, timeLimit, send);
        },
        [](const std::exception& error, const WizardSend& send) {
            send(Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::error(errorDescription(error))});
        });
}

// ---------------------------------------------------------------------------
// Build log

void locateXcodeActivityLog(const URL& projectFileURL, const std::string& buildID, const WizardSend& send) {
    send(Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::finding()});
    // The finder takes the project file as a plain path.
    const std::string projectFilePath = filePath(projectFileURL).value_or(projectFileURL);
    const activitylog::LogOptions options("", "", projectFilePath, derivedDataFolderPath(projectFileURL, buildID),
                                          activitylog::LogOptions::ActivityLog{""}, false);
    const auto entries = activitylog::LogManifest().entries(options);

    const activitylog::LogManifestEntry* chosen = nullptr;
    // Keeps the "Building project" entry with the latest end time; on equal times the earlier
    // entry stays, since the comparison is strict.
    for (const auto& entry : entries) {
        if (!text::startsWith(entry.title, "Building project"))
            continue;
        if (!chosen || entry.timestampEnd > chosen->timestampEnd)
            chosen = &entry;
    }

    const std::string manifestPath = activitylog::LogFinder().logManifestURL(options);
    if (!chosen) {
        // For the log line, entries are dumped compactly, and invalid UTF-8 is replaced instead of
        // throwing.
        nlohmann::ordered_json list = entries;
        wizardLogger().info("No build entry found in Xcode activity log manifest: xcodeprojPath: " + projectFileURL +
                            ", log manifest URL: " + fileurl::fileUrlFromPath(manifestPath) +
                            ", log manifest entries: " +
                            list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        send(Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::notFound(
            "No build entry found in activity log manifest file: " + manifestPath)});
        return;
    }

    // The log must lie in the manifest's own folder.
    const std::string& fileName = chosen->fileName;
    // Rejects names that are empty, dot names or contain a slash, any of which could point outside
    // the manifest's folder.
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos)
        throw LogError::invalidLogManifest(manifestPath);
    // Keeps the trailing slash: "/d/Logs/Build/m.plist" gives "/d/Logs/Build/". A path with no
    // slash gives an empty folder, since npos + 1 is 0.
    std::string folder = manifestPath.substr(0, manifestPath.rfind('/') + 1);
    // Collapses doubled slashes before "Logs"; 6 is the length of "//Logs". Example:
    // "/d//Logs/Build/" becomes "/d/Logs/Build/".
    for (std::size_t doubled; (doubled = folder.find("//Logs")) != std::string::npos;)
        folder.replace(doubled, 6, "/Logs");
    send(Feature::SetFindXcodeActivityLogStatus{
        FindXcodeActivityLogStatus::found(fileurl::fileUrlFromPath(folder + fileName))});
}

WizardEffect findXcodeActivityLogEffect(URL projectFileURL, std::string buildID) {
    return WizardEffect::run(
        "findXcodeActivityLog",
        [projectFileURL, buildID](const WizardSend& send) {
            locateXcodeActivityLog(projectFileURL, buildID, send);
            // Sent after both found and not-found outcomes, because the not-found path returns
            // normally; only a thrown error skips it.
            send(Feature::FindCompiledFiles{});
        },
        [](const std::exception& error, const WizardSend& send) {
            send(Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::notFound(errorDescription(error))});
        });
}

// ---------------------------------------------------------------------------
// Compiled files

void findCompiledFiles(const ProjectConfig& config, const URL& logURL, const std::string& projectName,
                       const WizardSend& send) {
    send(Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loading()});
    const auto logPath = filePath(logURL);
    // The log must be a local file URL to be parsed.
    if (!logPath)
        throw LogError::invalidFile(logURL);
    auto log = activitylog::ActivityParser().parseLog(*logPath, false, false);
    // Freeing a large build's log takes a while: its sections go while its
    // files are sorted, the rest only once the files have gone on.
    std::vector<FileItem> files = projectCompiledFiles(*log, driverTitlePrefix(projectName), config);
    send(Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loaded(std::move(files))});
    // The reset comes after the send, so the file list reaches the store before this thread frees
    // what is left of the log.
    log.reset();
}

WizardEffect findCompiledFilesEffect(ProjectConfig config, URL logURL, std::string projectName) {
    return WizardEffect::run(
        "findCompiledFiles",
        [config, logURL, projectName](const WizardSend& send) { findCompiledFiles(config, logURL, projectName, send); },
        [](const std::exception& error, const WizardSend& send) {
            send(Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::error(errorDescription(error))});
        });
}

// ---------------------------------------------------------------------------
// Writing

std::string compilationDatabasePath(const ProjectConfig& config) {
    std::string path = config.directory;
    // "/p" and "/p/" both give "/p/compile_commands.json".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "compile_commands.json";
}

void writeCompilationDatabaseToDisk(const ProjectConfig& config, const std::vector<FileItem>& files,
                                    const URLSet& selectedFiles, const WizardSend& send) {
    send(Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::writing()});
    // The bytes are built from all files together with the selection, before anything touches the
    // disk.
    const QByteArray text = compilationDatabaseBytes(files, selectedFiles);
    const std::string path = compilationDatabasePath(config);
    // A link in the file's place is replaced, as an atomic write replaces it,
    // never followed: the project may come from anywhere, and its link could
    // point at any file of the user's.
    std::error_code linkError;
    // If the symlink test itself fails it reports false, and the write goes ahead; only a failed
    // remove of an existing link stops it.
    if (std::filesystem::is_symlink(path, linkError) && !std::filesystem::remove(path, linkError))
        throw std::runtime_error("The file " + path + " could not be written: " + linkError.message());
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves any earlier file as it was.
    QSaveFile file(text::toQString(path));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("The file " + path + " could not be written: " + text::fromQString(file.errorString()));
    // A short write and a failed commit are reported alike; an uncommitted QSaveFile discards its
    // temporary file.
    if (file.write(text) != qint64(text.size()) || !file.commit())
        throw std::runtime_error("The file " + path + " could not be written: " + text::fromQString(file.errorString()));
    send(Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::done(fileurl::fileUrlFromPath(path))});
}

WizardEffect writeCompilationDatabaseToDiskEffect(ProjectConfig config, FileItemList files, URLSet selectedFiles) {
    return WizardEffect::run(
        "writeCompilationDatabaseToDisk",
        [config, files = std::move(files), selectedFiles = std::move(selectedFiles)](const WizardSend& send) {
            writeCompilationDatabaseToDisk(config, files.items(), selectedFiles, send);
        },
        [](const std::exception& error, const WizardSend& send) {
            send(Feature::SetWriteCompilationDatabaseStatus{
                WriteCompilationDatabaseStatus::error(errorDescription(error))});
        });
}

}  // namespace lorvane::compiledb
