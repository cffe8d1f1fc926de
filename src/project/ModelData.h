#pragma once

#include "lsp/LazilyLoadedSymbolReferences.h"
#include "lsp/ServerError.h"
#include "lsp/SymbolInformation.h"
#include "lsp/SymbolKind.h"
#include "project/Predicate.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace lorvane {

// The one model of the running application: the open project's items with
// their indexes, the project's top-level folders offered as scopes, and the
// flags through which server and compilation-database problems reach the
// user. Created once and reused for the next project after clearSymbols.
// Main thread only.
//
// Items are shared: the same object stands in workspaceSymbols, in its kind's
// group and in workspaceSymbolsByID; the model never copies one.
//
// Notifications are sent after a change has been made, so a receiver reads the
// new state: changed() once per operation that changes the items or a
// published value, symbolReferencesChanged(item) when one item's calls list is
// set through the model.
class ModelData : public QObject {
    Q_OBJECT

public:
    using SymbolList = std::vector<std::shared_ptr<SymbolInformation>>;
    using SymbolsByKind = std::map<SymbolKind, SymbolList>;
    using SymbolsByID = std::unordered_map<std::string, std::shared_ptr<SymbolInformation>>;

    // A top-level folder of the project offered as a scope.
    struct TopLevelScope {
        std::string name;  // the folder's last path component followed by "/"
        std::string url;   // the folder's file URL text

        bool operator==(const TopLevelScope&) const = default;
    };

    // What an item type selects: the items of one kind, or those for which a
    // predicate holds.
    class SymbolPredicate {
    public:
        static SymbolPredicate symbolKind(SymbolKind kind) { return SymbolPredicate(kind); }
        static SymbolPredicate nsPredicate(Predicate predicate) { return SymbolPredicate(std::move(predicate)); }

        // The kind, or nullptr for a predicate; the predicate, or nullptr for a kind.
        const SymbolKind* kind() const { return std::get_if<SymbolKind>(&m_value); }
        const Predicate* predicate() const { return std::get_if<Predicate>(&m_value); }

        bool operator==(const SymbolPredicate&) const = default;

    private:
        explicit SymbolPredicate(std::variant<SymbolKind, Predicate> value) : m_value(std::move(value)) {}
        std::variant<SymbolKind, Predicate> m_value;
    };

    explicit ModelData(QObject* parent = nullptr);
    ~ModelData() override;

    // Every item of the open project, in the order stored and added.
    const SymbolList& workspaceSymbols() const { return m_workspaceSymbols; }
    // The items grouped by kind, each group in list order; a kind without
    // items has no entry.
    const SymbolsByKind& workspaceSymbolsByKind() const { return m_workspaceSymbolsByKind; }
    // Every item under the identifier text it had when it was stored; of
    // items sharing a text, the one stored last. Not re-keyed when an item's
    // location changes later.
    const SymbolsByID& workspaceSymbolsByID() const { return m_workspaceSymbolsByID; }
    // The item stored under id, or nullptr.
    std::shared_ptr<SymbolInformation> symbolWithID(std::string_view id) const;
    // Empty; emptied again by clearSymbols.
    const SymbolList& builtInSymbols() const { return m_builtInSymbols; }

    // The project whose items the model holds: its folder URL text, the key of
    // the project registry. Set by whoever opens a project; none after
    // clearSymbols. Results loaded for another project are not stored.
    const std::optional<std::string>& projectID() const { return m_projectID; }
    void setProjectID(std::optional<std::string> projectID) { m_projectID = std::move(projectID); }

    const std::vector<TopLevelScope>& topLevelScopes() const { return m_topLevelScopes; }
    void setTopLevelScopes(std::vector<TopLevelScope> scopes);

    bool showServerError() const { return m_showServerError; }
    void setShowServerError(bool show);

    const std::optional<ServerError>& serverError() const { return m_serverError; }
    void setServerError(std::optional<ServerError> error);

    // How many files of the last whole-project load the language server
    // could not read (their document-symbol answers failed); the status line
    // shows it. Sends changed() when it changes.
    std::int64_t unreadableFilesCount() const { return m_unreadableFilesCount; }
    void setUnreadableFilesCount(std::int64_t count);

    bool showCreateCompilationDatabaseAlert() const { return m_showCreateCompilationDatabaseAlert; }
    void setShowCreateCompilationDatabaseAlert(bool show);

