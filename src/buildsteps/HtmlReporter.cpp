#include "buildsteps/HtmlReporter.h"

#include "buildsteps/HtmlReporterResources.h"
#include "buildsteps/ReportEncoding.h"
#include "platform/MemoryLimit.h"
#include "platform/NewFile.h"
#include "platform/OpenFolder.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/RemovedOnInterrupt.h"
#include "platform/StagedFiles.h"
#include "platform/StandardOutput.h"

#include <QCryptographicHash>

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace lorvane::buildsteps {

namespace fs = std::filesystem;
using activitylog::BrennickError;
using Json = nlohmann::ordered_json;

namespace {

// The base of a report whose output names none, below the current folder:
// the build folder, and in it folders of the run's own names.
constexpr const char* kDefaultBase = "build/brennick/reports";
constexpr const char* kBuildFolder = "build";
constexpr const char* kOwnFolders[] = {"brennick", "reports"};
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
    memory::freeUnrefused(full);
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
    return encodeReport(std::move(array));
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

// The most of an index.html that is read to see whether we wrote it: ours
// take a few KB.
constexpr std::uint64_t maximumIndexSize = std::uint64_t(1) << 20;

// The first entry of the earlier report in folder that is a symbolic link:
// one of its pages, its css or js folder, or anything below those.
std::optional<std::string> linkInReport(const OpenFolder& folder, bool top = true) {
    std::vector<std::string> names = namesInFolder(folder.fd(), folder.path());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (top && name != "css" && name != "js" && !name.ends_with(".html"))
            continue;
        const auto info = entryIn(folder, name);
        if (info && S_ISLNK(info->st_mode))
            return folder.pathOf(name);
        if (info && S_ISDIR(info->st_mode))
            if (auto link = linkInReport(OpenFolder(folder, name), false))
                return link;
    }
    return std::nullopt;
}

BrennickError earlierReportLink(const std::string& folder, const std::string& link) {
    return BrennickError::errorCreatingReport(folder + " holds an earlier report with a symbolic link at " + link +
                                              ".");
}

// Whether the folder name in parent holds files that held names for runs'
// moves (a gone run's, on a file system without locks) and nothing else but
// folders that hold only such files (false for one that can't be looked at).
bool holdsOnlyHeldNames(const OpenFolder& parent, const std::string& name) {
    const auto info = entryIn(parent, name);
    if (!info || !S_ISDIR(info->st_mode))
        return false;
    try {
        const OpenFolder folder(parent, name);
        const std::vector<std::string> names = namesInFolder(folder.fd(), folder.path());
        return !names.empty() && std::all_of(names.begin(), names.end(), [&](const std::string& inside) {
            return isHeldName(inside) || holdsOnlyHeldNames(folder, inside);
        });
    } catch (const std::system_error&) {
        return false;
    }
}

// Refuses an open folder that holds something else than an earlier report
// of ours ("--root-output ." in a web project would replace its
// index.html), or an earlier report with a symbolic link among its entries
// (writing into it, or removing through it, would reach what the link
// points to), or that another run is writing a report into. What a run that
// is gone began there is settled first.
void requireEmptyOrOurs(const OpenFolder& folder) {
    sayingPlacementRefusals([&] { settleOtherRunsIn(folder, folder.path()); });
    std::vector<std::string> names = namesInFolder(folder.fd(), folder.path());
    // (A staging folder whose run is gone goes once the run stages. A file
    // that holds a name and stays, in the folder or in a folder of a report
    // made for it, is a run's to refuse, naming it, once it needs that name.)
    std::erase_if(names, [&](const std::string& name) {
        return isStagingName(name) || isHeldName(name) || holdsOnlyHeldNames(folder, name);
    });
    if (names.empty())
        return;
    const BoundedRead index = readRegularFileInFolderUpTo(folder.fd(), "index.html", maximumIndexSize);
    if (index.symbolicLink)
        throw earlierReportLink(folder.path(), folder.pathOf("index.html"));
    if (!index.bytes || index.bytes->find(HtmlReporterResources::generatorMarker) == std::string::npos)
        throw BrennickError::errorCreatingReport(folder.path() +
                                                 " is a folder that holds other files than an earlier report.");
    if (const auto link = linkInReport(folder))
        throw earlierReportLink(folder.path(), *link);
}

// Refuses a path where something other than a folder is (the path itself
// is the user's: a link there is followed).
void requireNothingOrAFolder(const std::string& folder) {
    std::error_code error;
    if (somethingAt(folder) && !fs::is_directory(folder, error))
        throw reportPathTaken(folder);
}

// requireEmptyOrOurs for the folder at path, when anything is there.
void requireNewOrOurs(const std::string& folder) {
    requireNothingOrAFolder(folder);
    if (somethingAt(folder))
        requireEmptyOrOurs(OpenFolder(folder));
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

// Refuses a symbolic link where a folder of the default base's own goes
// (build/brennick, build/brennick/reports): the run names them, not the
// user, so none is followed. (The build folder is the user's: a link there
// is followed.)
void requireNoLinkInDefaultBase() {
    std::string path = kBuildFolder;
    for (const char* name : kOwnFolders) {
        path = path + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            throw reportPathTaken(path);
    }
}

// The default base opened, with the folders of it that are missing made and
// guarded in made, outermost first: the build folder as a folder the user
// named, and the folders of the run's own in it never through a link (one
// there, or anything else than a folder, is refused as taken).
OpenFolder openDefaultBase(Guards& made) {
    OpenFolder folder = openMaking(kBuildFolder, made);
    for (const char* name : kOwnFolders) {
        if (auto guard = makeFolderIn(folder, name, Removal::emptyFolder))
            made.push_back(std::move(guard));
        else if (const auto info = entryIn(folder, name); info && !S_ISDIR(info->st_mode))
            throw reportPathTaken(folder.pathOf(name));
        folder = OpenFolder(folder, name);
    }
    return folder;
}

// The stamped folder name in base, shown as folder, opened never through a
// link: one that can't be opened can't take the report.
OpenFolder openStampedFolder(const OpenFolder& base, const std::string& name, const std::string& folder) {
    try {
        return OpenFolder(base, name, folder);
    } catch (const std::system_error& error) {
        throw roomRefused(folder, folder, error.code().value());
    }
}

// Refuses a stamped folder (folder, a name of the run's own in its base)
// that is there and can't take the report: anything but a folder, a
// symbolic link included, as taken; a folder as the folder named with
// --root-output is (requireEmptyOrOurs), or where the run can't make its
// staging folder. Nothing there: the base's own check holds.
void requireStampedFolderPlace(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode))
        throw reportPathTaken(folder);
    const fs::path path(folder);
    requireEmptyOrOurs(openStampedFolder(OpenFolder(path.parent_path().string()), path.filename().string(), folder));
    requireRoomIn(folder, folder, NewEntry::folder);
}

