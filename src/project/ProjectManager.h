#pragma once

#include "platform/FileSystemEvent.h"
#include "project/CustomItemType.h"
#include "project/ProjectConfig.h"
#include "project/SettingsFile.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class FileEventWatcher;
class ModelData;

// The keeper of one open project's settings and files: its configuration,
// its user-defined item types, where its settings folder lies, and its
// top-level folders; and it watches the project folder and hands every file
// event to a callback. The static operations decide, before a project is
// opened, which language a folder holds and what its default configuration
// is. Main thread only, except the event stream's deliveries.
class ProjectManager : public QObject {
    Q_OBJECT

public:
    // Made only by load (and by tests); starts without item types.
    ProjectManager(ProjectConfig config, ModelData* modelData);
    ~ProjectManager() override;

    // Reads "config.json" from the settings folder of folderPath, or else
    // takes the default configuration of the folder (for a folder of unknown
    // language, the Ruby one), and reads the stored item types. A missing
    // file gives the defaults silently; a file that exists but cannot be read
    // or decoded is moved aside, logged, before the defaults are used, so that
    // the next save cannot overwrite it. A settings folder or file that is a
    // symbolic link is not read, moved or written: it gives the defaults and
    // is logged once. The configuration read keeps its stored directory.
    // movedAsideFiles and linkedSettings tell which files were moved aside
    // and which links were found.
    // The manager is released with deleteLater (makeSharedQObject).
    static std::shared_ptr<ProjectManager> load(std::string_view folderPath, ModelData* modelData);

    // The language of a folder from its own entries, by the first of these
    // that any entry satisfies: a "Gemfile" (case ignored) is Ruby; a name
    // ending in ".xcodeproj", then one ending in ".swift", is Swift; a
    // "tsconfig.json" (case ignored), then a name ending in ".ts", is
    // TypeScript; a "jsconfig.json" (case ignored), then a name ending in
    // ".js", is JavaScript. Otherwise, and for an empty folder or one that
    // cannot be listed, unknown.
    static ProjectConfig::CodeLanguage detectLanguage(std::string_view folderPath);

    // The default configuration of the folder's language, with the folder as
    // directory; none for unknown. Looks for the Swift server each time.
    static std::optional<ProjectConfig> defaultConfig(std::string_view folderPath);

    // The file URL text of the settings folder of a directory, with "." and
    // ".." resolved (no trailing "/").
    static std::string configDirectoryURL(std::string_view directory);

    // Whether the settings folder of config.directory is there as a folder
    // (not as a symbolic link to one).
    bool configDirectoryExists() const;
    // Creates the settings folder of config.directory, with any missing
    // folders above it, unless it is there. Logs and returns false when it
    // cannot be created or is a symbolic link, with the reason in error when
    // given.
    bool createConfigDirectoryIfNeeded(std::string* error = nullptr) const;

    // The file URL texts (ending in "/") of the project's top-level folders:
    // entries of config.directory that are folders (links are not followed),
    // are not hidden, and whose names have no extension; sorted by path,
    // code point by code point. Empty, logged, when the folder cannot be
    // listed.
    std::vector<std::string> topLevelDirectories() const;

    // The project's item types, in order of creation. Shared with the sidebar
    // and the editor.
    const CustomItemTypeList& customItemTypes() const { return m_customItemTypes; }
    // Replaces the list (the editor removes a type this way); null entries
    // are left out. Sends customItemTypesChanged.
    void setCustomItemTypes(CustomItemTypeList itemTypes);
    // Appends a type unless the list already holds it or a type with its id.
    // Does not save.
    void addCustomItemType(std::shared_ptr<CustomItemType> itemType);
    // Writes the whole list to the settings folder of config.directory,
    // creating the folder first when needed. On failure the file and the list
    // stay as they were, the reason is logged and false is returned. When
    // the file read by load held item types or field matches that had to be
    // left out, the first save keeps a copy of it aside (see
    // copyAsideUnreadable), and does not write when no copy can be made.
    // error, when given, gets the reason of a failure.
    bool saveCustomItemTypes(std::string* error = nullptr);

