/*
 * Builds symbol records by decoding JSON, by converting call-hierarchy items and by flattening a
 * file's document-symbol tree, and writes them back to JSON. Reading source text goes from
 * projectID through ProjectRegistry to that project's SourceCache, and a missing link gives an
 * empty or absent result. id joins the kind, the qualified name, the declaration text and the file
 * path. Equality compares id, so two items can compare differently depending on whether their
 * project's cache is reachable. Provenance is stored as a JSON object with exactly one recognised
 * key.
 */
#include "lsp/SymbolInformation.h"

#include "lsp/Hashing.h"
#include "platform/FileUrl.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"

namespace lorvane {

namespace {

// Null when there is no project id or the registry holds no tools for it; the callers turn null
// into empty text or none.
SourceCache* sourceCacheOf(const std::optional<std::string>& projectID) {
    if (!projectID)
        return nullptr;
    const ProjectTools* tools = ProjectRegistry::shared().find(*projectID);
    return tools ? tools->sourceCache.get() : nullptr;
}

// Only these kinds have their children walked; the children of any other kind, such as a
// function's nested symbols, are dropped.
bool descendsInto(SymbolKind kind) {
    switch (kind) {
    case SymbolKind::Module:
    case SymbolKind::Class:
    case SymbolKind::Enum:
    case SymbolKind::Interface:
    case SymbolKind::Struct:
        return true;
    default:
        return false;
    }
}

// Pre-order: each item is appended before its children, which are recursed into with that item as
// their parent. A class A holding method f gives [A, f], with f's containerName "A" and its parent
// A's item.
void flattenInto(std::vector<std::shared_ptr<SymbolInformation>>& out,
                 const std::vector<std::shared_ptr<DocumentSymbol>>& symbols, const std::string& fileUrl,
                 const std::shared_ptr<SymbolInformation>& parent) {
    for (const auto& symbol : symbols) {
        // Null entries in the tree are skipped along with all their children.
        if (!symbol)
            continue;
        Location location{fileUrl, symbol->range, symbol->selectionRange};
        std::optional<std::string> containerName;
        if (parent)
            containerName = parent->name;
        // Items get no projectID, so their source-text lookups return empty until one is set.
        // deprecated is left unset and removed is false.
        auto item = std::make_shared<SymbolInformation>(std::nullopt, SymbolInformation::Provenance::thisProject(),
                                                        symbol->name, symbol->kind, std::nullopt,
                                                        std::move(location), std::move(containerName), false, parent);
        out.push_back(item);
        if (symbol->children && descendsInto(symbol->kind))
            flattenInto(out, *symbol->children, fileUrl, item);
    }
}

}  // namespace

// Every key is scanned, and keys it does not recognise are ignored. {"stdlib":{},"x":1} decodes as
// stdlib, while {} or {"stdlib":{},"thisProject":{}} throws.
SymbolInformation::Provenance SymbolInformation::Provenance::decode(const nlohmann::json& value,
                                                                    const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    const nlohmann::json* stdlibValue = nullptr;
    const nlohmann::json* dependencyValue = nullptr;
    const nlohmann::json* thisProjectValue = nullptr;
    int recognised = 0;
    for (const auto& [key, member] : members) {
        if (key == "stdlib") {
            stdlibValue = &member;
            ++recognised;
        } else if (key == "dependency") {
            dependencyValue = &member;
            ++recognised;
        } else if (key == "thisProject") {
            thisProjectValue = &member;
            ++recognised;
        }
    }
    // Zero recognised keys or more than one is a type mismatch.
    if (recognised != 1)
        throw DecodingError(DecodingError::Kind::TypeMismatch, path, "Invalid number of keys found, expected one.");
    if (stdlibValue) {
        // The value must be an object even though nothing in it is read.
        decoding::object(*stdlibValue, path.member("stdlib"));
        return stdlib();
    }
    if (thisProjectValue) {
        decoding::object(*thisProjectValue, path.member("thisProject"));
        return thisProject();
    }
    // Reached only for dependency, because exactly one key was recognised and it was neither of
    // the other two.
    const CodingPath dependencyPath = path.member("dependency");
    const auto& payload = decoding::object(*dependencyValue, dependencyPath);
    // The dependency's name must be a string under "_0".
    return dependency(decoding::string(decoding::required(payload, "_0", dependencyPath), dependencyPath.member("_0")));
}

nlohmann::json SymbolInformation::Provenance::encode() const {
    switch (m_kind) {
    case Kind::Stdlib: return {{"stdlib", nlohmann::json::object()}};
    case Kind::Dependency: return {{"dependency", {{"_0", m_dependencyName}}}};
    case Kind::ThisProject: return {{"thisProject", nlohmann::json::object()}};
    }
    // Reached only for a value outside the three enumerators.
    return nlohmann::json::object();
}

SymbolInformation::SymbolInformation(std::optional<std::string> projectID_, Provenance provenance_, std::string name_,
                                     SymbolKind kind_, std::optional<bool> deprecated_, Location location_,
                                     std::optional<std::string> containerName_, bool removed_,
                                     std::shared_ptr<SymbolInformation> parent_,
                                     LazilyLoadedSymbolReferences incomingCallingSymbols_,
                                     LazilyLoadedSymbolReferences outgoingCallingSymbols_)
    : projectID(std::move(projectID_)),
      provenance(std::move(provenance_)),
      name(std::move(name_)),
      kind(kind_),
      deprecated(deprecated_),
      location(std::move(location_)),
      containerName(std::move(containerName_)),
      removed(removed_),
      parent(std::move(parent_)),
      incomingCallingSymbols(std::move(incomingCallingSymbols_)),
      outgoingCallingSymbols(std::move(outgoingCallingSymbols_)) {}

std::shared_ptr<SymbolInformation> SymbolInformation::fromCallHierarchyItem(std::optional<std::string> projectID,
                                                                            const CallHierarchyItem& item) {
    Provenance provenance = Provenance::thisProject();
    // The "Swift." prefix is checked first, so such an item is the standard library even if it
    // also counts as a dependency. A dependency with no detail is named "Unknown".
    if (item.detail && item.detail->starts_with("Swift."))
        provenance = Provenance::stdlib();
    else if (item.isFromDependency())
        provenance = Provenance::dependency(item.detail.value_or("Unknown"));
    // deprecated is false, and the item has no container and no parent.
    return std::make_shared<SymbolInformation>(std::move(projectID), std::move(provenance), item.name, item.kind, false,
                                               Location{item.uri, item.range, item.selectionRange}, std::nullopt);
}

// The JSON carries no project id, removed flag, parent or reference lists, so those take their
// empty defaults.
std::shared_ptr<SymbolInformation> SymbolInformation::decode(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    Provenance provenance =
        Provenance::decode(decoding::required(members, "provenance", path), path.member("provenance"));
    std::string name = decoding::string(decoding::required(members, "name", path), path.member("name"));
    const SymbolKind kind = decodeSymbolKind(decoding::required(members, "kind", path), path.member("kind"));
    std::optional<bool> deprecated;
    // Optional keys that are absent stay unset.
    if (const auto* flag = decoding::optional(members, "deprecated"))
        deprecated = decoding::boolean(*flag, path.member("deprecated"));
    Location location = Location::decode(decoding::required(members, "location", path), path.member("location"));
    std::optional<std::string> containerName;
    if (const auto* container = decoding::optional(members, "containerName"))
        containerName = decoding::string(*container, path.member("containerName"));
    return std::make_shared<SymbolInformation>(std::nullopt, std::move(provenance), std::move(name), kind, deprecated,
                                               std::move(location), std::move(containerName));
}

// projectID, removed, parent and the reference lists are not written, and the optional keys are
// written only when they are set, which matches what decode reads.
nlohmann::json SymbolInformation::encode() const {
    nlohmann::json out = {
        {"provenance", provenance.encode()},
        {"name", name},
        {"kind", rawValue(kind)},
        {"location", location.encode()},
    };
    if (deprecated)
        out["deprecated"] = *deprecated;
    if (containerName)
        out["containerName"] = *containerName;
    return out;
}

// The container name wins over the parent's name. With neither, the result starts with the dot:
// name "main" gives ".main", while containerName "A" and name "f" give "A.f".
void SymbolInformation::appendQualifiedName(std::string& out) const {
    if (containerName)
        out += *containerName;
    else if (parent)
        out += parent->name;
    out += '.';
    out += name;
}

std::string SymbolInformation::qualifiedName() const {
    std::string out;
    appendQualifiedName(out);
    return out;
}

// Method f in container A, declared as "func f()" in a file whose decoded path is /p/a.swift,
// gives "Method: A.f,`func f()`@/p/a.swift". Without a reachable source cache the declaration part
// is empty.
std::string SymbolInformation::id() const {
    const std::string declaration = declarationText();
    const std::string path = fileurl::decodedPath(location.uri);
    const std::string_view kindName = displayName(kind);
    std::string out;
    // The 48 extra bytes make room for the separators and the container name, so appending usually
    // avoids reallocating.
    out.reserve(kindName.size() + name.size() + declaration.size() + path.size() + 48);
    out += kindName;
    out += ": ";
    appendQualifiedName(out);
    out += ",`";
    out += declaration;
    out += "`@";
    out += path;
    return out;
}

std::string SymbolInformation::sourceText() const {
    SourceCache* cache = sourceCacheOf(projectID);
    return cache ? cache->textOfLines(location) : std::string();
}

std::string SymbolInformation::declarationText() const {
    SourceCache* cache = sourceCacheOf(projectID);
    return cache ? cache->textOfSelection(location) : std::string();
}

// The line index is zero-based, taken from the selection start or else the range start; an index
// past the cached lines gives none.
std::optional<std::string> SymbolInformation::declarationLine() const {
    SourceCache* cache = sourceCacheOf(projectID);
    if (!cache)
        return std::nullopt;
    const auto& lines = cache->lines(location);
    const std::uint64_t line =
        location.selectionRange ? location.selectionRange->start.line : location.range.start.line;
    if (line >= lines.size())
        return std::nullopt;
    return std::string(lines[std::size_t(line)]);
}

// The presence flags are hashed too, so a missing container and an empty one hash differently.
// Kind, provenance and declaration text are left out.
std::size_t SymbolInformation::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, std::string_view(name));
    hashCombine(seed, std::size_t(containerName.has_value()));
    if (containerName)
        hashCombine(seed, std::string_view(*containerName));
    hashCombine(seed, std::string_view(location.uri));
    location.range.hashInto(seed);
    hashCombine(seed, std::size_t(location.selectionRange.has_value()));
    if (location.selectionRange)
        location.selectionRange->hashInto(seed);
    return seed;
}

// The parent pointer and the reference lists are copied as they are, so the copy shares them with
// this item.
std::shared_ptr<SymbolInformation> SymbolInformation::copy() const {
    return std::make_shared<SymbolInformation>(projectID, provenance, name, kind, deprecated, location, containerName,
                                               removed, parent, incomingCallingSymbols, outgoingCallingSymbols);
}

std::vector<std::shared_ptr<SymbolInformation>> flattenDocumentSymbols(
    const std::vector<std::shared_ptr<DocumentSymbol>>& symbols, const std::string& fileUrl) {
    std::vector<std::shared_ptr<SymbolInformation>> items;
    // The enclosing symbol's item is handed down directly, so a child that
    // happens to equal its ancestor (same name and range) cannot take the
    // ancestor's place as parent of its siblings.
    flattenInto(items, symbols, fileUrl, nullptr);
    return items;
}

}  // namespace lorvane
