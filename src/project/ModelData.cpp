/*
 * Holds the project's list of items together with the indexes built over it: items and rows by
 * kind, the item and all rows for each identifier text, a cache of lower-cased and decoded texts,
 * and the rows of recently used filters. A list is stored at once on the main thread, or built
 * with all its indexes on the background pool and put in place later. While a background store is
 * pending, each change to the model's items is also recorded as a function and replayed over the
 * new list, a time slice per main-thread turn, before that list takes the model's place. Edits
 * keep every index in step and announce rows through signals that a Batch holds back until its
 * outermost scope ends. Filters run predicates over the cached texts and give row numbers, which
 * symbolsAt turns into items.
 */
#include "project/ModelData.h"

#include "platform/BackgroundPool.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/MainThread.h"
#include "platform/MainThreadAssert.h"
#include "platform/MemoryLimit.h"
#include "project/ProjectRegistry.h"
#include "project/SymbolTexts.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ModelData");
    return instance;
}

// The keys a comparison can name; any other key path becomes other, which canMatch rejects, so it
// matches no item.
enum class Key { filename, symbolName, symbolKind, containerName, other };

// Exact, case-sensitive comparison of the key path: "Filename" is other, not filename.
Key keyOf(std::string_view keyPath) {
    if (keyPath == "filename")
        return Key::filename;
    if (keyPath == "symbolName")
        return Key::symbolName;
    if (keyPath == "symbolKind")
        return Key::symbolKind;
    if (keyPath == "containerName")
        return Key::containerName;
    return Key::other;
}

// Only these four operators compare text; any other operator makes canMatch false, and the
// comparison then keeps no row at all rather than every row.
bool isTextOperator(PredicateOperatorType operatorType) {
    switch (operatorType) {
    case PredicateOperatorType::equalTo:
    case PredicateOperatorType::beginsWith:
    case PredicateOperatorType::endsWith:
    case PredicateOperatorType::contains:
        return true;
    default:
        return false;
    }
}

// Whether a key and operator can match any item at all.
bool canMatch(Key key, PredicateOperatorType operatorType) {
    if (key == Key::other || !isTextOperator(operatorType))
        return false;
    // A kind can only be tested for equality: symbolKind with beginsWith fails here, so
    // narrowByComparison gives an empty row list and comparisonMatches gives false.
    return key != Key::symbolKind || operatorType == PredicateOperatorType::equalTo;
}

// Tests one item's text for comparisonMatches; an operator other than the four gives false. The
// constant reaching here was prepared by preparedConstant and is never empty.
bool applyOperator(std::string_view text, std::string_view constant, PredicateOperatorType operatorType) {
    switch (operatorType) {
    case PredicateOperatorType::equalTo: return text == constant;
    case PredicateOperatorType::beginsWith: return text.starts_with(constant);
    case PredicateOperatorType::endsWith: return text.ends_with(constant);
    case PredicateOperatorType::contains: return text.find(constant) != std::string_view::npos;
    default: return false;
    }
}

// The display names of the kinds, lower-cased, by raw value.
const std::array<std::string, 27>& lowerKindNames() {
    // Built once, on the first call, through a static local. Each kind's lower-cased name goes to
    // the slot of its raw value; kindText only reads slots 1 to 26.
    static const std::array<std::string, 27> names = [] {
        std::array<std::string, 27> out;
        for (SymbolKind kind : allSymbolKinds())
            out[std::size_t(rawValue(kind))] = text::lowercased(displayName(kind));
        return out;
    }();
    return names;
}

// Case-sensitive comparisons see the display name as it is; the others see the lower-cased table.
// A raw value outside 1..26 yields empty text, which never equals, begins, ends or contains the
// non-empty constant.
std::string_view kindText(SymbolKind kind, bool isCaseSensitive) {
    if (isCaseSensitive)
        return displayName(kind);
    const int raw = rawValue(kind);
    if (raw < 1 || raw > 26)
        return {};
    return lowerKindNames()[std::size_t(raw)];
}

// The comparison's constant ready for comparing, or none when the row
// leaves its list unchanged (no constant, not text, or empty).
std::optional<std::string> preparedConstant(const ComparisonPredicate& comparison, bool isCaseSensitive) {
    // The constant is lower-cased when the comparison ignores case, so both sides are lower-case:
    // "Foo" becomes "foo" and finds "foobar". A constant that lower-cases to empty counts as no
    // constant, and the row leaves its candidates untouched.
    const std::string* constant = comparison.constantText();
    if (!constant)
        return std::nullopt;
    std::string prepared = isCaseSensitive ? *constant : text::lowercased(*constant);
    if (prepared.empty())
        return std::nullopt;
    return prepared;
}

}  // namespace

// The compared texts that take work to make (lower-casing, decoding the
// path), one column per kind of text with one entry per item of
// workspaceSymbols, made for all items when a filter first needs the column.
// A column keeps its texts back to back in one buffer, which a filter reads
// in one sweep. Items only change in place through the re-index merge, which
// announces it with notifyChanged; that drops the columns.
class ModelData::TextCache {
public:
    // columnCount is both the size of the column array and the end of every loop over columns; the
    // other values are indexes into that array and bit positions in madeColumns.
    enum Column { lowerName, decodedPath, lowerPath, lowerContainer, columnCount };

    class Texts {
    public:
        // The number of texts held, which is also the number of items the column was made for;
        // zero means not made.
        std::size_t size() const { return m_ends.size(); }
        std::string_view operator[](std::size_t index) const {
            // Texts lie back to back and each entry records where its text ends. Appending "ab"
            // then "c" gives characters "abc" and ends {2, 3}, so index 1 spans 2..3 and is "c".
            const std::size_t begin = index == 0 ? 0 : m_ends[index - 1];
            return std::string_view(m_characters).substr(begin, m_ends[index] - begin);
        }
        void append(std::string_view text) {
            m_characters += text;
            m_ends.push_back(m_characters.size());
        }
        // Replaces the column with an empty one, so size() becomes zero and the column counts as
        // not made.
        void clear() { *this = {}; }
        // Room for count texts as long as the present ones on average.
        void reserve(std::size_t count) {
            if (count <= m_ends.size())
                return;
            // Estimated from the average length so far, by integer division: 300 characters over
            // 100 texts and a count of 150 reserve 3 * 150 = 450 characters.
            m_characters.reserve(m_ends.empty() ? 0 : m_characters.size() / m_ends.size() * count);
            m_ends.reserve(count);
        }

    private:
        std::string m_characters;
        std::vector<std::size_t> m_ends;
    };

    // Every column becomes unmade; the next filter that needs one makes it again for the whole
    // list.
    void reset() {
        for (Texts& texts : m_columns)
            texts.clear();
    }

