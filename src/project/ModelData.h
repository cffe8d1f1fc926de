#pragma once

#include "lsp/LazilyLoadedSymbolReferences.h"
#include "lsp/ServerError.h"
#include "lsp/SymbolInformation.h"
#include "lsp/SymbolKind.h"
#include "project/Predicate.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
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
// new state. Each says what changed, so that a table over the items can follow
// without resetting: symbolsReset() when the list is stored anew or emptied,
// symbolsAppended(first, count) for items added at its end,
// symbolsChanged(rows) for items changed in place, symbolReferencesChanged(item)
// when one item's calls list is set through the model, and flagsChanged() for
// the scopes, the server error and the alert flags, which are not items.
// changed() follows every one of them but symbolReferencesChanged, once per
// operation (or batch), for observers that only redraw.
class ModelData : public QObject {
    Q_OBJECT

public:
    using SymbolList = std::vector<std::shared_ptr<SymbolInformation>>;
    using SymbolsByKind = std::map<SymbolKind, SymbolList>;
    using SymbolsByID = std::unordered_map<std::string, std::shared_ptr<SymbolInformation>>;
    // Indexes into workspaceSymbols(), ascending unless said otherwise.
    using Rows = std::vector<std::uint32_t>;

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
    // The item stored under id in workspaceSymbolsByID, or nullptr.
    std::shared_ptr<SymbolInformation> symbolWithID(std::string_view id) const;
    // The row of the item whose identifier text is id (as the item's id()
    // reads now): of items sharing the text, the first one not flagged
    // removed, in list order, or the first of them when all are removed;
    // none when no item has it. Follows removed flags as they change.
    std::optional<std::uint32_t> rowOfID(std::string_view id) const;
    // The item at rowOfID(id), as the selection and the views resolve one; or
    // nullptr.
    std::shared_ptr<SymbolInformation> firstSymbolWithID(std::string_view id) const;
    // The row of this very item, or none when it is not listed.
    std::optional<std::uint32_t> rowOf(const SymbolInformation& symbol) const;
    // The rows of the items whose decoded file path is exactly path.
    Rows rowsInFile(std::string_view path) const;
    // Empty; emptied again by clearSymbols.
    const SymbolList& builtInSymbols() const { return m_builtInSymbols; }

    // The project whose items the model holds: its folder URL text, the key of
    // the project registry. Set by whoever opens a project; none after
    // clearSymbols. Results loaded for another project are not stored.
    const std::optional<std::string>& projectID() const { return m_projectID; }
    // Another project drops a store still building in the background.
    void setProjectID(std::optional<std::string> projectID);

    const std::vector<TopLevelScope>& topLevelScopes() const { return m_topLevelScopes; }
    void setTopLevelScopes(std::vector<TopLevelScope> scopes);

    bool showServerError() const { return m_showServerError; }
    void setShowServerError(bool show);

    const std::optional<ServerError>& serverError() const { return m_serverError; }
    void setServerError(std::optional<ServerError> error);

    // How many files of the last whole-project load the language server
    // could not read (their document-symbol answers failed); the status line
    // shows it. Sends flagsChanged() and changed() when it changes.
    std::int64_t unreadableFilesCount() const { return m_unreadableFilesCount; }
    void setUnreadableFilesCount(std::int64_t count);

    bool showCreateCompilationDatabaseAlert() const { return m_showCreateCompilationDatabaseAlert; }
    void setShowCreateCompilationDatabaseAlert(bool show);

