/*
 * Loads and keeps one project's configuration and custom item types, guesses a folder's language
 * to build default settings, and watches the project folder for file events. load reads the
 * configuration through readConfig, falls back to defaultConfig and then to a Ruby configuration,
 * loads the item types, and records any files moved aside and any symbolic links met.
 * startFSEventStream creates a FileEventWatcher whose callback runs off the main thread: it passes
 * every event to the handler under m_fseventHandlerMutex, and posts root-change reports to the
 * main thread tagged with a generation number, so handleRootChanged ignores reports from a
 * replaced stream. The compiled exclusion regexes are cached and dropped only when the patterns
 * change.
 */
#include "project/ProjectManager.h"

#include "lsp/SolargraphServer.h"
#include "lsp/SourceKitLSPServer.h"
#include "lsp/TypescriptLSPServer.h"
#include "platform/FileEventWatcher.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Text.h"
#include "platform/MainThreadAssert.h"
#include "project/CustomItemTypesFile.h"
#include "project/ModelData.h"
#include "project/SettingsFile.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace lorvane {

namespace {

namespace fs = std::filesystem;

// A function-local static, so the logger is built once, on first use, with thread-safe
// initialisation.
const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ProjectManager");
    return instance;
}

// The configuration stored at path. None when there is no file (silently),
// when the file or the settings folder is a symbolic link (then nothing is
// read, and link gets it), or when it cannot be read or decoded: then it is
// moved aside, so that the defaults saved next do not overwrite it, and
// movedTo gets its new path.
std::optional<ProjectConfig> readConfig(const std::string& path, std::optional<std::string>& movedTo,
                                        std::optional<SettingsLink>& link) {
    // Four outcomes matter here: missing and symbolicLink return at once, read goes to decoding,
    // and any other status falls through to being moved aside with the read error as reason.
    const SettingsFileRead file = readSettingsFile(path);
    if (file.status == SettingsFileRead::Status::missing)
        return std::nullopt;
    if (file.status == SettingsFileRead::Status::symbolicLink) {
        link = file.link;
        return std::nullopt;
    }
    // The read error is the starting reason; the decoder is handed a pointer to it, so a decode
    // failure can report its own text instead.
    std::string reason = file.error;
    if (file.status == SettingsFileRead::Status::read) {
        if (auto config = ProjectConfig::fromJsonText(file.bytes, &reason))
            return config;
    }
    // An empty reason becomes "unknown error", so the moved-aside record always carries some
    // explanation.
    movedTo = moveAsideUnreadable(path, reason.empty() ? std::string("unknown error") : reason);
    return std::nullopt;
}

// One row of the language table: either a whole-name match ignoring case, or a case-sensitive
// suffix match.
struct DetectionRule {
    enum class Test { nameIgnoringCase, ending };
    Test test;
    std::string_view text;
    ProjectConfig::CodeLanguage::Value language;
};

// In the order they are tried; each looks at every entry before the next.
constexpr std::array<DetectionRule, 7> kDetectionRules{{
    {DetectionRule::Test::nameIgnoringCase, "Gemfile", ProjectConfig::CodeLanguage::ruby},
    {DetectionRule::Test::ending, ".xcodeproj", ProjectConfig::CodeLanguage::swift},
    {DetectionRule::Test::ending, ".swift", ProjectConfig::CodeLanguage::swift},
    {DetectionRule::Test::nameIgnoringCase, "tsconfig.json", ProjectConfig::CodeLanguage::typescript},
    {DetectionRule::Test::ending, ".ts", ProjectConfig::CodeLanguage::typescript},
    {DetectionRule::Test::nameIgnoringCase, "jsconfig.json", ProjectConfig::CodeLanguage::javascript},
    {DetectionRule::Test::ending, ".js", ProjectConfig::CodeLanguage::javascript},
}};

// Suffix tests keep case while name tests ignore it: "gemfile" satisfies the Gemfile rule, but
// "App.SWIFT" does not satisfy ".swift".
bool satisfies(const DetectionRule& rule, const std::string& name) {
    if (rule.test == DetectionRule::Test::ending)
        return name.ends_with(rule.text);
    return text::compareCaseInsensitive(name, rule.text) == 0;
}

}  // namespace

ProjectManager::ProjectManager(ProjectConfig config, ModelData* modelData)
    : m_config(std::move(config)), m_modelData(modelData) {}