    // Room in each made column for count items.
    void reserve(std::size_t count) {
        // Only made columns get room; an empty one stays empty so that it still reads as not made.
        for (Texts& texts : m_columns) {
            if (texts.size() > 0)
                texts.reserve(count);
        }
    }

    // One bit per column, by its value: lowerName is bit 0 (1), decodedPath bit 1 (2), lowerPath
    // bit 2 (4), lowerContainer bit 3 (8).
    static std::uint32_t bit(Column which) { return std::uint32_t(1) << which; }

    // The columns made for a list of count items, one bit each.
    std::uint32_t madeColumns(std::size_t count) const {
        // A column counts only when it holds exactly count texts, so a stale column is left out;
        // with count zero nothing counts, since an empty column cannot be told from an unmade one.
        std::uint32_t made = 0;
        for (int which = 0; which < columnCount; ++which) {
            if (count > 0 && m_columns[which].size() == count)
                made |= bit(Column(which));
        }
        return made;
    }

    // The column for symbols, made when it is not there.
    const Texts& column(Column which, const SymbolList& symbols) {
        // A size other than the list's means unmade or stale: the column is remade for every item,
        // in list order. Each item is dereferenced, so the list must hold no nulls, which the
        // stores and addSymbol ensure.
        Texts& texts = m_columns[which];
        if (texts.size() != symbols.size()) {
            texts.clear();
            for (const auto& symbol : symbols)
                texts.append(make(which, *symbol));
        }
        return texts;
    }

    // Drops each made column in which the text of one of rows is no longer
    // what it holds; the others stay.
    void refresh(const Rows& rows, const SymbolList& symbols) {
        // An unmade column is skipped. In a made one, the first row whose new text differs drops
        // the whole column; a later column() call remakes it, and columns whose texts all still
        // agree are kept.
        for (int which = 0; which < columnCount; ++which) {
            Texts& texts = m_columns[which];
            if (texts.size() != symbols.size())
                continue;
            for (std::uint32_t row : rows) {
                if (make(Column(which), *symbols[row]) != texts[row]) {
                    texts.clear();
                    break;
                }
            }
        }
    }

    // Keeps the columns that are made in step with an item appended to the list.
    void append(const SymbolInformation& symbol, std::size_t newSize) {
        for (int which = 0; which < columnCount; ++which) {
            Texts& texts = m_columns[which];
            // A made column for the list before the append has one text fewer than newSize and
            // gains the new item's text; any other column is cleared. With 10 items and a made
            // column of 10, newSize 11 appends; an unmade column of size 0 is cleared and stays
            // unmade.
            if (texts.size() + 1 == newSize)
                texts.append(make(Column(which), symbol));
            else
                texts.clear();
        }
    }

private:
    // The text each column holds for one item; an item without a container name gets an empty
    // text, so the column still has one entry per item.
    static std::string make(Column which, const SymbolInformation& symbol) {
        switch (which) {
        case lowerName: return text::lowercased(symbol.name);
        case decodedPath: return fileurl::decodedPath(symbol.location.uri);
        case lowerPath: return text::lowercased(fileurl::decodedPath(symbol.location.uri));
        case lowerContainer: return symbol.containerName ? text::lowercased(*symbol.containerName) : std::string();
        case columnCount: break;
        }
        return {};
    }

    std::array<Texts, columnCount> m_columns;
};

// A stored list with everything built over it.
struct ModelData::Contents {
    // Each member mirrors one of the model's own, member for member, so that swapContents can
    // exchange a whole prepared list with the model's at once.
    SymbolList symbols;
    SymbolsByKind byKind;
    std::map<SymbolKind, Rows> rowsByKind;
    SymbolsByID byID;
    RowIndex rowByID;
    std::unique_ptr<TextCache> texts = std::make_unique<TextCache>();
    std::vector<BuiltRows> builtRows;
};

// Keeps first as the smallest row and others ascending without duplicates. With first 5 and others
// {8}, inserting 3 gives first 3 and others {5, 8}; inserting 6 then lands between 5 and 8;
// inserting 8 again changes nothing.
void ModelData::RowsWithID::insert(std::uint32_t row) {
    if (row == first)
        return;
    if (!others)
        others = std::make_unique<std::vector<std::uint32_t>>();
    if (row < first) {
        // Legal because first is below every row in others, so putting it at the front keeps
        // others ascending.
        others->insert(others->begin(), first);
        first = row;
        return;
    }
    const auto at = std::lower_bound(others->begin(), others->end(), row);
    if (at == others->end() || *at != row)
        others->insert(at, row);
}

// Returns true only when row was the entry's sole row, telling the caller to remove the entry,
// which is left as it was. First 3 with others {5}: erasing 3 makes 5 first, frees the empty
// vector and returns false.
bool ModelData::RowsWithID::erase(std::uint32_t row) {
    if (row == first) {
        if (!others)
            return true;
        first = others->front();
        others->erase(others->begin());
    } else if (others) {
        const auto at = std::lower_bound(others->begin(), others->end(), row);
        if (at != others->end() && *at == row)
            others->erase(at);
    }
    if (others && others->empty())
        others.reset();
    return false;
}

// The model always has a text cache, so filters and rowsInFile can use m_textCache without a
// check.
ModelData::ModelData(QObject* parent) : QObject(parent), m_textCache(std::make_unique<TextCache>()) {}

ModelData::~ModelData() = default;

// One item per identifier text: when several items share a text, it is the one that buildContents
// or addSymbol stored last.
std::shared_ptr<SymbolInformation> ModelData::symbolWithID(std::string_view id) const {
    const auto it = m_workspaceSymbolsByID.find(std::string(id));
    return it == m_workspaceSymbolsByID.end() ? nullptr : it->second;
}

// Found with the view itself, without building a string, which needs a map with a transparent
// comparator.
const ModelData::RowsWithID* ModelData::rowsWithID(std::string_view id) const {
    const auto it = m_rowByID.find(id);
    return it == m_rowByID.end() ? nullptr : &it->second;
}

// Prefers the first live row in ascending order; the first row is returned only when every row is
// removed or it is the only one. Rows {2, 9} with row 2 removed and row 9 live give 9.
std::optional<std::uint32_t> ModelData::rowOfID(std::string_view id) const {
    const RowsWithID* rows = rowsWithID(id);
    if (!rows)
        return std::nullopt;
    if (!rows->others || !m_workspaceSymbols[rows->first]->removed)
        return rows->first;
    for (std::uint32_t row : *rows->others) {
        if (!m_workspaceSymbols[row]->removed)
            return row;
    }
    return rows->first;
}

