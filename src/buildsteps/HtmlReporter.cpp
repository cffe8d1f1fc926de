#include "buildsteps/HtmlReporter.h"

#include "buildsteps/HtmlReporterResources.h"
#include "buildsteps/ReportEncoding.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/StandardOutput.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace lorvane::buildsteps {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kDefaultBase = "build/brennick/reports";
constexpr std::size_t kTopSteps = 20;
constexpr std::size_t kTopTimes = 1000;

// The placeholders of one template filled in a single pass: a value is never
// searched for placeholders itself, so an identifier that reads like one
// stays as it is.
std::string filled(const std::string& text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("{{", at);
        if (open == std::string::npos) {
            result.append(text, at);
            break;
        }
        result.append(text, at, open - at);
        at = open;
        const auto match = std::find_if(values.begin(), values.end(), [&](const auto& value) {
            return std::string_view(text).substr(open).starts_with(value.first);
        });
        if (match != values.end()) {
            result += match->second;
            at += match->first.size();
        } else {
            result += '{';
            ++at;
        }
    }
    return result;
}

// One file of the report, replacing its namesake atomically. (Not through a
// file that syncs itself to disk: a report of a few thousand targets would
// wait on a sync for every one of its files.)
void writeFile(const fs::path& folder, const std::string& relative, std::string_view bytes) {
    NewFile file((folder / relative).string());
    file.append(bytes);
    file.replace();
}

template <class Item>
Json arrayOf(const std::vector<const Item*>& items) {
    Json array = Json::array();
    for (const Item* item : items) {
        Json object;
        item->encode(object);
        array.push_back(std::move(object));
    }
    return array;
}

std::string encodedSteps(const std::vector<BuildStep>& steps) {
    Json array = Json::array();
    for (const BuildStep& step : steps) {
        Json object;
        step.encode(object);
        array.push_back(std::move(object));
    }
    return encodeReport(array);
}

// Steps sorted by a key, descending, equal keys in their order, then cut.
template <class Item, class Key>
void sortAndCut(std::vector<const Item*>& items, std::size_t keep, Key key) {
    std::stable_sort(items.begin(), items.end(), [&](const Item* a, const Item* b) { return key(*a) > key(*b); });
    if (items.size() > keep)
        items.resize(keep);
}

// The top lists of the overview. Swift files of an aggregate are listed as
// copies that name the target as their parent.
struct TopFiles {
    std::vector<const BuildStep*> swiftFiles;
    std::vector<const BuildStep*> cFiles;
    std::vector<const SwiftFunctionTime*> functions;
    std::vector<const SwiftTypeCheck*> typeChecks;
    std::vector<std::unique_ptr<BuildStep>> reparented;  // owns the copies
    std::size_t swiftCount = 0;
    std::size_t cCount = 0;

    void addSwiftFile(const BuildStep& step) {
        swiftFiles.push_back(&step);
        if (step.swiftFunctionTimes)
            for (const SwiftFunctionTime& time : *step.swiftFunctionTimes)
                functions.push_back(&time);
        if (step.swiftTypeCheckTimes)
            for (const SwiftTypeCheck& time : *step.swiftTypeCheckTimes)
                typeChecks.push_back(&time);
    }

    explicit TopFiles(const BuildStep& build) {
        for (const BuildStep& target : build.subSteps) {
            forEachCompiledSwiftFile(target, [&](const BuildStep& file, const BuildStep* aggregate) {
                if (!aggregate)
                    return addSwiftFile(file);
                auto copy = std::make_unique<BuildStep>(file);
                copy->parentIdentifier = aggregate->parentIdentifier;
                addSwiftFile(*reparented.emplace_back(std::move(copy)));
            });
            for (const BuildStep& step : target.subSteps)
                if (!step.fetchedFromCache && step.detailStepType == DetailStepType::cCompilation)
                    cFiles.push_back(&step);
        }
        swiftCount = swiftFiles.size();
        cCount = cFiles.size();
        sortAndCut(swiftFiles, kTopSteps, [](const BuildStep& s) { return s.compilationDuration; });
        sortAndCut(cFiles, kTopSteps, [](const BuildStep& s) { return s.compilationDuration; });
        sortAndCut(functions, kTopTimes, [](const SwiftFunctionTime& t) { return t.durationMS; });
        sortAndCut(typeChecks, kTopTimes, [](const SwiftTypeCheck& t) { return t.durationMS; });
    }
};