// The mutable optional lets this const getter fill the cache on first call; the returned reference
// stays valid until setConfig resets the cache.
const std::vector<Regex>& ProjectManager::exclusionRegexes() const {
    LORVANE_ASSERT_MAIN_THREAD();
    if (!m_exclusionRegexes)
        m_exclusionRegexes = m_config.exclusionRegexes();
    return *m_exclusionRegexes;
}

void ProjectManager::setConfig(ProjectConfig config) {
    LORVANE_ASSERT_MAIN_THREAD();
    // An equal configuration sends no signal and keeps the compiled regexes.
    if (config == m_config)
        return;
    // Compared before the move, because config is moved-from afterwards.
    const bool patternsChanged = config.exclusionPatterns != m_config.exclusionPatterns;
    m_config = std::move(config);
    if (patternsChanged)
        m_exclusionRegexes.reset();
    Q_EMIT configChanged();
}

// Stopping here keeps the watcher's callback, which captures this, from running after the manager
// is gone.
ProjectManager::~ProjectManager() { stopFSEventStream(); }

void ProjectManager::setFSEventHandler(FSEventHandler handler) {
    // Locked because handleStreamEvent reads the handler on the stream's thread.
    std::lock_guard lock(m_fseventHandlerMutex);
    m_fseventHandler = std::move(handler);
}

bool ProjectManager::startFSEventStream() {
    LORVANE_ASSERT_MAIN_THREAD();
    // Ensures at most one watcher exists; a restart replaces the old stream.
    stopFSEventStream();
    // The manager owns the stream and stops it before it goes, so the
    // stream's thread never outlives what its callback reaches.
    const std::uint64_t generation = ++m_fseventStreamGeneration;
    // The callback runs on the watcher's thread; only the root-change handling is moved to the
    // main thread.
    auto stream = std::make_unique<FileEventWatcher>(
        m_config.directory, [this, generation](const FileSystemEvent& event) {
            // Posted with this manager as context: nothing runs once it is gone.
            if (event.flags && (*event.flags & fsevent::kRootChanged))
                postToMain(this, [this, generation] { handleRootChanged(generation); });
            // Every event, including a root change, still reaches the handler.
            handleStreamEvent(event);
        });
    // On failure the new stream is destroyed on return and m_fseventStream stays null, because the
    // previous stream was already stopped above.
    if (!stream->start()) {
        logger().error("Unable to start FSEvents stream");
        return false;
    }
    m_fseventStream = std::move(stream);
    return true;
}

void ProjectManager::handleRootChanged(std::uint64_t generation) {
    // Only the running stream's own report counts.
    if (!m_fseventStream || generation != m_fseventStreamGeneration)
        return;
    // Its watches went with the folder.
    stopFSEventStream();
    // The restart takes a new generation, so any further reports from the stream just stopped are
    // stale.
    if (projectFolderExists()) {
        logger().notice("The project folder " + m_config.directory + " changed in place: watching it again");
        startFSEventStream();
        return;
    }
    logger().error("The project folder was moved or deleted: " + m_config.directory);
    Q_EMIT projectFolderMovedOrDeleted();
}

// The error_code overload turns a missing folder or a failed stat into false instead of an
// exception.
bool ProjectManager::projectFolderExists() const {
    std::error_code error;
    return fs::is_directory(m_config.directory, error);
}

void ProjectManager::stopFSEventStream() {
    LORVANE_ASSERT_MAIN_THREAD();
    if (!m_fseventStream)
        return;
    // Stopped before being reset, so the watcher's thread has ended before the object is
    // destroyed.
    m_fseventStream->stop();
    m_fseventStream.reset();
}

// False both with no stream and with a stream that has stopped on its own.
bool ProjectManager::isFSEventStreamRunning() const { return m_fseventStream && m_fseventStream->isRunning(); }

void ProjectManager::handleStreamEvent(const FileSystemEvent& event) const {
    // The handler is copied under the lock and called outside it, so a slow handler never blocks
    // setFSEventHandler, and a handler that calls setFSEventHandler cannot deadlock.
    FSEventHandler handler;
    {
        std::lock_guard lock(m_fseventHandlerMutex);
        handler = m_fseventHandler;
    }
    if (handler)
        handler(event);
}