std::shared_ptr<SymbolInformation> ModelData::firstSymbolWithID(std::string_view id) const {
    const auto row = rowOfID(id);
    return row ? m_workspaceSymbols[*row] : nullptr;
}

std::optional<std::uint32_t> ModelData::rowOf(const SymbolInformation& symbol) const {
    // The index finds the item among those that share its text, unless its
    // text changed since it was announced.
    if (const RowsWithID* rows = rowsWithID(symbol.id())) {
        if (m_workspaceSymbols[rows->first].get() == &symbol)
            return rows->first;
        if (rows->others) {
            for (std::uint32_t row : *rows->others) {
                if (m_workspaceSymbols[row].get() == &symbol)
                    return row;
            }
        }
    }
    // The item is not under its current text in the index: every row is compared by object
    // identity, in list order.
    for (std::size_t index = 0; index < m_workspaceSymbols.size(); ++index) {
        if (m_workspaceSymbols[index].get() == &symbol)
            return std::uint32_t(index);
    }
    return std::nullopt;
}

// Compares whole decoded paths exactly, making the decodedPath column for all items first if it is
// not made.
ModelData::Rows ModelData::rowsInFile(std::string_view path) const {
    const auto& paths = m_textCache->column(TextCache::decodedPath, m_workspaceSymbols);
    Rows rows;
    for (std::size_t index = 0; index < m_workspaceSymbols.size(); ++index) {
        if (paths[index] == path)
            rows.push_back(std::uint32_t(index));
    }
    return rows;
}

void ModelData::setTopLevelScopes(std::vector<TopLevelScope> scopes) {
    LORVANE_ASSERT_MAIN_THREAD();
    // Each setter returns early on an equal value, so flagsChanged and changed are emitted only
    // for a real change.
    if (scopes == m_topLevelScopes)
        return;
    m_topLevelScopes = std::move(scopes);
    noteFlagsChanged();
}

void ModelData::setShowServerError(bool show) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (show == m_showServerError)
        return;
    m_showServerError = show;
    noteFlagsChanged();
}

void ModelData::setServerError(std::optional<ServerError> error) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (error == m_serverError)
        return;
    m_serverError = std::move(error);
    noteFlagsChanged();
}

void ModelData::setUnreadableFilesCount(std::int64_t count) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (count == m_unreadableFilesCount)
        return;
    m_unreadableFilesCount = count;
    noteFlagsChanged();
}

void ModelData::setShowCreateCompilationDatabaseAlert(bool show) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (show == m_showCreateCompilationDatabaseAlert)
        return;
    m_showCreateCompilationDatabaseAlert = show;
    noteFlagsChanged();
}

// Also reports the general change, which noteChanged holds back while a Batch is open.
void ModelData::noteFlagsChanged() {
    Q_EMIT flagsChanged();
    noteChanged();
}

void ModelData::setProjectID(std::optional<std::string> projectID) {
    LORVANE_ASSERT_MAIN_THREAD();
    // A store started for another project must not land on this one, so a different ID drops it
    // along with its recorded changes and staged items.
    if (projectID != m_projectID)
        dropBackgroundStore();
    m_projectID = std::move(projectID);
}

// Static, and run both on the main thread and on the background pool; it touches only the list and
// the Contents it returns.
std::unique_ptr<ModelData::Contents> ModelData::buildContents(
    SymbolList symbols, const std::function<void(SymbolInformation&)>& makeIdentifiers, std::uint32_t textColumns) {
    auto contents = std::make_unique<Contents>();
    for (std::size_t row = 0; row < symbols.size(); ++row) {
        // Rows are pushed in ascending order, so each kind's row list starts sorted, which the
        // binary searches in reindexKinds rely on.
        contents->byKind[symbols[row]->kind].push_back(symbols[row]);
        contents->rowsByKind[symbols[row]->kind].push_back(std::uint32_t(row));
    }

    // Room for the items that edits add later, a file's new declarations
    // one by one: without it the first of them would grow the list and both
    // identifier indexes, and the texts made below, all at once, on the main
    // thread.
    const std::size_t room = symbols.size() + symbols.size() / 8;
    contents->byID.reserve(room);
    contents->rowByID.reserve(room);
    for (std::size_t row = 0; row < symbols.size(); ++row) {
        const auto& symbol = symbols[row];
        // Each item gets its identifier before its stored identifier text is read below.
        makeIdentifiers(*symbol);
        // Items sharing a text replace each other in byID, so the last row's item wins there,
        // while rowByID keeps every row of the text.
        contents->byID.insert_or_assign(symbol->storedID(), symbol);
        const auto [entry, inserted] = contents->rowByID.try_emplace(symbol->storedID());
        if (inserted)
            entry->second.first = std::uint32_t(row);
        else
            entry->second.insert(std::uint32_t(row));
    }

    // Makes ahead only the columns requested by textColumns; those left out are made later by the
    // first filter that needs them.
    for (int which = 0; which < TextCache::columnCount; ++which) {
        if (textColumns & TextCache::bit(TextCache::Column(which)))
            contents->texts->column(TextCache::Column(which), symbols);
    }
    // Comes after the columns are made, since the cache gives room only to made columns and
    // estimates it from their texts.
    contents->texts->reserve(room);
    symbols.reserve(room);
    contents->symbols = std::move(symbols);
    return contents;
}

void ModelData::swapContents(Contents& contents) {
    std::swap(m_workspaceSymbols, contents.symbols);
    std::swap(m_workspaceSymbolsByKind, contents.byKind);
    std::swap(m_rowsByKind, contents.rowsByKind);
    std::swap(m_workspaceSymbolsByID, contents.byID);
    std::swap(m_rowByID, contents.rowByID);
    std::swap(m_textCache, contents.texts);
    std::swap(m_builtRows, contents.builtRows);
}

void ModelData::setWorkspaceSymbols(SymbolList symbols) {
    LORVANE_ASSERT_MAIN_THREAD();
    dropBackgroundStore();
    ++m_storeGeneration;
    // Null items are removed first: the cache and the indexes dereference every item.
    std::erase(symbols, nullptr);
    symboltexts::IdentifierMaker identifiers;
    const std::unique_ptr<Contents> contents = buildContents(
        std::move(symbols), [&identifiers](SymbolInformation& symbol) { identifiers.assign(symbol); }, 0);
    swapContents(*contents);
    announceReset();
}