    ModelData* modelData() const { return m_modelData; }

    // A settings file that load found unreadable and moved out of the way.
    struct MovedAsideFile {
        std::string path;       // where it was
        std::string movedPath;  // where it is now
    };
    // The files load moved aside, configuration first; empty when none.
    const std::vector<MovedAsideFile>& movedAsideFiles() const { return m_movedAsideFiles; }
    // The settings folder or files that load found to be symbolic links,
    // each once, the folder or configuration first; empty when none.
    const std::vector<SettingsLink>& linkedSettings() const { return m_linkedSettings; }
    // Whether "config.json" or its folder was such a link: the configuration
    // is then the default one and the file is not to be written.
    bool isConfigLinked() const { return m_isConfigLinked; }

    // Receives each event of the project folder's event stream, on the
    // stream's own thread, in order.
    using FSEventHandler = std::function<void(const FileSystemEvent& event)>;

    // The callback of the event stream. Set by whoever opens the project,
    // before the stream starts; may be changed or cleared at any time.
    void setFSEventHandler(FSEventHandler handler);

    // Watches config.directory and everything below it from now on, passing
    // each event to handleStreamEvent. A stream already running is stopped
    // first. Returns false, logged, when the folder cannot be watched; the
    // project then stays open without file watching.
    bool startFSEventStream();
    // Stops the stream (closing the project does): once this returns, the
    // callback is not called again. Does nothing without a running stream.
    // The destructor stops it too.
    void stopFSEventStream();
    // Whether the stream runs. It stops by itself when the project folder is
    // moved away or removed (projectFolderMovedOrDeleted); when the folder is
    // found back in place then, it is watched again at once.
    bool isFSEventStreamRunning() const;
    // Whether config.directory is there as a folder.
    bool projectFolderExists() const;
    // The running stream, or nullptr.
    const FileEventWatcher* fseventStream() const { return m_fseventStream.get(); }

    // The stream's callback: calls the handler with event, on the calling
    // thread; drops the event when no handler is set.
    void handleStreamEvent(const FileSystemEvent& event) const;

    // The configuration; the open-project routine replaces its directory
    // right after loading, and the settings panes change its server settings,
    // through setConfig.
    const ProjectConfig& config() const { return m_config; }
    // Replaces the configuration and sends configChanged when it differs.
    void setConfig(ProjectConfig config);
    // The configuration's exclusion patterns, compiled when first asked for
    // and kept until the patterns change (ProjectConfig::exclusionRegexes;
    // a pattern that does not compile is logged then, once).
    const std::vector<Regex>& exclusionRegexes() const;

Q_SIGNALS:
    // Sent after customItemTypes has changed.
    void customItemTypesChanged();
    // Sent after the configuration has changed.
    void configChanged();
    // Sent on the main thread when the event stream stopped because the
    // project folder itself was moved away or removed.
    void projectFolderMovedOrDeleted();

private:
    ProjectConfig m_config;
    mutable std::optional<std::vector<Regex>> m_exclusionRegexes;
    CustomItemTypeList m_customItemTypes;
    // The item-type file read by load when parts of it were left out, until
    // a save has kept a copy of it.
    std::string m_incompleteItemTypesFile;
    QPointer<ModelData> m_modelData;
    std::vector<MovedAsideFile> m_movedAsideFiles;
    std::vector<SettingsLink> m_linkedSettings;
    bool m_isConfigLinked = false;
    // Read on the stream's thread.
    mutable std::mutex m_fseventHandlerMutex;
    FSEventHandler m_fseventHandler;
    std::unique_ptr<FileEventWatcher> m_fseventStream;
    // Counts the streams started; a report of an earlier one is stale.
    std::uint64_t m_fseventStreamGeneration = 0;

    void handleRootChanged(std::uint64_t generation);
};

}  // namespace lorvane