    // Replaces the items with symbols (null entries are left out) and rebuilds
    // both indexes, in one pass each; the identifier index takes every item's
    // identifier text, which reads the declaration from the project's source
    // cache.
    void setWorkspaceSymbols(SymbolList symbols);
    // Appends an item to the list and to its kind's group (made when the kind
    // has none) and stores it under its identifier text, replacing what was
    // stored there. A null item is ignored.
    void addSymbol(std::shared_ptr<SymbolInformation> symbol);
    // Flags removed every item whose decoded file path is exactly path (case
    // counts); nothing leaves any collection. Notifies also when no item has
    // the path.
    void markSymbolsRemoved(std::string_view path);
    // Empties the items, both indexes and the built-in items, and forgets the
    // project and the count of files its load could not read; the scopes and
    // the flags keep their values.
    void clearSymbols();

    // Which texts of the items a change made in place touched.
    enum class ItemTexts {
        changed,    // a name, location or container
        unchanged,  // only removed flags or calls lists
    };
    // Sends changed() for changes made to items in place (their location,
    // container or removed flag, or a calls list set directly). The filters
    // keep each item's lower-cased and decoded texts between calls, so
    // whoever changes an item's name, location or container in place must
    // call this afterwards with ItemTexts::changed: it then drops those texts.
    void notifyChanged(ItemTexts texts = ItemTexts::changed);
    // Set one of an item's calls lists and send symbolReferencesChanged(item);
    // changed() is not sent (call notifyChanged(ItemTexts::unchanged) when the
    // model's observers should redraw as well).
    void setIncomingCallingSymbols(const std::shared_ptr<SymbolInformation>& symbol,
                                   LazilyLoadedSymbolReferences references);
    void setOutgoingCallingSymbols(const std::shared_ptr<SymbolInformation>& symbol,
                                   LazilyLoadedSymbolReferences references);

    // Filtering. Each returns a new list, changes nothing, and evaluates afresh.
    //
    // A kind gives that kind's group (empty when it has none); a predicate
    // gives symbolsMatchingPredicate.
    SymbolList symbolsMatching(const SymbolPredicate& predicate, bool isCaseSensitive) const;
    // A compound predicate gives symbolsMatchingCompoundPredicate; a
    // comparison filters all items.
    SymbolList symbolsMatchingPredicate(const Predicate& predicate, bool isCaseSensitive) const;
    // And: all items narrowed by each comparison row in turn (other rows,
    // nested compounds included, narrow nothing). Or: each comparison row's
    // items over all items (other rows give none), concatenated, keeping the
    // first of equal items (same identifier text). Not and other types: none.
    SymbolList symbolsMatchingCompoundPredicate(const CompoundPredicate& predicate, bool isCaseSensitive) const;
    // symbols narrowed by one comparison: unchanged when the constant is
    // absent, not text or empty (after lower-casing when case does not count).
    SymbolList filterByComparison(const ComparisonPredicate& comparison, const SymbolList& symbols,
                                  bool isCaseSensitive) const;
    // Whether one item satisfies one comparison. constant is already prepared
    // (lower-cased when case does not count). Keys: "filename" (the decoded
    // file path), "symbolName", "symbolKind" (the kind's display name, equal
    // only), "containerName" (never for an item without one). Operators:
    // equal, begins with, ends with, contains; any other key or operator
    // never matches. Without case, the item's text is fully lower-cased.
    static bool comparisonMatches(const SymbolInformation& symbol, std::string_view key, std::string_view constant,
                                  bool isCaseSensitive, PredicateOperatorType operatorType);

Q_SIGNALS:
    void changed();
    void symbolReferencesChanged(const std::shared_ptr<SymbolInformation>& symbol);

private:
    class TextCache;
    using Indexes = std::vector<std::uint32_t>;

    // The same rules as filterByComparison, over the items at the candidate
    // indexes; none stands for every item, given and returned.
    std::optional<Indexes> narrowByComparison(const ComparisonPredicate& comparison, std::optional<Indexes> candidates,
                                              bool isCaseSensitive) const;
    SymbolList symbolsAt(const std::optional<Indexes>& indexes) const;
    void resetTextCache();

    SymbolList m_workspaceSymbols;
    SymbolsByKind m_workspaceSymbolsByKind;
    SymbolsByID m_workspaceSymbolsByID;
    SymbolList m_builtInSymbols;
    std::optional<std::string> m_projectID;
    std::vector<TopLevelScope> m_topLevelScopes;
    bool m_showServerError = false;
    std::optional<ServerError> m_serverError;
    std::int64_t m_unreadableFilesCount = 0;
    bool m_showCreateCompilationDatabaseAlert = false;

    // The compared texts of each item of m_workspaceSymbols (same index),
    // made when a filter first needs them.
    std::unique_ptr<TextCache> m_textCache;
};

}  // namespace lorvane