    // Replaces the items with symbols (null entries are left out), gives each
    // its identifier text (which reads the declaration from the project's
    // source cache) and rebuilds the indexes, in one pass each. Sends
    // symbolsReset().
    void setWorkspaceSymbols(SymbolList symbols);
    // The same store with the work done on the background pool: symbols are
    // put in order there by arrange (when given), null entries left out,
    // given their identifier texts (the worker reads the source files
    // itself, for the items of the projects open now) and indexed, and the
    // rows of the predicates filters used last are built over them
    // (hasRowsAtHand); then, in later turns of the main thread, the changes
    // recorded meanwhile (see replayAfterBackgroundStore and
    // startRecordingChanges) are made again over the new items, a slice of
    // them per turn (setReplaySlice), with those made to the model's items
    // in the meantime recorded behind them; once none is left, the new list
    // and indexes take the place of the old ones at once, symbolsReset() is
    // sent and stored is called. The old list and indexes
    // are let go of on the background pool (an old item that someone still holds
    // stays until they let go of it), so the main thread never frees them;
    // symbols are best made off the main thread too, as a load's are, so
    // that none of their memory is the main thread's allocator's to sort
    // out. Nothing else may read or change the items of symbols
    // until they are stored: they are the caller's alone, as a load's new
    // items are. Until then the model keeps its items. A later store of
    // either kind, clearSymbols or another projectID drops this one: it is
    // not stored and stored is not called.
    void setWorkspaceSymbolsInBackground(SymbolList symbols, std::function<void(SymbolList&)> arrange,
                                         std::function<void()> stored);
    // Whether a background store is building.
    bool isStoringInBackground() const { return m_pendingStore.has_value(); }
    // Whether a background store (a whole-project load's) put its list in
    // place since the items were last cleared; set before its symbolsReset(),
    // so that every window showing the model tells the same about it.
    bool hasStoredInBackground() const { return m_storedInBackground; }
    // While a background store builds, or while changes are recorded (see
    // startRecordingChanges), keeps change, a change just made to the present
    // items (a file indexed again, say), to make it again over the new items
    // once they are stored, in the order recorded; the new items may have
    // been read before it. Does nothing otherwise (so recorded changes made
    // again over the new items record nothing). markSymbolsRemoved records
    // itself.
    void replayAfterBackgroundStore(std::function<void(ModelData&)> change);
    // Records the changes made from now on (replayAfterBackgroundStore) for
    // the next background store, whose list is being read from now on (a
    // whole-project load that starts): that store makes them again over its
    // items, which may have been read before them. The store takes the
    // recording over; stopRecordingChanges ends one that no store took (the
    // load ended without a result). A store made at once, clearSymbols and
    // another projectID end it too.
    void startRecordingChanges();
    void stopRecordingChanges();
    bool isRecordingChanges() const { return m_recordingChanges; }
    // How long one turn of the main thread makes recorded changes again over
    // a stored list before it lets other events run (at least one change per
    // turn): the changes are made over the new items in as many turns as
    // they need, the model keeping its items until the last one is made.
    static constexpr std::chrono::milliseconds defaultReplaySlice{5};
    void setReplaySlice(std::chrono::nanoseconds slice) { m_replaySlice = slice; }
    // Gives the item its identifier text, appends it to the list and to its
    // kind's group (made when the kind has none) and stores it under its
    // identifier text, replacing what was stored there. A null item is
    // ignored. Sends symbolsAppended for the one row (inside a batch, once
    // for all rows the batch added).
    void addSymbol(std::shared_ptr<SymbolInformation> symbol);
    // Flags removed every item whose decoded file path is exactly path (case
    // counts); nothing leaves any collection (and again over a list that a
    // background store is building). Sends symbolsChanged for those
    // rows, if any, and changed() also when no item has the path.
    void markSymbolsRemoved(std::string_view path);
    // The same for every item whose decoded file path lies inside the folder
    // at folder, by whole path components: "/p/src" holds "/p/src/a.ts" and
    // "/p/src/x/b.ts" but not "/p/src2/a.ts". One symbolsChanged for all.
    void markSymbolsRemovedInFolder(std::string_view folder);
    // Empties the items, both indexes and the built-in items, and forgets the
    // project, the count of files its load could not read and that a
    // background store put its list in place; the scopes and
    // the flags keep their values. Sends symbolsReset().
    void clearSymbols();

    // Holds back the item signals until the outermost batch ends, then sends
    // each kind at most once: symbolsChanged with every row changed in place,
    // symbolsAppended with every row added, and one changed(). Storing or
    // clearing the list inside a batch sends its reset at once and drops what
    // the batch had gathered.
    class Batch {
    public:
        explicit Batch(ModelData& model);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ModelData& m_model;
    };

    // Which texts of the items a change made in place touched.
    enum class ItemTexts {
        changed,    // a name, location or container
        unchanged,  // only removed flags or calls lists
    };
    // Announces changes made in place to the items at rows (their location,
    // container or removed flag, or a calls list set directly): sends
    // symbolsChanged(rows) and changed(). The model keeps each item's
    // identifier text and the filters' lower-cased and decoded texts, so
    // whoever changes an item's name, location or container in place must
    // call this afterwards with ItemTexts::changed: the model then makes
    // those texts again for these rows (the identifier index keeps the text
    // an item was stored under). Rows out of range are ignored.
    void notifySymbolsChanged(const Rows& rows, ItemTexts texts);
    // The same for one item, at its row; only changed() when it is not listed.
    void notifySymbolChanged(const std::shared_ptr<SymbolInformation>& symbol, ItemTexts texts);
    // The same for every item.
    void notifyChanged(ItemTexts texts = ItemTexts::changed);
    // Set one of an item's calls lists and send symbolReferencesChanged(item);
    // changed() is not sent (call notifyChanged(ItemTexts::unchanged) when the
    // model's observers should redraw as well).
    void setIncomingCallingSymbols(const std::shared_ptr<SymbolInformation>& symbol,
                                   LazilyLoadedSymbolReferences references);
    void setOutgoingCallingSymbols(const std::shared_ptr<SymbolInformation>& symbol,
                                   LazilyLoadedSymbolReferences references);