std::shared_ptr<ProjectManager> ProjectManager::load(std::string_view folderPath, ModelData* modelData) {
    std::vector<MovedAsideFile> movedAside;
    std::vector<SettingsLink> links;
    // A link that both reads report (equal by operator==) is logged and kept only once.
    const auto noteLink = [&](const std::optional<SettingsLink>& link) {
        if (link && std::ranges::find(links, *link) == links.end()) {
            logger().notice(link->notice());
            links.push_back(*link);
        }
    };
    std::optional<std::string> movedConfig;
    std::optional<SettingsLink> configLink;
    std::optional<ProjectConfig> config = readConfig(configFilePath(folderPath), movedConfig, configLink);
    noteLink(configLink);
    if (movedConfig)
        movedAside.push_back({configFilePath(folderPath), *movedConfig});
    // Fallback chain: stored configuration, then the detected language's defaults, then, for an
    // unknown language, a Ruby configuration with the Solargraph server.
    if (!config)
        config = defaultConfig(folderPath);
    if (!config) {
        config = ProjectConfig();
        config->directory = std::string(folderPath);
        config->language = ProjectConfig::CodeLanguage::ruby;
        config->languageServerConfig = SolargraphServer::defaultConfig();
    }
    auto manager = makeSharedQObject<ProjectManager>(std::move(*config), modelData);
    // A linked configuration file or folder yields defaults that must not be written back over the
    // link.
    manager->m_isConfigLinked = configLink.has_value();
    const std::string itemTypesFile = customItemTypesFilePath(folderPath);
    bool incomplete = false;
    std::optional<std::string> movedItemTypes;
    std::optional<SettingsLink> itemTypesLink;
    manager->m_customItemTypes = loadCustomItemTypes(itemTypesFile, &incomplete, &movedItemTypes, &itemTypesLink);
    noteLink(itemTypesLink);
    // Remembered so that the first save keeps a copy of the file before overwriting the parts that
    // were left out.
    if (incomplete)
        manager->m_incompleteItemTypesFile = itemTypesFile;
    if (movedItemTypes)
        movedAside.push_back({itemTypesFile, *movedItemTypes});
    manager->m_movedAsideFiles = std::move(movedAside);
    manager->m_linkedSettings = std::move(links);
    return manager;
}

// All names are gathered first so each rule is checked against the whole listing: a folder holding
// "main.swift" and "Gemfile" is Ruby, because the Gemfile rule comes first.
ProjectConfig::CodeLanguage ProjectManager::detectLanguage(std::string_view folderPath) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(fs::path(folderPath), error);
    // The non-throwing increment stops the loop on the first error; a partial listing is then
    // discarded as unknown.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        names.push_back(entries->path().filename().string());
    if (error) {
        logger().notice("Could not list the folder " + std::string(folderPath) + ": " + error.message());
        return ProjectConfig::CodeLanguage::unknown;
    }
    for (const DetectionRule& rule : kDetectionRules) {
        if (std::ranges::any_of(names, [&](const std::string& name) { return satisfies(rule, name); }))
            return rule.language;
    }
    return ProjectConfig::CodeLanguage::unknown;
}

std::optional<ProjectConfig> ProjectManager::defaultConfig(std::string_view folderPath) {
    ProjectConfig config;
    config.directory = std::string(folderPath);
    config.language = detectLanguage(folderPath);
    switch (config.language) {
    case ProjectConfig::CodeLanguage::javascript:
    case ProjectConfig::CodeLanguage::typescript:
        config.languageServerConfig = TypescriptLSPServer::defaultConfig();
        // TypeScript declaration files and anything under node_modules are excluded by default.
        config.exclusionPatterns = {".+\\.d\\.ts$", "node_modules\\/"};
        return config;
    case ProjectConfig::CodeLanguage::swift:
        // The Swift server path is looked up on every call rather than cached.
        config.languageServerConfig.serverType = ProjectConfig::LanguageServer::sourceKitLSP;
        config.languageServerConfig.executablePath = SourceKitLSPServer::findExecutablePath();
        return config;
    case ProjectConfig::CodeLanguage::ruby:
        config.languageServerConfig = SolargraphServer::defaultConfig();
        return config;
    case ProjectConfig::CodeLanguage::unknown:
        break;
    }
    // Only unknown reaches here, so the caller picks its own fallback.
    return std::nullopt;
}

std::string ProjectManager::configDirectoryURL(std::string_view directory) {
    return fileurl::fileUrlFromPath(configDirectoryPath(directory));
}

