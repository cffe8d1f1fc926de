#pragma once

#include "lsp/CallHierarchyItem.h"
#include "lsp/DocumentSymbol.h"
#include "lsp/LazilyLoadedSymbolReferences.h"
#include "lsp/Location.h"
#include "lsp/SymbolKind.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The item of the system: one symbol of the project. A plain object shared
// through std::shared_ptr; every field can be set, and setting one notifies
// nobody (the model signals item changes). Made, changed and read on the main
// thread; only reading from JSON happens where messages are decoded.
class SymbolInformation {
public:
    // Where the symbol comes from.
    class Provenance {
    public:
        enum class Kind { Stdlib, Dependency, ThisProject };

        static Provenance stdlib() { return Provenance(Kind::Stdlib, {}); }
        static Provenance dependency(std::string name) { return Provenance(Kind::Dependency, std::move(name)); }
        static Provenance thisProject() { return Provenance(Kind::ThisProject, {}); }

        Kind kind() const { return m_kind; }
        // The dependency's name; empty for the other kinds.
        const std::string& dependencyName() const { return m_dependencyName; }

        // {"stdlib": {}}, {"dependency": {"_0": name}} or {"thisProject": {}}.
        static Provenance decode(const nlohmann::json& value, const CodingPath& path = {});
        nlohmann::json encode() const;

        bool operator==(const Provenance&) const = default;

    private:
        Provenance(Kind kind, std::string name) : m_kind(kind), m_dependencyName(std::move(name)) {}
        Kind m_kind;
        std::string m_dependencyName;
    };

    SymbolInformation(std::optional<std::string> projectID, Provenance provenance, std::string name, SymbolKind kind,
                      std::optional<bool> deprecated, Location location, std::optional<std::string> containerName,
                      bool removed = false, std::shared_ptr<SymbolInformation> parent = nullptr,
                      LazilyLoadedSymbolReferences incomingCallingSymbols = {},
                      LazilyLoadedSymbolReferences outgoingCallingSymbols = {});

    // An item for a call-hierarchy item: "Swift." details are the standard
    // library, framework and package paths a dependency, the rest this project.
    static std::shared_ptr<SymbolInformation> fromCallHierarchyItem(std::optional<std::string> projectID,
                                                                    const CallHierarchyItem& item);

    // The JSON form: "provenance", "name", "kind", "deprecated"?, "location"
    // (uri and range), "containerName"?.
    static std::shared_ptr<SymbolInformation> decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const;

    // Kind name, ": ", qualified name, ",`", declaration text, "`@", decoded
    // file path. Computed on every call.
    std::string id() const;
    // The container's name, or else the parent's name, or else nothing; then
    // "." and the name.
    std::string qualifiedName() const;
    // The declaration's whole lines from the project's source cache; empty
    // when the item has no project or its project is not open.
    std::string sourceText() const;
    // The lines up to the end of the selection range (the whole lines without one).
    std::string declarationText() const;
    // The source line on which the selection range (the range without one)
    // starts, from the project's source cache; none when the item has no
    // project, its project is not open or the file has no such line.
    std::optional<std::string> declarationLine() const;

    // Combines name, container name, uri and ranges. Equal items may hash
    // apart (equality goes by identifier): key maps by id(), not by this.
    std::size_t hash() const;
    // A new item with every field of this one; parent and reference lists shared.
    std::shared_ptr<SymbolInformation> copy() const;

    bool operator==(const SymbolInformation& other) const { return id() == other.id(); }

    std::optional<std::string> projectID;  // the project folder's file URL text
    Provenance provenance;
    std::string name;
    SymbolKind kind;
    std::optional<bool> deprecated;
    Location location;
    std::optional<std::string> containerName;
    bool removed = false;
    std::shared_ptr<SymbolInformation> parent;
    LazilyLoadedSymbolReferences incomingCallingSymbols;
    LazilyLoadedSymbolReferences outgoingCallingSymbols;

private:
    void appendQualifiedName(std::string& out) const;
};

// The items of one file's document-symbol tree, in pre-order. Only modules,
// classes, enums, interfaces and structs are descended into; every item's uri
// is fileUrl, its container the enclosing symbol's name and its parent the
// enclosing symbol's item.
std::vector<std::shared_ptr<SymbolInformation>> flattenDocumentSymbols(
    const std::vector<std::shared_ptr<DocumentSymbol>>& symbols, const std::string& fileUrl);

}  // namespace lorvane