    // Filtering. Each returns a new list and changes no item; each evaluates
    // afresh, except that a predicate's rows built with a background store
    // are reused while the items stay as stored (rowsMatchingPredicate, which
    // also notes the predicates used last). The rows... forms give the rows
    // of workspaceSymbols() in the order the list form gives the items, so a
    // table can show them without copying items.
    Rows rowsMatching(const SymbolPredicate& predicate, bool isCaseSensitive) const;
    // The rows of a predicate that was used before a background store are
    // built with the stored list (see hasRowsAtHand).
    Rows rowsMatchingPredicate(const Predicate& predicate, bool isCaseSensitive) const;
    Rows rowsMatchingCompoundPredicate(const CompoundPredicate& predicate, bool isCaseSensitive) const;
    // Whether rowsMatchingPredicate has the rows of predicate at hand: a
    // background store builds them with its list for the last few predicates
    // used before it, and they hold until the items change (an item added,
    // or a name, location or container changed in place).
    bool hasRowsAtHand(const Predicate& predicate, bool isCaseSensitive) const;
    // Every row, in list order.
    Rows allRows() const;
    // Of rows, in their order, those whose item's decoded file path begins
    // with folderPath (case counts).
    Rows rowsInFolder(const Rows& rows, std::string_view folderPath) const;
    // Of rows, in their order, those whose item's name contains term without
    // regard to case (both fully lower-cased); all of them for an empty term.
    Rows rowsWhoseNameContains(const Rows& rows, std::string_view term) const;
    // The items at rows, in that order.
    SymbolList symbolsAt(const Rows& rows) const;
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
    void symbolsReset();
    void symbolsAppended(qsizetype first, qsizetype count);
    void symbolsChanged(const std::vector<std::uint32_t>& rows);
    void symbolReferencesChanged(const std::shared_ptr<SymbolInformation>& symbol);
    void flagsChanged();
    void changed();

private:
    class TextCache;
    struct Contents;
    // The rows of the items that share one identifier text, ascending: the
    // smallest, and the others when there are any (most texts have one item).
    struct RowsWithID {
        std::uint32_t first = 0;
        std::unique_ptr<std::vector<std::uint32_t>> others;

        void insert(std::uint32_t row);
        // Whether no row is left.
        bool erase(std::uint32_t row);
    };
    // Identifier texts found by a string_view.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using RowIndex = std::unordered_map<std::string, RowsWithID, TextHash, std::equal_to<>>;
    using Indexes = std::vector<std::uint32_t>;

    // Builds what storing symbols puts in place (null entries already left
    // out). The identifier texts are made with makeIdentifiers, which gives
    // each item its text. The filters' texts of textColumns (one bit per
    // TextCache column) are made as well. Runs on any thread.
    static std::unique_ptr<Contents> buildContents(SymbolList symbols,
                                                   const std::function<void(SymbolInformation&)>& makeIdentifiers,
                                                   std::uint32_t textColumns);
    // Puts contents in place of the model's list and indexes; contents then
    // holds the old ones. Sends nothing.
    void swapContents(Contents& contents);
    // Drops the background store, if any, and what it recorded.
    void dropBackgroundStore();
    // Lets go of the staged items of a background store, if any.
    void dropStagedItems();
    // Takes a background store's contents, unless it was dropped: puts them
    // in place at once when no change was recorded, or stages them for the
    // recorded changes first.
    void finishBackgroundStore(std::uint64_t generation, std::shared_ptr<Contents> contents);
    // Makes recorded changes again over the staged items, then builds the
    // rows of the filters used last that those changes dropped, for one
    // slice of this turn, and goes on in a later turn until nothing is left;
    // then puts the staged items in place, in a turn of its own. Does
    // nothing once the store was dropped.
    void completeStagedStore(std::uint64_t generation);
    // Puts a background store's contents in place of the model's list and
    // indexes (contents then holds the old ones), ends the store, sends
    // symbolsReset() and calls its completion.
    void putStoreInPlace(Contents& contents);
    // Lets go of contents on the background pool, the items included.
    static void releaseInBackground(std::shared_ptr<Contents> contents);