void ModelData::setWorkspaceSymbolsInBackground(SymbolList symbols, std::function<void(SymbolList&)> arrange,
                                                std::function<void()> stored) {
    LORVANE_ASSERT_MAIN_THREAD();
    // A store still building is replaced; what it recorded stays, since the
    // new items may have been read before those changes as well.
    const std::uint64_t generation = ++m_storeGeneration;
    // Only a result carrying this generation is accepted; a newer store, setWorkspaceSymbols,
    // clearSymbols or a project change replaces or clears it, and that result is then released
    // unused.
    m_pendingStore = generation;
    dropStagedItems();
    // The store takes what was recorded for it, and records on.
    m_recordingChanges = false;
    m_whenStored = std::move(stored);
    // The open projects are read here on the main thread, and the copy moves into the background
    // task.
    std::set<std::string, std::less<>> openProjects;
    for (const auto& entry : ProjectRegistry::shared().openProjects)
        openProjects.insert(entry.first);
    // The filters' texts that the window reads first (names and paths), and
    // those the filters shown so far have needed: made here, a whole list's
    // worth of them would take the main thread far longer than a frame
    // right after the store.
    const std::uint32_t textColumns = TextCache::bit(TextCache::lowerName) | TextCache::bit(TextCache::decodedPath) |
                                      m_textCache->madeColumns(m_workspaceSymbols.size());
    // And the rows of the filters used last, which the lists on show ask
    // for again as soon as the new list is in place.
    backgroundPool().start([self = QPointer<ModelData>(this), generation, symbols = std::move(symbols),
                            arrange = std::move(arrange), openProjects = std::move(openProjects),
                            textColumns, filters = m_recentFilters]() mutable {
        // Null items are removed before arrange sees the list, as the indexes and texts
        // dereference every item.
        std::erase(symbols, nullptr);
        if (arrange)
            arrange(symbols);
        symboltexts::IdentifierMaker identifiers(std::move(openProjects));
        std::shared_ptr<Contents> contents = buildContents(
            std::move(symbols), [&identifiers](SymbolInformation& symbol) { identifiers.assign(symbol); }, textColumns);
        // The filters were copied from the recent list when the store started; their rows are
        // built against the new list and its texts.
        for (auto& filter : filters) {
            Rows rows = evaluatePredicate(filter.predicate, filter.isCaseSensitive, contents->symbols, *contents->texts);
            contents->builtRows.push_back({std::move(filter.predicate), filter.isCaseSensitive, std::move(rows)});
        }
        // Posted against the application rather than the model, so it still runs after the model
        // is gone; the QPointer is read only there, on the main thread, and a gone model's result
        // is released in the background.
        postToMain(applicationContext(), [self, generation, contents]() mutable {
            if (self)
                self->finishBackgroundStore(generation, std::move(contents));
            else
                releaseInBackground(std::move(contents));
        });
    });
}

void ModelData::finishBackgroundStore(std::uint64_t generation, std::shared_ptr<Contents> contents) {
    // This store was superseded or dropped since it started; its result is released without
    // touching the model.
    if (m_pendingStore != generation) {
        releaseInBackground(std::move(contents));
        return;
    }
    // Nothing was recorded while the list was built, so it takes the model's place in this same
    // turn.
    if (m_replays.empty()) {
        putStoreInPlace(*contents);
        releaseInBackground(std::move(contents));
        return;
    }
    // The changes made meanwhile are made again over the new items before
    // they take the place of the model's, a slice of them per turn of the
    // main thread; until then the model keeps its items, and changes made
    // to them are recorded behind the others.
    m_staged = std::make_unique<ModelData>();
    m_staged->swapContents(*contents);
    m_replayed = 0;
    completeStagedStore(generation);
}

void ModelData::completeStagedStore(std::uint64_t generation) {
    // Stops when the store was superseded or dropped between turns; nothing is left to finish.
    if (m_pendingStore != generation || !m_staged)
        return;
    const auto start = std::chrono::steady_clock::now();
    bool worked = false;
    for (;;) {
        // At least one step runs in every turn; once the slice is used up, the rest continues in a
        // later main-thread turn.
        if (worked && std::chrono::steady_clock::now() - start >= m_replaySlice) {
            postToMain(this, [this, generation] { completeStagedStore(generation); });
            return;
        }
        if (m_replayed < m_replays.size()) {
            // The staged model records nothing: the list grows only by
            // changes made to the model's own items meanwhile.
            const std::function<void(ModelData&)> replay = m_replays[m_replayed++];
            replay(*m_staged);
            worked = true;
            continue;
        }
        // The changes dropped the rows built with the list: those of the
        // filters used last are built again, one per step, so that the lists
        // on show find them at hand once the items are in place.
        const auto unbuilt = std::find_if(m_recentFilters.begin(), m_recentFilters.end(), [&](const RecentFilter& filter) {
            return !m_staged->hasRowsAtHand(filter.predicate, filter.isCaseSensitive);
        });
        if (unbuilt != m_recentFilters.end()) {
            ModelData& staged = *m_staged;
            // Evaluated over the staged list and its own text cache, so the model's items and
            // texts are not touched.
            Rows rows = evaluatePredicate(unbuilt->predicate, unbuilt->isCaseSensitive, staged.m_workspaceSymbols,
                                          *staged.m_textCache);
            staged.m_builtRows.push_back({unbuilt->predicate, unbuilt->isCaseSensitive, std::move(rows)});
            worked = true;
            continue;
        }
        break;
    }
    // Putting the items in place has a turn of its own: the lists on show
    // take the new items in it.
    if (worked) {
        postToMain(this, [this, generation] { completeStagedStore(generation); });
        return;
    }
    // A turn that did no work comes only after replays and rows are all done: the staged contents
    // move out and take the model's place now.
    auto contents = std::make_shared<Contents>();
    m_staged->swapContents(*contents);
    putStoreInPlace(*contents);
    releaseInBackground(std::move(contents));
}

void ModelData::putStoreInPlace(Contents& contents) {
    // Cleared before the swap, so the changes made from now on are not recorded for this store.
    m_pendingStore.reset();
    m_staged.reset();
    m_replayed = 0;
    // A load that started meanwhile records on: its list may have been read
    // before these changes as well.
    if (!m_recordingChanges)
        m_replays.clear();
    // The callback is taken out before the swap and run after announceReset, so it sees the new
    // list and a later store cannot run it a second time.
    const std::function<void()> stored = std::move(m_whenStored);
    m_whenStored = nullptr;

    // The model's old list and indexes end up in contents, which the caller releases on the
    // background pool.
    swapContents(contents);
    m_storedInBackground = true;
    announceReset();
    if (stored)
        stored();
}