bool ProjectManager::configDirectoryExists() const {
    std::error_code ignored;
    // symlink_status does not follow links, so a link to a folder counts as absent; a stat error
    // gives a status that is not a directory, hence false.
    return fs::is_directory(fs::symlink_status(configDirectoryPath(m_config.directory), ignored));
}

bool ProjectManager::createConfigDirectoryIfNeeded(std::string* error) const {
    if (configDirectoryExists())
        return true;
    const std::string path = configDirectoryPath(m_config.directory);
    std::error_code ignored;
    std::error_code failure;
    std::string reason;
    // A link in place of the folder is never followed or replaced; its notice becomes the reason.
    if (fs::is_symlink(fs::symlink_status(path, ignored))) {
        reason = SettingsLink{path, true}.notice();
    } else {
        fs::create_directories(path, failure);
        // Rechecked because create_directories reporting no error does not prove a real folder now
        // stands there; otherwise the reason is "something else is in its place".
        if (!failure && configDirectoryExists())
            return true;
        reason = failure ? failure.message() : std::string("something else is in its place");
    }
    logger().error("Could not create the settings folder " + path + ": " + reason);
    if (error)
        *error = reason;
    return false;
}

std::vector<std::string> ProjectManager::topLevelDirectories() const {
    std::vector<std::string> paths;
    std::error_code error;
    fs::directory_iterator entries(fs::path(m_config.directory), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        // Hidden entries and names with an extension are skipped: "build" is kept, while ".git"
        // and "App.xcodeproj" are not.
        if (name.starts_with('.') || !fileNameExtension(name).empty())
            continue;
        std::error_code statusError;
        // A link to a folder reports type symlink here and is left out; a status error gives a
        // type that is not directory, so the entry is skipped.
        if (entries->symlink_status(statusError).type() == fs::file_type::directory)
            paths.push_back(entries->path().string());
    }
    // Any iteration error discards what was gathered so far and yields an empty list.
    if (error) {
        logger().notice("Unexpected error in ProjectManager.topLevelDirectories: " + m_config.directory + ": " +
                        error.message());
        return {};
    }
    // Sorted as plain paths before conversion, so the order does not depend on how the URL text is
    // escaped.
    std::ranges::sort(paths);
    std::vector<std::string> urls;
    urls.reserve(paths.size());
    for (const std::string& path : paths)
        urls.push_back(fileurl::fileUrlFromPath(path, true));
    return urls;
}

void ProjectManager::setCustomItemTypes(CustomItemTypeList itemTypes) {
    LORVANE_ASSERT_MAIN_THREAD();
    // Null entries are removed; the signal is sent even when the list is unchanged.
    std::erase(itemTypes, nullptr);
    m_customItemTypes = std::move(itemTypes);
    Q_EMIT customItemTypesChanged();
}

void ProjectManager::addCustomItemType(std::shared_ptr<CustomItemType> itemType) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (!itemType)
        return;
    // A duplicate is the same object or one with the same id; calling id on each entry relies on
    // the list holding no null, which setCustomItemTypes and the check above keep.
    const bool listed = std::ranges::any_of(m_customItemTypes, [&](const std::shared_ptr<CustomItemType>& listed) {
        return listed == itemType || listed->id() == itemType->id();
    });
    if (listed)
        return;
    m_customItemTypes.push_back(std::move(itemType));
    Q_EMIT customItemTypesChanged();
}

bool ProjectManager::saveCustomItemTypes(std::string* error) {
    LORVANE_ASSERT_MAIN_THREAD();
    // The folder has to exist before either the copy aside or the write can be made.
    if (!createConfigDirectoryIfNeeded(error))
        return false;
    // The item types left out when the file was read would go with it.
    if (!m_incompleteItemTypesFile.empty()) {
        // The copy is made only while the file still exists; once it is kept, or the file is gone,
        // the path is cleared so later saves skip this step.
        if (settingsFileExists(m_incompleteItemTypesFile) &&
            !copyAsideUnreadable(m_incompleteItemTypesFile, "item types or field matches were left out")) {
            logger().error("Not saving the item types: a copy of " + m_incompleteItemTypesFile +
                           " could not be kept");
            if (error)
                *error = "a copy of the file, whose unreadable parts would be lost, could not be kept";
            return false;
        }
        m_incompleteItemTypesFile.clear();
    }
    // Always writes the full current list, replacing the whole file.
    return writeCustomItemTypes(customItemTypesFilePath(m_config.directory), m_customItemTypes, error);
}

}  // namespace lorvane