    // A predicate used by a filter, and the rows it selects from a list.
    struct RecentFilter {
        Predicate predicate;
        bool isCaseSensitive = false;
    };
    struct BuiltRows {
        Predicate predicate;
        bool isCaseSensitive = false;
        Rows rows;
    };
    // How many of the predicates used last a background store builds rows for.
    static constexpr std::size_t recentFiltersKept = 8;

    // The filters' rules over a list of items and the texts kept of it (made
    // there as needed); they run on any thread for a list no other thread
    // touches.
    static Rows evaluatePredicate(const Predicate& predicate, bool isCaseSensitive, const SymbolList& symbols,
                                  TextCache& texts);
    static Rows evaluateCompound(const CompoundPredicate& predicate, bool isCaseSensitive, const SymbolList& symbols,
                                 TextCache& texts);
    // The same rules as filterByComparison, over the items at the candidate
    // indexes; none stands for every item, given and returned.
    static std::optional<Indexes> narrowByComparison(const ComparisonPredicate& comparison,
                                                     std::optional<Indexes> candidates, bool isCaseSensitive,
                                                     const SymbolList& symbols, TextCache& texts);
    static Rows orElseAll(std::optional<Indexes> indexes, std::size_t count);
    // Puts the predicate first among the recent filters.
    void noteFilterUsed(const Predicate& predicate, bool isCaseSensitive) const;
    void resetTextCache();
    // The rows of the items whose identifier text is id, or nullptr.
    const RowsWithID* rowsWithID(std::string_view id) const;
    // Moves the changed rows whose kind is not the one they are indexed under.
    void reindexKinds(const Rows& rows);
    void noteFlagsChanged();
    // Flags the items at rows removed and announces them as changed.
    void markRowsRemoved(const Rows& rows);
    // Sends symbolsReset() after the list was stored anew or emptied.
    void announceReset();
    // Sends changed(), or leaves it to the end of the open batch.
    void noteChanged();
    // Sends what the batch gathered, or holds it back while one is open.
    void flushItemSignals();

    SymbolList m_workspaceSymbols;
    SymbolsByKind m_workspaceSymbolsByKind;
    // The rows of each kind, ascending; follows in-place changes of a kind.
    std::map<SymbolKind, Rows> m_rowsByKind;
    SymbolsByID m_workspaceSymbolsByID;
    // The rows of each identifier text.
    RowIndex m_rowByID;
    SymbolList m_builtInSymbols;
    std::optional<std::string> m_projectID;
    std::vector<TopLevelScope> m_topLevelScopes;
    bool m_showServerError = false;
    std::optional<ServerError> m_serverError;
    std::int64_t m_unreadableFilesCount = 0;
    bool m_storedInBackground = false;
    bool m_showCreateCompilationDatabaseAlert = false;

    // The compared texts of each item of m_workspaceSymbols (same index),
    // made when a filter first needs them; mutable because reading a column
    // makes it.
    std::unique_ptr<TextCache> m_textCache;
    // The predicates filters used last, the latest first.
    mutable std::vector<RecentFilter> m_recentFilters;
    // The rows of some of them, built with the list by a background store;
    // dropped when the items change.
    std::vector<BuiltRows> m_builtRows;

    // What the open batch gathered.
    int m_batchDepth = 0;
    std::optional<std::size_t> m_appendedFrom;
    Rows m_changedRows;
    bool m_changePending = false;

    // Counts the stores and clears: a background store is put in place only
    // when none came after it.
    std::uint64_t m_storeGeneration = 0;
    // The generation of the background store that is building.
    std::optional<std::uint64_t> m_pendingStore;
    // Whether changes are recorded for a store to come.
    bool m_recordingChanges = false;
    // The changes to make again once it is stored.
    std::vector<std::function<void(ModelData&)>> m_replays;
    // The built store's items while the changes are made again over them,
    // and how many of the changes have been made.
    std::unique_ptr<ModelData> m_staged;
    std::size_t m_replayed = 0;
    std::chrono::nanoseconds m_replaySlice = defaultReplaySlice;
    // Called once it is stored.
    std::function<void()> m_whenStored;
};

}  // namespace lorvane
