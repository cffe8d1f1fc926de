#pragma once

#include "compiledb/CreateSwiftCompilationDatabaseFeature.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorvane::compiledb {

// The five effects of the wizard. Each body runs off the main thread with
// copies of what it needs, first sends its running status, and reports only
// by sending actions; a body that throws ends, and the effect's error handler
// sends the step's failure status with the error's description.
using WizardSend = CreateSwiftCompilationDatabaseFeature::Send;
using WizardEffect = CreateSwiftCompilationDatabaseFeature::Effect;

// The scheme listing could not run, or did not finish in time.
class SchemeListingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text that a failure status shows for error.
std::string errorDescription(const std::exception& error);

// Finds the first ".xcodeproj" entry of the project folder (hidden entries
// left out, listing order), reports it or why there is none, then sends
// loadXcodeSchemesAndProjectName.
void findXcodeprojFile(const ProjectConfig& config, const WizardSend& send);
WizardEffect findXcodeprojFileEffect(ProjectConfig config);

// Runs xcodebuild with the arguments -list -project <name> -json in the
// project folder (no shell), waits up to timeLimit (then stops it and
// throws), and decodes its standard output: sends setProjectName, then the
// schemes.
void loadXcodeSchemesAndProjectName(const ProjectConfig& config, const URL& projectFileURL,
                                    std::chrono::milliseconds timeLimit, const WizardSend& send);
WizardEffect loadXcodeSchemesAndProjectNameEffect(ProjectConfig config, URL projectFileURL,
                                                  std::chrono::milliseconds timeLimit);

// The standard output of xcodebuild run with arguments in workingDirectory,
// within timeLimit. Throws SchemeListingError when xcodebuild cannot be found
// or started, runs too long or prints more than kMaxListingOutput bytes.
std::string runXcodebuild(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                          std::chrono::milliseconds timeLimit);
inline constexpr std::size_t kMaxListingOutput = 16u * 1024 * 1024;

// Finds the build's activity log through the log manifest of the build's
// derived-data folder: sends finding, then found(log) or notFound(message).
// Throws the log reader's errors, and LogError::invalidLogManifest when the
// chosen entry's file name is not a bare file name.
void locateXcodeActivityLog(const URL& projectFileURL, const std::string& buildID, const WizardSend& send);
// locateXcodeActivityLog, then findCompiledFiles.
WizardEffect findXcodeActivityLogEffect(URL projectFileURL, std::string buildID);

// Parses the log, collects the compiled files of the project's driver, keeps
// the project's source files, sorts them by path and sends them.
void findCompiledFiles(const ProjectConfig& config, const URL& logURL, const std::string& projectName,
                       const WizardSend& send);
WizardEffect findCompiledFilesEffect(ProjectConfig config, URL logURL, std::string projectName);

// Writes the selected files as "compile_commands.json" in the project folder,
// atomically, and sends done with the file's URL.
void writeCompilationDatabaseToDisk(const ProjectConfig& config, const std::vector<FileItem>& files,
                                    const URLSet& selectedFiles, const WizardSend& send);
// The files are shared with the caller, not copied.
WizardEffect writeCompilationDatabaseToDiskEffect(ProjectConfig config, FileItemList files, URLSet selectedFiles);

// "<project folder>/compile_commands.json", one "/" between the two.
std::string compilationDatabasePath(const ProjectConfig& config);

}  // namespace lorvane::compiledb