// A detail step with errors (or warnings) of its own, unless it is a batch,
// then those of its direct sub-steps.
template <class Count>
void collectSteps(const BuildStep& target, std::vector<const BuildStep*>& into, Count count) {
    for (const BuildStep& step : target.subSteps) {
        if (step.detailStepType != DetailStepType::swiftAggregatedCompilation && count(step) >= 1)
            into.push_back(&step);
        for (const BuildStep& sub : step.subSteps)
            if (count(sub) >= 1)
                into.push_back(&sub);
    }
}

bool holdsOurReport(const fs::path& folder) {
    std::ifstream index(folder / "index.html", std::ios::binary);
    std::string head(4096, '\0');
    index.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(index.gcount()));
    return head.find(HtmlReporterResources::generatorMarker) != std::string::npos;
}

// Refuses a folder that holds something else than an earlier report of ours:
// "--root-output ." in a web project would replace its index.html.
void requireNewOrOurs(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status) && !fs::is_symlink(fs::symlink_status(folder, error)))
        return;
    if (fs::is_directory(status) && (fs::is_empty(folder, error) || holdsOurReport(folder)))
        return;
    throw reportPathTaken(folder.string());
}

struct Writer {
    const BuildStep& build;
    fs::path folder;

    void createReportFolder() const {
        fs::create_directories(folder / "css");
        fs::create_directories(folder / "js");
    }

    void writeOverview() const {
        std::vector<BuildStep> targets;
        targets.reserve(build.subSteps.size());
        for (const BuildStep& target : build.subSteps)
            targets.push_back(target.withoutSubSteps());
        const std::string json = encodedSteps(build.withoutSubSteps().withSubSteps(std::move(targets)).flatten());
        writeFile(folder, "js/targets.js", filled(HtmlReporterResources::buildJS(), {{"{{build}}", json}}));
        writeFile(folder, "js/app.js",
                  filled(HtmlReporterResources::appJS(), {{"{{target_name}}", R"("main")"},
                                                          {"{{file_name}}", "index.html"},
                                                          {"{{steps_name}}", "step.html"}}));
        writeFile(folder, "index.html",
                  filled(HtmlReporterResources::indexHTML(), {{"{{data_file}}", "targets.js"}, {"{{app_file}}", "app.js"}}));
        writeTopFilesScript(TopFiles(build));
    }

    void writeTopFilesScript(const TopFiles& top) const {
        const std::string functions = encodeReport(arrayOf(top.functions));
        const std::string typeChecks = encodeReport(arrayOf(top.typeChecks));
        const std::string swiftFiles = encodeReport(arrayOf(top.swiftFiles));
        const std::string cFiles = encodeReport(arrayOf(top.cFiles));
        writeFile(folder, "js/top_files.js",
                  "const cSlowestFiles = " + cFiles + ";\n\nconst swiftSlowestFiles = " + swiftFiles +
                      ";\n\nconst topSwiftFunctions = " + functions + ";\n\nconst topSwifTypeChecks = " + typeChecks +
                      ";");
        // What the overview's C and Swift cards count: its own data holds no
        // compilation steps.
        writeFile(folder, "js/file_counts.js",
                  "const cFilesCount = " + std::to_string(top.cCount) + ";\n\nconst swiftFilesCount = " +
                      std::to_string(top.swiftCount) + ";");
    }

    void writeTargetPages(const BuildStep& target) const {
        const std::string name = HtmlReporter::safeName(target.identifier);
        // The Swift file count of the page, counted as the overview counts it.
        writeFile(folder, "js/" + name + ".js",
                  "const buildData = " + encodedSteps(target.flatten()) + ";\n\nconst targetSwiftFilesCount = " +
                      std::to_string(compiledSwiftFileCount(target)) + ";");
        // The identifier as a script string literal, whatever it holds.
        const std::string targetName = encodeReport(Json(target.identifier));
        writeFile(folder, "js/" + name + "_app.js",
                  filled(HtmlReporterResources::appJS(), {{"{{target_name}}", targetName},
                                                          {"{{file_name}}", name + ".html"},
                                                          {"{{steps_name}}", "step_" + name + ".html"}}));
        writeFile(folder, name + ".html",
                  filled(HtmlReporterResources::indexHTML(),
                         {{"{{data_file}}", name + ".js"}, {"{{app_file}}", name + "_app.js"}}));
        writeFile(folder, "step_" + name + ".html",
                  filled(HtmlReporterResources::stepHTML(), {{"{{data_file}}", name + ".js"}}));
    }