void ModelData::releaseInBackground(std::shared_ptr<Contents> contents) {
    // Nothing on the main thread refers to the old list and indexes any more;
    // the items in them that others still hold stay until those let go. A
    // load's items were made on the background pool, and so was everything built
    // over them: their memory never was the main thread's to sort out. What
    // they took goes back to the system, or the process would hold a list's
    // worth more after each Reload.
    backgroundPool().start([contents = std::move(contents)]() mutable {
        // The last reference here is dropped first, and only then is freed memory given back to
        // the system.
        contents.reset();
        memory::returnFreedMemory();
    });
}

// Cancels any background store: a result still being built finds m_pendingStore empty when it
// arrives and is released. Recording ends and recorded changes are discarded.
void ModelData::dropBackgroundStore() {
    m_pendingStore.reset();
    dropStagedItems();
    m_recordingChanges = false;
    m_replays.clear();
    m_whenStored = nullptr;
}

void ModelData::dropStagedItems() {
    if (!m_staged)
        return;
    // The staged list moves into a Contents so that freeing it happens on the background pool.
    auto contents = std::make_shared<Contents>();
    m_staged->swapContents(*contents);
    m_staged.reset();
    m_replayed = 0;
    releaseInBackground(std::move(contents));
}

void ModelData::replayAfterBackgroundStore(std::function<void(ModelData&)> change) {
    LORVANE_ASSERT_MAIN_THREAD();
    // Recorded only while a store is pending or recording is on; a null change is ignored.
    if ((m_pendingStore || m_recordingChanges) && change)
        m_replays.push_back(std::move(change));
}

void ModelData::startRecordingChanges() {
    LORVANE_ASSERT_MAIN_THREAD();
    m_recordingChanges = true;
}

void ModelData::stopRecordingChanges() {
    LORVANE_ASSERT_MAIN_THREAD();
    m_recordingChanges = false;
    // Recorded changes are still needed while a store is pending, and are kept for it then.
    if (!m_pendingStore)
        m_replays.clear();
}

void ModelData::announceReset() {
    // A new list supersedes whatever a batch gathered about the old one.
    m_appendedFrom.reset();
    m_changedRows.clear();
    Q_EMIT symbolsReset();
    noteChanged();
}

void ModelData::noteChanged() {
    // Inside a Batch only the pending mark is set; flushItemSignals emits once the outermost Batch
    // ends.
    if (m_batchDepth > 0)
        m_changePending = true;
    else
        Q_EMIT changed();
}

void ModelData::addSymbol(std::shared_ptr<SymbolInformation> symbol) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (!symbol)
        return;
    // The identifier is assigned before storedID() is used as a key below.
    symboltexts::assignIdentifier(*symbol);
    // The row the item will take once it is pushed below.
    const std::size_t row = m_workspaceSymbols.size();
    m_workspaceSymbolsByKind[symbol->kind].push_back(symbol);
    m_rowsByKind[symbol->kind].push_back(std::uint32_t(row));
    m_workspaceSymbolsByID.insert_or_assign(symbol->storedID(), symbol);
    // The first item with a text creates the entry with its row; a later one adds its row in
    // order.
    if (const auto [entry, inserted] = m_rowByID.try_emplace(symbol->storedID()); inserted)
        entry->second.first = std::uint32_t(row);
    else
        entry->second.insert(std::uint32_t(row));
    m_workspaceSymbols.push_back(std::move(symbol));
    // Called after the push so that newSize counts the new item and a made column stays in step.
    m_textCache->append(*m_workspaceSymbols.back(), m_workspaceSymbols.size());
    // Rows built for earlier filters lack the new item, so all of them are dropped.
    m_builtRows.clear();
    // Keeps the first row appended since the last flush: rows 100 and 101 added inside a Batch
    // give one symbolsAppended(100, 2).
    if (!m_appendedFrom)
        m_appendedFrom = row;
    flushItemSignals();
}

void ModelData::markSymbolsRemoved(std::string_view path) {
    LORVANE_ASSERT_MAIN_THREAD();
    // Recorded before marking, so that a list being stored in the background loses the same file's
    // items once it is in place.
    replayAfterBackgroundStore([path = std::string(path)](ModelData& model) { model.markSymbolsRemoved(path); });
    markRowsRemoved(rowsInFile(path));
}

void ModelData::markSymbolsRemovedInFolder(std::string_view folder) {
    LORVANE_ASSERT_MAIN_THREAD();
    // Trailing slashes go, but a lone "/" is kept: "/a/b//" becomes "/a/b".
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    replayAfterBackgroundStore(
        [folder = std::string(folder)](ModelData& model) { model.markSymbolsRemovedInFolder(folder); });
    // For the root folder, length 0 makes every path starting with "/" and longer than one
    // character match.
    const std::size_t length = folder == "/" ? 0 : folder.size();
    // A folder leaves in one main-thread turn however many items it holds:
    // a URI without escapes is its path after the scheme as it stands, and
    // only the others are decoded (the texts kept for the filters may not
    // be made yet, and making them all would take long).
    static constexpr std::string_view scheme = "file://";
    Rows rows;
    std::string decoded;
    for (std::size_t index = 0; index < m_workspaceSymbols.size(); ++index) {
        const std::string_view uri = m_workspaceSymbols[index]->location.uri;
        std::string_view path;
        if (uri.starts_with(scheme) && uri.find('%') == std::string_view::npos &&
            uri.find(scheme, scheme.size()) == std::string_view::npos) {
            path = uri.substr(scheme.size());
        } else {
            decoded = fileurl::decodedPath(uri);
            path = decoded;
        }
        // The folder must be followed by a slash and at least one more character: for "/a/b",
        // "/a/b/c.swift" matches, "/a/bc/d" does not (its character at 4 is "c"), and "/a/b/"
        // alone does not.
        if (path.size() > length + 1 && path[length] == '/' && path.starts_with(folder.substr(0, length)))
            rows.push_back(std::uint32_t(index));
    }
    markRowsRemoved(rows);
}

void ModelData::markRowsRemoved(const Rows& rows) {
    // Items stay in the list and keep their rows and index entries; only their removed flag is
    // set.
    for (std::uint32_t row : rows)
        m_workspaceSymbols[row]->removed = true;
    m_changedRows.insert(m_changedRows.end(), rows.begin(), rows.end());
    // Set even when rows is empty, so changed is still emitted once the signals are flushed.
    m_changePending = true;
    flushItemSignals();
}

void ModelData::clearSymbols() {
    LORVANE_ASSERT_MAIN_THREAD();
    dropBackgroundStore();
    // The generation only grows, so each later store gets a number that no store started earlier
    // can carry.
    ++m_storeGeneration;
    m_workspaceSymbols.clear();
    m_workspaceSymbolsByKind.clear();
    m_rowsByKind.clear();
    m_workspaceSymbolsByID.clear();
    m_rowByID.clear();
    m_builtRows.clear();
    m_builtInSymbols.clear();
    m_projectID.reset();
    m_unreadableFilesCount = 0;
    m_storedInBackground = false;
    resetTextCache();
    announceReset();
}

