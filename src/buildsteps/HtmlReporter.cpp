#include "buildsteps/HtmlReporter.h"

#include "buildsteps/HtmlReporterResources.h"
#include "buildsteps/ReportEncoding.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/RemovedOnInterrupt.h"
#include "platform/StandardOutput.h"

#include <QCryptographicHash>

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

namespace lorvane::buildsteps {

namespace fs = std::filesystem;
using activitylog::BrennickError;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kDefaultBase = "build/brennick/reports";
constexpr std::size_t kTopSteps = 20;
constexpr std::size_t kTopTimes = 1000;
// The longest file name made of a NAME is "errors_warnings_" NAME ".js", and
// no file name may pass 255 bytes.
constexpr std::size_t kLongestName = 255 - std::char_traits<char>::length("errors_warnings_.js");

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

// The members of a step that the pages read, but for its notices, which the
// issue files carry: everything else of the JSON report stays out of the
// pages' data.
const std::set<std::string, std::less<>> kPageMembers{
    "type", "identifier", "parentIdentifier", "title", "signature", "schema", "buildStatus",
    "duration", "startTimestamp", "endTimestamp", "compilationEndTimestamp", "architecture",
    "detailStepType", "fetchedFromCache", "errorCount", "warningCount", "documentURL",
    "clangTimeTraceFile", "swiftFunctionTimes", "swiftTypeCheckTimes"};

// A chart element needs no timing records.
const std::set<std::string, std::less<>> kChartMembers{
    "type", "identifier", "parentIdentifier", "title", "duration", "detailStepType", "architecture"};

Json selected(Json&& full, const std::set<std::string, std::less<>>& members) {
    Json object = Json::object();
    for (auto& [key, value] : full.items())
        if (members.contains(key))
            object[key] = std::move(value);
    return object;
}

Json pageStep(const BuildStep& step, const std::set<std::string, std::less<>>& members = kPageMembers) {
    BuildStep bare = step.withoutSubSteps();
    bare.errors.reset();
    bare.warnings.reset();
    bare.notes.reset();
    bare.linkerStatistics.reset();
    Json full;
    bare.encode(full);
    return selected(std::move(full), members);
}

// What an issue list shows of a notice.
Json listedNotice(const Notice& notice) {
    Json full;
    notice.encode(full);
    return selected(std::move(full), {"title", "clangFlag", "documentURL", "startingLineNumber", "startingColumnNumber"});
}

Json listedNotices(const NoticeList& notices) {
    Json array = Json::array();
    for (const auto& notice : notices)
        array.push_back(listedNotice(*notice));
    return array;
}

std::string encodedPageSteps(const std::vector<BuildStep>& steps) {
    Json array = Json::array();
    for (const BuildStep& step : steps)
        array.push_back(pageStep(step));
    return encodeReport(array);
}

Json chartSteps(const std::vector<const BuildStep*>& steps) {
    Json array = Json::array();
    for (const BuildStep* step : steps)
        array.push_back(pageStep(*step, kChartMembers));
    return array;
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

// One issue list: the steps below the target (not the target itself, nor a
// batch, whose files carry its notices) that have notices of the kind, each
// with what the list shows of it.
template <class Count, class List>
Json issueList(const std::vector<BuildStep>& flat, Count count, List list, const char* countKey, const char* listKey) {
    Json array = Json::array();
    for (std::size_t i = 1; i < flat.size(); ++i) {
        const BuildStep& step = flat[i];
        const auto& notices = list(step);
        if (step.detailStepType == DetailStepType::swiftAggregatedCompilation || count(step) < 1 || !notices ||
            notices->empty())
            continue;
        Json entry = Json::object();
        entry["identifier"] = step.identifier.str();
        entry["signature"] = step.signature;
        entry[countKey] = count(step);
        entry[listKey] = listedNotices(*notices);
        array.push_back(std::move(entry));
    }
    return array;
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
    if (fs::is_directory(status))
        throw BrennickError::errorCreatingReport(folder.string() +
                                                 " is a folder that holds other files than an earlier report.");
    throw reportPathTaken(folder.string());
}

// The report's folders are made at or below path: the nearest thing there or
// above (the current folder, for a relative path none of whose folders
// exist) must be a folder that takes new ones.
void requireFolderPlace(const fs::path& path) {
    for (fs::path at = path;; at = at.parent_path()) {
        const std::string place = at.empty() ? "." : at.string();
        if (somethingAt(place)) {
            std::error_code error;
            if (fs::is_directory(place, error))
                return requireRoomIn(path.string(), place, NewEntry::folder);
            if (at == path)
                throw reportPathTaken(path.string());
            throw reportRefused(path.string(), place + " is not a folder");
        }
        if (at.empty() || at == at.parent_path())
            return;
    }
}

// The longest path of a report's file below its folder: a page's data file
// with the longest name, or a library.
std::size_t longestPathBelow() {
    std::size_t longest = std::char_traits<char>::length("/js/") + 255;
    for (const auto& file : HtmlReporterResources::vendorFiles())
        longest = std::max(longest, 1 + file.path.size());
    return longest;
}

struct Writer {
    const BuildStep& build;
    fs::path folder;
    // Writing into a folder that may hold files from before (the user's, an
    // earlier report's): each file and folder that this run creates is
    // guarded while it writes, so that an interrupt removes them and only
    // them, and recorded, so that a failure removes them too. (A staged
    // folder is guarded whole.)
    bool guardWhatItMakes = false;
    std::vector<std::unique_ptr<RemovedOnInterrupt>> made{};
    std::vector<std::pair<std::string, NewEntry>> madePaths{};  // made's paths, in the same order

    // One folder, inside one that exists: a staged folder that an interrupt
    // removed meanwhile is never made again (the writing fails instead).
    void makeFolder(const fs::path& path) {
        if (!guardWhatItMakes) {
            fs::create_directory(path);
            return;
        }
        int code = 0;
        auto guard = RemovedOnInterrupt::made(path.string(), [&] {
            code = ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
            return code == 0;
        });
        if (guard)
            keep(std::move(guard), path.string(), NewEntry::folder);
        else if (code != EEXIST || !fs::is_directory(path))
            throw std::system_error(code, std::generic_category(), path.string());
    }

    // The folder and those of its parents that are missing, outermost first.
    void makeFolders(const fs::path& path) {
        std::vector<fs::path> missing;
        for (fs::path at = path; !at.empty() && !somethingAt(at.string()); at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path())
                break;
        }
        std::for_each(missing.rbegin(), missing.rend(), [&](const fs::path& at) { makeFolder(at); });
    }

    // One file of the report, replacing its namesake atomically. (Not
    // through a file that syncs itself to disk: a report of a few thousand
    // targets would wait on a sync for every one of its files.)
    void writeFile(const std::string& relative, std::string_view bytes) {
        const std::string path = (folder / relative).string();
        NewFile file(path);
        appendInPieces(file, bytes);
        if (!guardWhatItMakes)
            return file.replace();
        if (auto guard = file.replaceGuarded())
            keep(std::move(guard), path, NewEntry::file);
    }

    void keep(std::unique_ptr<RemovedOnInterrupt> guard, std::string path, NewEntry entry) {
        made.push_back(std::move(guard));
        madePaths.emplace_back(std::move(path), entry);
    }

    // After a failure: removes what this run made, newest first, each path
    // before its guard goes (an interrupt meanwhile removes the rest). A
    // folder that something else wrote into meanwhile stays, with that.
    void removeWhatItMade() {
        for (std::size_t i = made.size(); i-- > 0;) {
            const auto& [path, entry] = madePaths[i];
            if (entry == NewEntry::folder)
                ::rmdir(path.c_str());
            else
                ::unlink(path.c_str());
            made[i].reset();
        }
        made.clear();
        madePaths.clear();
    }

    // Every file of the report, in its folder.
    void writeReport() {
        createReportFolder();
        writeOverview();
        writeTargetsAndIssues();
        writeStaticResources();
    }

    void createReportFolder() {
        makeFolder(folder / "css");
        makeFolder(folder / "js");
    }

    void writeOverview() {
        // The main step, with its own notices, and the targets: the overview
        // lists the issues of a target only by their count.
        Json steps = Json::array();
        Json root = pageStep(build);
        if (build.errors && !build.errors->empty())
            root["errors"] = listedNotices(*build.errors);
        if (build.warnings && !build.warnings->empty())
            root["warnings"] = listedNotices(*build.warnings);
        steps.push_back(std::move(root));
        for (const BuildStep& target : build.subSteps)
            steps.push_back(pageStep(target));
        const std::string json = encodeReport(steps);
        writeFile("js/targets.js", filled(HtmlReporterResources::buildJS(), {{"{{build}}", json}}));
        writeFile("js/app.js",
                  filled(HtmlReporterResources::appJS(), {{"{{target_name}}", R"("main")"},
                                                          {"{{file_name}}", "index.html"},
                                                          {"{{steps_name}}", "step.html"}}));
        writeFile("index.html",
                  filled(HtmlReporterResources::indexHTML(),
                         {{"{{data_file}}", "targets.js"},
                          {"{{issues_script}}", ""},
                          {"{{overview_scripts}}", "<script src=\"js/top_files.js\"></script>\n"
                                                   "  <script src=\"js/file_counts.js\"></script>"},
                          {"{{app_file}}", "app.js"}}));
        writeTopFilesScript(TopFiles(build));
    }

    void writeTopFilesScript(const TopFiles& top) {
        const std::string functions = encodeReport(arrayOf(top.functions));
        const std::string typeChecks = encodeReport(arrayOf(top.typeChecks));
        const std::string swiftFiles = encodeReport(chartSteps(top.swiftFiles));
        const std::string cFiles = encodeReport(chartSteps(top.cFiles));
        writeFile("js/top_files.js",
                  "const cSlowestFiles = " + cFiles + ";\n\nconst swiftSlowestFiles = " + swiftFiles +
                      ";\n\nconst topSwiftFunctions = " + functions + ";\n\nconst topSwifTypeChecks = " + typeChecks +
                      ";");
        // What the overview's C and Swift cards count: its own data holds no
        // compilation steps.
        writeFile("js/file_counts.js",
                  "const cFilesCount = " + std::to_string(top.cCount) + ";\n\nconst swiftFilesCount = " +
                      std::to_string(top.swiftCount) + ";");
    }

    void writeTargetPages(const BuildStep& target) {
        const std::string name = HtmlReporter::safeName(target.identifier.str());
        const std::vector<BuildStep> flat = target.flatten();
        // The Swift file count of the page, counted as the overview counts it.
        writeFile("js/" + name + ".js",
                  "const buildData = " + encodedPageSteps(flat) + ";\n\nconst targetSwiftFilesCount = " +
                      std::to_string(compiledSwiftFileCount(target)) + ";");
        // The notices of the target's steps, for its page and its step page.
        const std::string issues = "errors_warnings_" + name + ".js";
        const std::string errors = encodeReport(issueList(
            flat, [](const BuildStep& s) { return s.errorCount; },
            [](const BuildStep& s) -> const auto& { return s.errors; }, "errorCount", "errors"));
        const std::string warnings = encodeReport(issueList(
            flat, [](const BuildStep& s) { return s.warningCount; },
            [](const BuildStep& s) -> const auto& { return s.warnings; }, "warningCount", "warnings"));
        writeFile("js/" + issues,
                  "const stepsWithErrors = " + errors + ";\nconst stepsWithWarnings = " + warnings + ";");
        const std::string issuesScript = "<script src=\"js/" + issues + "\"></script>";
        // The identifier as a script string literal, whatever it holds.
        const std::string targetName = encodeReport(Json(target.identifier.str()));
        writeFile("js/" + name + "_app.js",
                  filled(HtmlReporterResources::appJS(), {{"{{target_name}}", targetName},
                                                          {"{{file_name}}", name + ".html"},
                                                          {"{{steps_name}}", "step_" + name + ".html"}}));
        writeFile(name + ".html",
                  filled(HtmlReporterResources::indexHTML(), {{"{{data_file}}", name + ".js"},
                                                              {"{{issues_script}}", issuesScript},
                                                              {"{{overview_scripts}}", ""},
                                                              {"{{app_file}}", name + "_app.js"}}));
        writeFile("step_" + name + ".html",
                  filled(HtmlReporterResources::stepHTML(),
                         {{"{{data_file}}", name + ".js"}, {"{{issues_script}}", issuesScript}}));
    }

    void writeTargetsAndIssues() {
        for (const BuildStep& target : build.subSteps)
            writeTargetPages(target);
    }

    void writeStaticResources() {
        writeFile("css/styles.css", HtmlReporterResources::css());
        writeFile("js/step.js", HtmlReporterResources::stepJS());
        // No target's data: the page shows nothing.
        writeFile("step.html", filled(HtmlReporterResources::stepHTML(), {{"{{issues_script}}", ""}}));
        makeFolder(folder / "css/vendor");
        makeFolder(folder / "js/vendor");
        for (const auto& file : HtmlReporterResources::vendorFiles())
            writeFile(file.path, file.bytes);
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
    if (name.size() <= kLongestName)
        return name;
    // Too long for the file system once a page's prefix and suffix are on:
    // a prefix and a hash of the whole identifier.
    std::size_t cut = kLongestName - 17;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return name.substr(0, cut) + "-" + hash.toStdString();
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
    return base(output) + "/" + folderStamp(build.startTimestamp, m_stamp);
}

std::string HtmlReporter::base(const ReporterOutput& output) {
    const auto* file = dynamic_cast<const FileOutput*>(&output);
    return file ? file->path() : std::string(kDefaultBase);
}

void HtmlReporter::checkPlace(const ReporterOutput& output, const std::string& rootOutput) const {
    if (!rootOutput.empty()) {
        const fs::path folder = paths::absolutePath(rootOutput);
        requireFittingPath(folder.string(), folder.string().size() + longestPathBelow());
        requireNewOrOurs(folder);
        return requireFolderPlace(folder);
    }
    // The stamped folder, or the hidden one that it is staged in, whichever
    // name is longer.
    const std::string base = HtmlReporter::base(output);
    const std::size_t stamped = std::max(std::char_traits<char>::length("YYYYMMddHHmmss"), temporaryPathIn("").size());
    requireFittingPath(base, base.size() + stamped + longestPathBelow());
    requireFolderPlace(base);
}

void HtmlReporter::report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const {
    const BuildStep& build = requireBuildStep(value);
    const std::string folder = reportFolder(build, output, rootOutput);
    if (!rootOutput.empty() || somethingAt(folder)) {
        // A folder named by the user, or an earlier report of the same
        // second: its files are replaced one by one, nothing is deleted.
        requireNewOrOurs(folder);
        Writer writer{build, folder, true};
        try {
            writer.makeFolders(folder);
            writer.writeReport();
        } catch (...) {
            writer.removeWhatItMade();
            throw;
        }
        // The report is whole: an interrupt now removes all of what the run
        // made or nothing of it, never a part.
        RemovedOnInterrupt::finishWith(writer.made, [] { return true; });
    } else {
        // A folder of our own: written whole under a hidden name beside it,
        // then moved into place, so that a failed report leaves nothing. The
        // folders above it that the run makes go with it, until it is in place.
        Writer parents{build, fs::path(folder).parent_path(), true};
        std::string staged;
        std::vector<std::unique_ptr<RemovedOnInterrupt>> guards(1);  // the staged folder's, then the parents'
        try {
            parents.makeFolders(parents.folder);
            for (int attempt = 0; !guards[0]; ++attempt) {
                const std::string name = temporaryPathIn(parents.folder.string());
                int code = 0;
                guards[0] = RemovedOnInterrupt::made(name, [&] {
                    code = ::mkdir(name.c_str(), 0777) == 0 ? 0 : errno;
                    return code == 0;
                });
                if (guards[0])
                    staged = name;
                else if (code != EEXIST || attempt == 100)
                    throw std::system_error(code, std::generic_category(), folder);
            }
            Writer{build, staged, false}.writeReport();
            for (auto& guard : parents.made)
                guards.push_back(std::move(guard));
            int code = 0;
            RemovedOnInterrupt::finishWith(guards, [&] {
                code = ::rename(staged.c_str(), folder.c_str()) == 0 ? 0 : errno;
                return code == 0;
            });
            // Back beside their paths, for a failed move to remove them.
            for (std::size_t i = 1; i < guards.size(); ++i)
                parents.made[i - 1] = std::move(guards[i]);
            if (code == EEXIST || code == ENOTEMPTY)
                throw reportPathTaken(folder);
            if (code != 0)
                throw std::system_error(code, std::generic_category(), folder);
        } catch (...) {
            std::error_code ignored;
            if (!staged.empty())
                fs::remove_all(staged, ignored);
            guards[0].reset();
            parents.removeWhatItMade();
            throw;
        }
    }
    standardOutput() << "Report written to " << folder << "/index.html\n" << std::flush;
}

}  // namespace lorvane::buildsteps
