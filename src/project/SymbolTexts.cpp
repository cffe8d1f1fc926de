/*
 * Gives a symbol item its declaration texts and identifier text, reading lines through a
 * SourceCache found by the item's project id. The free functions use the caches that the shared
 * project registry holds. IdentifierMaker either uses those caches or keeps a cache of its own per
 * open project. It also remembers the decoded path of each uri and the cache of the project met
 * last.
 */
#include "project/SymbolTexts.h"

#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"
#include "platform/Text.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"

namespace lorvane::symboltexts {

SourceCache* sourceCacheOf(const SymbolInformation& item) {
    if (!item.projectID)
        return nullptr;
    const ProjectTools* tools = ProjectRegistry::shared().find(*item.projectID);
    return tools ? tools->sourceCache.get() : nullptr;
}

std::string sourceText(const SymbolInformation& item) {
    SourceCache* cache = sourceCacheOf(item);
    return cache ? cache->textOfLines(item.location) : std::string();
}

std::string declarationText(const SymbolInformation& item) {
    SourceCache* cache = sourceCacheOf(item);
    return cache ? cache->textOfSelection(item.location) : std::string();
}

std::optional<std::string> declarationLine(const SymbolInformation& item, std::string_view text) {
    // Invalid UTF-8 is mended before splitting, so line boundaries match those SourceCache gives
    // for the same file.
    const SourceLines lines(text::isValidUtf8(text) ? std::string(text) : text::sanitizeUtf8(text));
    const std::uint64_t line =
        item.location.selectionRange ? item.location.selectionRange->start.line : item.location.range.start.line;
    if (line >= lines.size())
        return std::nullopt;
    return std::string(lines[std::size_t(line)]);
}

std::string identifierText(const SymbolInformation& item) {
    return item.identifierText(declarationText(item));
}

void assignIdentifier(SymbolInformation& item) {
    item.setID(identifierText(item));
}

IdentifierMaker::IdentifierMaker() = default;

IdentifierMaker::IdentifierMaker(std::set<std::string, std::less<>> openProjects)
    : m_openProjects(std::move(openProjects)) {}

IdentifierMaker::~IdentifierMaker() = default;

SourceCache* IdentifierMaker::cacheOf(const SymbolInformation& item) {
    if (!m_openProjects)
        return sourceCacheOf(item);
    if (!item.projectID || !m_openProjects->contains(*item.projectID))
        return nullptr;
    // A cache is made on the first item of each open project and kept for the maker's lifetime.
    auto& cache = m_ownCaches[*item.projectID];
    if (!cache)
        cache = std::make_unique<SourceCache>();
    return cache.get();
}

void IdentifierMaker::assign(SymbolInformation& item) {
    // The cache is looked up again only when the project id differs from the previous item's. The
    // initial state, no id and no cache, already fits items without a project.
    if (item.projectID != m_projectID) {
        m_projectID = item.projectID;
        m_cache = cacheOf(item);
    }
    // The map keys are views into item.location.uri, which is why the uri texts must outlive the
    // maker.
    auto path = m_decodedPaths.find(item.location.uri);
    if (path == m_decodedPaths.end())
        path = m_decodedPaths.emplace(item.location.uri, fileurl::decodedPath(item.location.uri)).first;
    const std::string declaration = m_cache ? m_cache->textOfSelection(item.location) : std::string();
    item.setID(item.identifierText(declaration, path->second));
}

}  // namespace lorvane::symboltexts