void ModelData::notifySymbolsChanged(const Rows& rows, ItemTexts texts) {
    LORVANE_ASSERT_MAIN_THREAD();
    // Rows past the end of the list are ignored.
    Rows valid;
    valid.reserve(rows.size());
    for (std::uint32_t row : rows) {
        if (row < m_workspaceSymbols.size())
            valid.push_back(row);
    }
    if (texts == ItemTexts::changed) {
        // New texts can change what any filter matches, so every row built for a filter is
        // dropped.
        m_builtRows.clear();
        for (std::uint32_t row : valid) {
            SymbolInformation& symbol = *m_workspaceSymbols[row];
            // The text before reassignment, needed to find the row's old index entry.
            const std::string before = symbol.storedID();
            symboltexts::assignIdentifier(symbol);
            if (symbol.storedID() == before)
                continue;
            // The row index follows the new text.
            if (const auto old = m_rowByID.find(before); old != m_rowByID.end() && old->second.erase(row))
                m_rowByID.erase(old);
            if (const auto [entry, inserted] = m_rowByID.try_emplace(symbol.storedID()); inserted)
                entry->second.first = row;
            else
                entry->second.insert(row);
        }
        // Drops each made text column that one of these rows no longer agrees with.
        m_textCache->refresh(valid, m_workspaceSymbols);
    }
    // Kinds are rechecked whatever texts says, since a change of kind alone does not count as a
    // text change.
    reindexKinds(valid);
    m_changedRows.insert(m_changedRows.end(), valid.begin(), valid.end());
    m_changePending = true;
    flushItemSignals();
}

void ModelData::reindexKinds(const Rows& rows) {
    for (std::uint32_t row : rows) {
        const SymbolKind kind = m_workspaceSymbols[row]->kind;
        Rows& wanted = m_rowsByKind[kind];
        // A row still in its kind's list is left; otherwise it is taken from whichever list holds
        // it and inserted in order into its new kind's list.
        if (std::binary_search(wanted.begin(), wanted.end(), row))
            continue;
        for (auto it = m_rowsByKind.begin(); it != m_rowsByKind.end(); ++it) {
            const auto found = std::lower_bound(it->second.begin(), it->second.end(), row);
            if (found == it->second.end() || *found != row)
                continue;
            it->second.erase(found);
            break;
        }
        wanted.insert(std::lower_bound(wanted.begin(), wanted.end(), row), row);
    }
    // A kind whose last row moved away loses its entry, so rowsMatching finds no entry for it and
    // gives no rows.
    std::erase_if(m_rowsByKind, [](const auto& entry) { return entry.second.empty(); });
}

void ModelData::notifySymbolChanged(const std::shared_ptr<SymbolInformation>& symbol, ItemTexts texts) {
    Rows rows;
    if (symbol) {
        // An item not in the list gives no row, and the call then only emits changed.
        if (const auto row = rowOf(*symbol))
            rows.push_back(*row);
    }
    notifySymbolsChanged(rows, texts);
}

void ModelData::notifyChanged(ItemTexts texts) {
    notifySymbolsChanged(allRows(), texts);
}

ModelData::Batch::Batch(ModelData& model) : m_model(model) {
    // Batches nest: only when the outermost ends does depth reach zero and the held-back signals
    // go out.
    ++m_model.m_batchDepth;
}

ModelData::Batch::~Batch() {
    --m_model.m_batchDepth;
    // Runs after the decrement; for an inner Batch the depth is still above zero and nothing is
    // emitted.
    m_model.flushItemSignals();
}

void ModelData::flushItemSignals() {
    if (m_batchDepth > 0)
        return;
    if (!m_changedRows.empty()) {
        Rows rows = std::move(m_changedRows);
        m_changedRows.clear();
        // The rows gathered since the last flush are sorted and deduplicated: {5, 2, 5} is
        // announced as {2, 5}.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        Q_EMIT symbolsChanged(rows);
    }
    if (m_appendedFrom) {
        const std::size_t first = *m_appendedFrom;
        m_appendedFrom.reset();
        // An append also emits changed after symbolsAppended.
        m_changePending = true;
        Q_EMIT symbolsAppended(qsizetype(first), qsizetype(m_workspaceSymbols.size() - first));
    }
    if (m_changePending) {
        m_changePending = false;
        Q_EMIT changed();
    }
}

void ModelData::setIncomingCallingSymbols(const std::shared_ptr<SymbolInformation>& symbol,
                                          LazilyLoadedSymbolReferences references) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (!symbol)
        return;
    // The list is stored on the item itself and announced with the item, not by row.
    symbol->incomingCallingSymbols = std::move(references);
    Q_EMIT symbolReferencesChanged(symbol);
}

void ModelData::setOutgoingCallingSymbols(const std::shared_ptr<SymbolInformation>& symbol,
                                          LazilyLoadedSymbolReferences references) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (!symbol)
        return;
    symbol->outgoingCallingSymbols = std::move(references);
    Q_EMIT symbolReferencesChanged(symbol);
}

void ModelData::resetTextCache() {
    m_textCache->reset();
}

ModelData::Rows ModelData::allRows() const {
    Rows rows(m_workspaceSymbols.size());
    for (std::size_t index = 0; index < rows.size(); ++index)
        rows[index] = std::uint32_t(index);
    return rows;
}

// No indexes stands for every row: count 3 gives {0, 1, 2}.
ModelData::Rows ModelData::orElseAll(std::optional<Indexes> indexes, std::size_t count) {
    if (indexes)
        return std::move(*indexes);
    Rows rows(count);
    for (std::size_t index = 0; index < count; ++index)
        rows[index] = std::uint32_t(index);
    return rows;
}

ModelData::Rows ModelData::rowsInFolder(const Rows& rows, std::string_view folderPath) const {
    const auto& paths = m_textCache->column(TextCache::decodedPath, m_workspaceSymbols);
    Rows kept;
    for (std::uint32_t row : rows) {
        // A prefix test on the decoded path with no separator check: "/a/b" also keeps "/a/bc/x".
        // Rows past the column are skipped.
        if (row < paths.size() && paths[row].starts_with(folderPath))
            kept.push_back(row);
    }
    return kept;
}

