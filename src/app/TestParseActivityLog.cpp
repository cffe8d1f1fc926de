/*
 * Runs the compiled-file collection against a saved build log and prints the result for a
 * developer check. testParseActivityLog parses the log, builds a Swift configuration for the
 * folder, collects the files compiled under the driver section whose title driverTitlePrefix
 * gives, turns each into a path, and prints the paths through dumpedTexts.
 */
#include "app/TestParseActivityLog.h"

#include "activitylog/ActivityParser.h"
#include "activitylog/IDEActivityLog.h"
#include "activitylog/QuotedText.h"
#include "compiledb/CompiledFiles.h"
#include "lsp/SourceKitLSPServer.h"
#include "platform/Text.h"
#include "project/ProjectConfig.h"

#include <exception>

namespace lorvane {

// The count is singular only for one. An empty list gives "- 0 elements"; two texts give "▿ 2
// elements" and then two "  - " lines in quotedText's form.
std::string dumpedTexts(const std::vector<std::string>& texts) {
    const std::string count =
        std::to_string(texts.size()) + (texts.size() == 1 ? " element" : " elements");
    if (texts.empty())
        return "- " + count + "\n";
    std::string result = "▿ " + count + "\n";
    for (const std::string& text : texts)
        result += "  - " + activitylog::quotedText(text) + "\n";
    return result;
}

std::vector<std::string> testParseActivityLog(const std::string& logPath, const std::string& projectFolder,
                                              std::ostream& out, std::ostream& err) {
    std::shared_ptr<activitylog::IDEActivityLog> log;
    // Any std::exception from parsing ends the run with one line on err and nothing printed to
    // out.
    try {
        activitylog::ActivityParser parser;
        log = parser.parseLog(logPath, false, false);
    } catch (const std::exception& error) {
        err << "Test parse: the activity log " << text::sanitizeUtf8(logPath)
            << " could not be parsed: " << text::sanitizeUtf8(error.what()) << "\n";
        return {};
    }
    // The folder gets a trailing slash: "/p" becomes "/p/", and "/p/" stays as it is.
    const std::string folder = projectFolder.ends_with('/') ? projectFolder : projectFolder + "/";

    ProjectConfig config;
    config.directory = folder;
    config.language = ProjectConfig::CodeLanguage::swift;
    config.languageServerConfig.serverType = ProjectConfig::LanguageServer::sourceKitLSP;
    config.languageServerConfig.executablePath = SourceKitLSPServer::findExecutablePath();

    const compiledb::Sections noSections;
    // A log without a main section gives no sections, so an empty list is printed.
    const compiledb::Sections& sections =
        log && log->mainSection() ? log->mainSection()->subSections() : noSections;
    const std::vector<compiledb::FileItem> sorted = compiledb::projectCompiledFiles(
        sections, compiledb::driverTitlePrefix("Lorvane"), config, [&](std::string_view location) {
            err << "Test parse: skipped a file location that is not a file URL: " << text::sanitizeUtf8(location)
                << "\n";
        });
    std::vector<std::string> paths;
    paths.reserve(sorted.size());
    for (const compiledb::FileItem& item : sorted)
        paths.push_back(compiledb::filePath(item.url).value_or(item.url));
    out << dumpedTexts(paths);
    out.flush();
    return paths;
}

}  // namespace lorvane