// The longest path of a report's file below its folder: a page's data file
// with the longest name, or a library.
std::size_t longestPathBelow() {
    std::size_t longest = std::char_traits<char>::length("/js/") + 255;
    for (const auto& file : HtmlReporterResources::vendorFiles())
        longest = std::max(longest, 1 + file.path.size());
    return longest;
}

// The pages, scripts and libraries of the report.
struct Writer {
    const BuildStep& build;
    StagedFiles& files;

    // One file, replacing its namesake (targets that share a name: the later
    // one's files win).
    void writeFile(const std::string& relative, std::string_view bytes) {
        const fs::path path(relative);
        NewFile file(files.folder(path.parent_path().string()), path.filename().string());
        appendInPieces(file, bytes);
        file.replace();
        files.add(relative);
    }

    // Every file of the report, in its folder.
    void writeReport() {
        createReportFolder();
        writeOverview();
        writeTargetsAndIssues();
        writeStaticResources();
    }

    void createReportFolder() {
        files.folder("css");
        files.folder("js");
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
        const std::string json = encodeReport(std::move(steps));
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
    // The files are written in a hidden folder inside the report's folder, or
    // beside a new stamped one.
    const std::size_t staged = temporaryPathIn("").size();
    if (!rootOutput.empty()) {
        const std::string folder = paths::absolutePath(rootOutput);
        requireFittingPath(folder, folder.size() + staged + longestPathBelow());
        requireNewOrOurs(folder);
        return requireFolderPlace(folder);
    }
    // The longest: inside a stamped folder of the same second that holds an
    // earlier report.
    const std::string base = HtmlReporter::base(output);
    const std::size_t stamped = std::char_traits<char>::length("/YYYYMMddHHmmss") + staged;
    requireFittingPath(base, base.size() + stamped + longestPathBelow());
    if (!dynamic_cast<const FileOutput*>(&output))
        requireNoLinkInDefaultBase();
    requireFolderPlace(base);
}

void HtmlReporter::checkPlaceOfBuild(const std::function<std::optional<double>()>& buildStart,
                                     const ReporterOutput& output, const std::string& rootOutput) const {
    if (!rootOutput.empty())
        return;
    if (const std::optional<double> start = buildStart())
        requireStampedFolderPlace(base(output) + "/" + folderStamp(*start, m_stamp));
}

void HtmlReporter::report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const {
    const BuildStep& build = requireBuildStep(value);
    const std::string folder = reportFolder(build, output, rootOutput);
    // What the run made, oldest first: missing parents and the folders of the
    // report that an earlier one lacks; and the staged files.
    Guards made;
    std::optional<StagedFiles> files;
    const auto linkAt = [&](const std::string& link) { return earlierReportLink(folder, link); };
    // The staging folder made in place (the report's folder, or the base
    // for a new stamped one): a failure there is the report's place refused.
    const auto stage = [&](const OpenFolder& in, const std::string& inPath, StagedFiles::Place place,
                           const std::string& name = {}) {
        try {
            files.emplace(in, place, folder, name);
        } catch (const std::system_error& error) {
            throw roomRefused(folder, inPath, error.code().value());
        }
    };
    sayingPlacementRefusals(
        [&] {
            try {
                if (!rootOutput.empty()) {
                    // A folder named by the user (a link there is followed):
                    // the report is staged inside it and its files moved into
                    // place once all are written, each replacing its
                    // namesake; nothing else there changes.
                    requireNothingOrAFolder(folder);
                    const OpenFolder target = openMaking(folder, made);
                    requireEmptyOrOurs(target);
                    stage(target, folder, StagedFiles::Place::replacingIn);
                    Writer{build, *files}.writeReport();
                    files->publishAsTheEnd(made);
                    return;
                }
                // The stamped folder is the run's own name in the base: made
                // or opened there, never through a link. A new one is written
                // whole beside it and moved into place; over an earlier
                // report of the same second, as into a folder named by the
                // user.
                const fs::path path(folder);
                const std::string stamp = path.filename().string();
                const OpenFolder base = dynamic_cast<const FileOutput*>(&output)
                                            ? openMaking(path.parent_path(), made)
                                            : openDefaultBase(made);
                std::optional<OpenFolder> target;
                if (const auto earlier = entryIn(base, stamp)) {
                    if (!S_ISDIR(earlier->st_mode))
                        throw reportPathTaken(folder);
                    target.emplace(openStampedFolder(base, stamp, folder));
                    requireEmptyOrOurs(*target);
                    stage(*target, folder, StagedFiles::Place::replacingIn);
                    // A run of the same build killed while it staged a new
                    // stamped folder beside this one left its staging folder
                    // in the base, where no later run of the build stages.
                    removeGoneRunsIn(base);
                } else {
                    stage(base, path.parent_path().string(), StagedFiles::Place::newFolder, stamp);
                }
                Writer{build, *files}.writeReport();
                files->publishAsTheEnd(made);
            } catch (...) {
                // Newest first: a folder goes once what the run put in it has gone.
                if (files)
                    files->discard();
                for (auto guard = made.rbegin(); guard != made.rend(); ++guard)
                    if (*guard)
                        (*guard)->remove();
                throw;
            }
        },
        linkAt);
    standardOutput() << "Report written to " << folder << "/index.html\n" << std::flush;
}

}  // namespace lorvane::buildsteps