ModelData::Rows ModelData::rowsWhoseNameContains(const Rows& rows, std::string_view term) const {
    // An empty term keeps the given rows as they are; otherwise the term is lower-cased and
    // searched in the lower-cased names whatever the case setting.
    if (term.empty())
        return rows;
    const std::string lowerTerm = text::lowercased(term);
    const auto& names = m_textCache->column(TextCache::lowerName, m_workspaceSymbols);
    Rows kept;
    for (std::uint32_t row : rows) {
        if (row < names.size() && names[row].find(lowerTerm) != std::string_view::npos)
            kept.push_back(row);
    }
    return kept;
}

ModelData::SymbolList ModelData::symbolsAt(const Rows& rows) const {
    SymbolList result;
    result.reserve(rows.size());
    for (std::uint32_t row : rows)
        result.push_back(m_workspaceSymbols[row]);
    return result;
}

ModelData::SymbolList ModelData::symbolsMatching(const SymbolPredicate& predicate, bool isCaseSensitive) const {
    // A kind filter reads the kind index directly, without the recent-filter record or the built
    // rows.
    if (const SymbolKind* kind = predicate.kind()) {
        const auto it = m_workspaceSymbolsByKind.find(*kind);
        return it == m_workspaceSymbolsByKind.end() ? SymbolList() : it->second;
    }
    return symbolsMatchingPredicate(*predicate.predicate(), isCaseSensitive);
}

ModelData::SymbolList ModelData::symbolsMatchingPredicate(const Predicate& predicate, bool isCaseSensitive) const {
    return symbolsAt(rowsMatchingPredicate(predicate, isCaseSensitive));
}

ModelData::SymbolList ModelData::symbolsMatchingCompoundPredicate(const CompoundPredicate& predicate,
                                                                  bool isCaseSensitive) const {
    return symbolsAt(rowsMatchingCompoundPredicate(predicate, isCaseSensitive));
}

ModelData::Rows ModelData::rowsMatching(const SymbolPredicate& predicate, bool isCaseSensitive) const {
    if (const SymbolKind* kind = predicate.kind()) {
        const auto it = m_rowsByKind.find(*kind);
        return it == m_rowsByKind.end() ? Rows() : it->second;
    }
    return rowsMatchingPredicate(*predicate.predicate(), isCaseSensitive);
}

ModelData::Rows ModelData::rowsMatchingPredicate(const Predicate& predicate, bool isCaseSensitive) const {
    // Recorded as used even when its rows are already built, so it moves to the front of the
    // recent list.
    noteFilterUsed(predicate, isCaseSensitive);
    for (const BuiltRows& built : m_builtRows) {
        // A built list is returned as a copy, and only for the same predicate under the same case
        // setting.
        if (built.isCaseSensitive == isCaseSensitive && built.predicate == predicate)
            return built.rows;
    }
    return evaluatePredicate(predicate, isCaseSensitive, m_workspaceSymbols, *m_textCache);
}

bool ModelData::hasRowsAtHand(const Predicate& predicate, bool isCaseSensitive) const {
    return std::any_of(m_builtRows.begin(), m_builtRows.end(), [&](const BuiltRows& built) {
        return built.isCaseSensitive == isCaseSensitive && built.predicate == predicate;
    });
}

void ModelData::noteFilterUsed(const Predicate& predicate, bool isCaseSensitive) const {
    const auto same = std::find_if(m_recentFilters.begin(), m_recentFilters.end(), [&](const RecentFilter& filter) {
        return filter.isCaseSensitive == isCaseSensitive && filter.predicate == predicate;
    });
    if (same == m_recentFilters.end()) {
        // The list is kept newest first and at most recentFiltersKept long. With [A, B, C] full, a
        // new D drops C and gives [D, A, B]; using B gives [B, A, C]; using A, already in front,
        // changes nothing.
        if (m_recentFilters.size() == recentFiltersKept)
            m_recentFilters.pop_back();
    } else if (same == m_recentFilters.begin()) {
        return;
    } else {
        m_recentFilters.erase(same);
    }
    m_recentFilters.insert(m_recentFilters.begin(), RecentFilter{predicate, isCaseSensitive});
}

ModelData::Rows ModelData::rowsMatchingCompoundPredicate(const CompoundPredicate& predicate,
                                                         bool isCaseSensitive) const {
    return evaluateCompound(predicate, isCaseSensitive, m_workspaceSymbols, *m_textCache);
}

// Static, so it runs equally over the model's list, a staged list or a list built on the
// background pool, each with its own text cache.
ModelData::Rows ModelData::evaluatePredicate(const Predicate& predicate, bool isCaseSensitive,
                                             const SymbolList& symbols, TextCache& texts) {
    if (const CompoundPredicate* compound = predicate.compound())
        return evaluateCompound(*compound, isCaseSensitive, symbols, texts);
    // A comparison without a usable constant narrows nothing and yields every row.
    if (const ComparisonPredicate* comparison = predicate.comparison())
        return orElseAll(narrowByComparison(*comparison, std::nullopt, isCaseSensitive, symbols, texts),
                         symbols.size());
    // Only reachable for a tree left empty by a failed assignment.
    logger().fault("Unrecognized predicate type: empty predicate");
    return {};
}

ModelData::Rows ModelData::evaluateCompound(const CompoundPredicate& predicate, bool isCaseSensitive,
                                            const SymbolList& symbols, TextCache& texts) {
    switch (predicate.type) {
    case CompoundPredicateType::andPredicate: {
        // Each comparison sees only the rows the earlier ones kept: if the first keeps {1, 4, 7},
        // the second tests only those three. Subpredicates that are not comparisons are skipped.
        std::optional<Indexes> current;  // none: every item
        for (const Predicate& subpredicate : predicate.subpredicates) {
            if (const ComparisonPredicate* comparison = subpredicate.comparison())
                current = narrowByComparison(*comparison, std::move(current), isCaseSensitive, symbols, texts);
        }
        return orElseAll(std::move(current), symbols.size());
    }
    case CompoundPredicateType::orPredicate: {
        Indexes concatenated;
        for (const Predicate& subpredicate : predicate.subpredicates) {
            const ComparisonPredicate* comparison = subpredicate.comparison();
            if (!comparison)
                continue;
            const std::optional<Indexes> matched =
                narrowByComparison(*comparison, std::nullopt, isCaseSensitive, symbols, texts);
            // A comparison without a usable constant adds every row, so the whole predicate then
            // yields every item once.
            if (matched) {
                concatenated.insert(concatenated.end(), matched->begin(), matched->end());
            } else {
                for (std::size_t index = 0; index < symbols.size(); ++index)
                    concatenated.push_back(std::uint32_t(index));
            }
        }
        // Equal items are those with the same identifier text. The same
        // object is equal to itself, so only the first sight of each object
        // needs its identifier.
        Rows result;
        // Rows keep the order of first sight; of two items with the same identifier text, only the
        // first seen stays.
        std::unordered_set<const SymbolInformation*> seenObjects;
        std::unordered_set<std::string_view> seenIDs;
        for (std::uint32_t index : concatenated) {
            const auto& symbol = symbols[index];
            if (!seenObjects.insert(symbol.get()).second)
                continue;
            if (seenIDs.insert(symbol->storedID()).second)
                result.push_back(index);
        }
        return result;
    }
    // Any other compound type yields no rows.
    default:
        return {};
    }
}

