#pragma once

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A project folder that was opened successfully: the name shown and the
// folder's URL text (ending in "/"), which is also its identity.
struct RecentProject {
    std::string name;
    std::string url;

    const std::string& id() const { return url; }
    bool operator==(const RecentProject&) const = default;
};

using RecentProjects = std::vector<RecentProject>;

// The user setting that holds the list, front entry first.
inline constexpr const char* kRecentProjectsKey = "app.recentProjects";

// The stored form: a JSON list of {"name", "url"}. Anything else, an empty
// value included, reads as the empty list.
RecentProjects decodeRecentProjects(const QByteArray& data);
QByteArray encodeRecentProjects(const RecentProjects& projects);

// The front of the stored list, read no further than limit entries, so that
// a long list shows at once: complete when the whole list was read. Unusable
// data reads as the empty list. Reading stops, incomplete, when cancelled
// becomes true.
struct RecentProjectsFront {
    RecentProjects projects;
    bool complete = true;
};
RecentProjectsFront decodeRecentProjectsFront(const QByteArray& data, std::size_t limit,
                                              const std::atomic<bool>* cancelled = nullptr);

// The list in the user settings, as stored and decoded, and its replacement
// there.
QByteArray readRecentProjectsData();
RecentProjects readRecentProjects();
void storeRecentProjects(const RecentProjects& projects);

// The list after opening entry: an entry with the same URL moves to the
// front keeping its name (entry is dropped); else entry goes in front.
RecentProjects updatedRecentProjects(RecentProjects projects, RecentProject entry);

// Every whitespace-separated word with its first letter upper case and the
// others lower case ("my app" → "My App", "myApp" → "Myapp").
std::string capitalized(std::string_view text);

}  // namespace lorvane
