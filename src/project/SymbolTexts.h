#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lorvane {

class SourceCache;
class SymbolInformation;

// The texts of an item that come from its project's source cache. An item
// without a project, or whose project is not open, has empty texts. Main
// thread only, but for an IdentifierMaker with caches of its own.
namespace symboltexts {

// The source cache of the item's project, or nullptr.
SourceCache* sourceCacheOf(const SymbolInformation& item);

// The declaration's whole lines.
std::string sourceText(const SymbolInformation& item);
// The lines up to the end of the selection range (the whole lines without one).
std::string declarationText(const SymbolInformation& item);
// The line of text (a whole file's text) on which the item's selection range
// (its range without one) starts, with lines split and invalid UTF-8 mended as
// SourceCache does; none when the text has no such line. Runs on any thread.
std::optional<std::string> declarationLine(const SymbolInformation& item, std::string_view text);
// The identifier text with the declaration text above.
std::string identifierText(const SymbolInformation& item);

// Stores the identifier text in the item (SymbolInformation::id), made afresh.
void assignIdentifier(SymbolInformation& item);

// Makes the identifier texts of many items, each file's decoded path and
// each project's cache looked up once. The items' uri texts must outlive it.
class IdentifierMaker {
public:
    // Reads the declarations through the open projects' source caches: main
    // thread only.
    IdentifierMaker();
    // Reads the source files itself, into caches of its own, for the items
    // of the projects named in openProjects (the items of other projects
    // have empty declarations, as those of a project not open): for any
    // thread.
    explicit IdentifierMaker(std::set<std::string, std::less<>> openProjects);
    ~IdentifierMaker();

    void assign(SymbolInformation& item);

private:
    SourceCache* cacheOf(const SymbolInformation& item);

    std::unordered_map<std::string_view, std::string> m_decodedPaths;
    std::optional<std::string> m_projectID;
    SourceCache* m_cache = nullptr;
    // With caches of its own: the projects read, and their caches.
    std::optional<std::set<std::string, std::less<>>> m_openProjects;
    std::map<std::string, std::unique_ptr<SourceCache>, std::less<>> m_ownCaches;
};

}  // namespace symboltexts

}  // namespace lorvane