ModelData::SymbolList ModelData::filterByComparison(const ComparisonPredicate& comparison, const SymbolList& symbols,
                                                    bool isCaseSensitive) const {
    const std::optional<std::string> constant = preparedConstant(comparison, isCaseSensitive);
    // Without a usable constant the list is returned as given; null items in it are skipped when
    // filtering.
    if (!constant)
        return symbols;
    SymbolList result;
    for (const auto& symbol : symbols) {
        if (symbol &&
            comparisonMatches(*symbol, comparison.keyPath, *constant, isCaseSensitive, comparison.operatorType))
            result.push_back(symbol);
    }
    return result;
}

bool ModelData::comparisonMatches(const SymbolInformation& symbol, std::string_view key, std::string_view constant,
                                  bool isCaseSensitive, PredicateOperatorType operatorType) {
    // The constant must already be prepared by the caller, lower-cased when isCaseSensitive is
    // false; only the item's text is folded here.
    const Key which = keyOf(key);
    if (!canMatch(which, operatorType))
        return false;
    const auto folded = [&](std::string_view text) {
        return isCaseSensitive ? std::string(text) : text::lowercased(text);
    };
    switch (which) {
    case Key::filename:
        return applyOperator(folded(fileurl::decodedPath(symbol.location.uri)), constant, operatorType);
    case Key::symbolName:
        return applyOperator(folded(symbol.name), constant, operatorType);
    case Key::symbolKind:
        return applyOperator(kindText(symbol.kind, isCaseSensitive), constant, operatorType);
    case Key::containerName:
        // An item without a container name never matches, not even through contains.
        return symbol.containerName && applyOperator(folded(*symbol.containerName), constant, operatorType);
    case Key::other:
        break;
    }
    return false;
}

namespace {

// The indexes among candidates (all items when none) whose text satisfies
// the operator. constant is not empty.
template <class TextOf>
std::vector<std::uint32_t> selectIndexes(const std::optional<std::vector<std::uint32_t>>& candidates,
                                         std::size_t count, const TextOf& textOf, std::string_view constant,
                                         PredicateOperatorType operatorType) {
    // Candidates are visited in their own order, otherwise rows 0 to count - 1; an index whose
    // text is none is never kept.
    const auto run = [&](auto&& holds) {
        std::vector<std::uint32_t> kept;
        const auto consider = [&](std::uint32_t index) {
            const std::optional<std::string_view> text = textOf(index);
            if (text && holds(*text))
                kept.push_back(index);
        };
        if (candidates) {
            for (std::uint32_t index : *candidates)
                consider(index);
        } else {
            for (std::size_t index = 0; index < count; ++index)
                consider(std::uint32_t(index));
        }
        return kept;
    };
    // Comparing one character before the rest turns most items away early.
    const char first = constant.front();
    const char last = constant.back();
    const std::size_t size = constant.size();
    switch (operatorType) {
    case PredicateOperatorType::equalTo:
        return run([&](std::string_view text) { return text == constant; });
    case PredicateOperatorType::beginsWith:
        return run([&](std::string_view text) {
            return text.size() >= size && text.front() == first && text.substr(0, size) == constant;
        });
    case PredicateOperatorType::endsWith:
        return run([&](std::string_view text) {
            return text.size() >= size && text.back() == last && text.substr(text.size() - size) == constant;
        });
    case PredicateOperatorType::contains:
        return run([&](std::string_view text) { return text.find(constant) != std::string_view::npos; });
    default:
        return {};
    }
}

}  // namespace

std::optional<ModelData::Indexes> ModelData::narrowByComparison(const ComparisonPredicate& comparison,
                                                                std::optional<Indexes> candidates,
                                                                bool isCaseSensitive, const SymbolList& symbols,
                                                                TextCache& texts) {
    const std::optional<std::string> constant = preparedConstant(comparison, isCaseSensitive);
    // No usable constant: the candidates pass unchanged, and none still means every row.
    if (!constant)
        return candidates;
    const Key key = keyOf(comparison.keyPath);
    const PredicateOperatorType operatorType = comparison.operatorType;
    // The key or operator can never match, so no row is kept, whatever the candidates.
    if (!canMatch(key, operatorType))
        return Indexes();

    using Text = std::optional<std::string_view>;
    const auto select = [&](auto&& textOf) {
        return selectIndexes(candidates, symbols.size(), textOf, *constant, operatorType);
    };
    const auto cached = [&](TextCache::Column column) {
        const TextCache::Texts& made = texts.column(column, symbols);
        return select([&made](std::uint32_t index) -> Text { return made[index]; });
    };
    const auto symbolAt = [&symbols](std::uint32_t index) -> const SymbolInformation& { return *symbols[index]; };
    switch (key) {
    case Key::filename:
        // Paths are compared decoded, lower-cased when case is ignored; both come from cached
        // columns.
        return cached(isCaseSensitive ? TextCache::decodedPath : TextCache::lowerPath);
    case Key::symbolName:
        if (!isCaseSensitive)
            return cached(TextCache::lowerName);
        // A case-sensitive name needs no work, so it is read from the item directly and no column
        // is made.
        return select([&](std::uint32_t index) -> Text { return symbolAt(index).name; });
    case Key::symbolKind:
        // Kind texts come from the display names or the static lower-cased table, and no column is
        // needed.
        return select([&](std::uint32_t index) -> Text { return kindText(symbolAt(index).kind, isCaseSensitive); });
    case Key::containerName: {
        if (isCaseSensitive) {
            return select([&](std::uint32_t index) -> Text {
                const SymbolInformation& symbol = symbolAt(index);
                return symbol.containerName ? Text(*symbol.containerName) : std::nullopt;
            });
        }
        const TextCache::Texts& lowered = texts.column(TextCache::lowerContainer, symbols);
        return select([&](std::uint32_t index) -> Text {
            // The lowered column holds an empty text for an item without a container name; the
            // none here keeps such an item out, as comparisonMatches does.
            return symbolAt(index).containerName ? Text(lowered[index]) : std::nullopt;
        });
    }
    case Key::other:
        break;
    }
    return Indexes();
}

}  // namespace lorvane