    void writeTargetsAndIssues() const {
        std::vector<const BuildStep*> withErrors;
        std::vector<const BuildStep*> withWarnings;
        const BuildStep main = build.withoutSubSteps();
        if (build.errors && !build.errors->empty())
            withErrors.push_back(&main);
        if (build.warnings && !build.warnings->empty())
            withWarnings.push_back(&main);
        for (const BuildStep& target : build.subSteps) {
            collectSteps(target, withErrors, [](const BuildStep& s) { return s.errorCount; });
            collectSteps(target, withWarnings, [](const BuildStep& s) { return s.warningCount; });
            writeTargetPages(target);
        }
        const std::string errors = encodeReport(arrayOf(withErrors));
        const std::string warnings = encodeReport(arrayOf(withWarnings));
        writeFile(folder, "js/errors_warnings.js",
                  "const stepsWithErrors = " + errors + ";\nconst stepsWithWarnings = " + warnings + ";");
    }

    void writeStaticResources() const {
        writeFile(folder, "css/styles.css", HtmlReporterResources::css());
        writeFile(folder, "js/step.js", HtmlReporterResources::stepJS());
        writeFile(folder, "step.html", HtmlReporterResources::stepHTML());
        fs::create_directories(folder / "css/vendor");
        fs::create_directories(folder / "js/vendor");
        for (const auto& file : HtmlReporterResources::vendorFiles())
            writeFile(folder, file.path, file.bytes);
    }
};

}  // namespace

std::string HtmlReporter::safeName(std::string_view identifier) {
    // The text that the pages read: invalid UTF-8 repaired exactly as the JSON encoder does.
    const std::string text = Json::parse(encodeReport(Json(std::string(identifier)))).get<std::string>();
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                              (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
            name += kept ? char(byte) : '_';
            ++i;
        } else {
            // One code point: a lead byte and its continuation bytes.
            name += '_';
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                ++i;
        }
    }
    if (name.empty() || name == ".")
        return "_";
    if (name == "..")
        return "__";
    return name;
}

std::string HtmlReporter::folderStamp(double startTimestamp, const StampSettings& settings) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = settings.locale.empty() ? icu::Locale::getDefault() : icu::Locale(settings.locale.c_str());
    // The locale's own week rules, but never its calendar or digits in a folder name.
    locale.setKeywordValue("calendar", "gregorian", status);
    locale.setKeywordValue("numbers", "latn", status);
    icu::SimpleDateFormat format(icu::UnicodeString("YYYYMMddHHmmss"), locale, status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Can't format the report's folder name: ") + u_errorName(status));
    format.adoptTimeZone(settings.timeZone.empty()
                             ? icu::TimeZone::createDefault()
                             : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(settings.timeZone)));
    icu::UnicodeString formatted;
    format.format(UDate(startTimestamp * 1000.0), formatted);
    std::string stamp;
    formatted.toUTF8String(stamp);
    return stamp;
}

std::string HtmlReporter::reportFolder(const BuildStep& build, const ReporterOutput& output,
                                       const std::string& rootOutput) const {
    if (!rootOutput.empty())
        return paths::absolutePath(rootOutput);
    const auto* file = dynamic_cast<const FileOutput*>(&output);
    return (file ? file->path() : std::string(kDefaultBase)) + "/" + folderStamp(build.startTimestamp, m_stamp);
}

void HtmlReporter::report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const {
    const BuildStep& build = requireBuildStep(value);
    const std::string folder = reportFolder(build, output, rootOutput);
    requireNewOrOurs(folder);
    const Writer writer{build, folder};
    writer.createReportFolder();
    writer.writeOverview();
    writer.writeTargetsAndIssues();
    writer.writeStaticResources();
    standardOutput() << "Report written to " << folder << "/index.html\n" << std::flush;
}

}  // namespace lorvane::buildsteps
