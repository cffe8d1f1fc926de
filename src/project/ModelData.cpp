#include "project/ModelData.h"

#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <array>
#include <unordered_set>
#include <utility>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ModelData");
    return instance;
}

enum class Key { filename, symbolName, symbolKind, containerName, other };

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
    return key != Key::symbolKind || operatorType == PredicateOperatorType::equalTo;
}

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
    static const std::array<std::string, 27> names = [] {
        std::array<std::string, 27> out;
        for (SymbolKind kind : allSymbolKinds())
            out[std::size_t(rawValue(kind))] = text::lowercased(displayName(kind));
        return out;
    }();
    return names;
}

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
    enum Column { lowerName, decodedPath, lowerPath, lowerContainer, columnCount };

    class Texts {
    public:
        std::size_t size() const { return m_ends.size(); }
        std::string_view operator[](std::size_t index) const {
            const std::size_t begin = index == 0 ? 0 : m_ends[index - 1];
            return std::string_view(m_characters).substr(begin, m_ends[index] - begin);
        }
        void append(std::string_view text) {
            m_characters += text;
            m_ends.push_back(m_characters.size());
        }
        void clear() { *this = {}; }

    private:
        std::string m_characters;
        std::vector<std::size_t> m_ends;
    };

    void reset() {
        for (Texts& texts : m_columns)
            texts.clear();
    }

    // The column for symbols, made when it is not there.
    const Texts& column(Column which, const SymbolList& symbols) {
        Texts& texts = m_columns[which];
        if (texts.size() != symbols.size()) {
            texts.clear();
            for (const auto& symbol : symbols)
                texts.append(make(which, *symbol));
        }
        return texts;
    }

    // Keeps the columns that are made in step with an item appended to the list.
    void append(const SymbolInformation& symbol, std::size_t newSize) {
        for (int which = 0; which < columnCount; ++which) {
            Texts& texts = m_columns[which];
            if (texts.size() + 1 == newSize)
                texts.append(make(Column(which), symbol));
            else
                texts.clear();
        }
    }

private:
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

ModelData::ModelData(QObject* parent) : QObject(parent), m_textCache(std::make_unique<TextCache>()) {}

ModelData::~ModelData() = default;

std::shared_ptr<SymbolInformation> ModelData::symbolWithID(std::string_view id) const {
    const auto it = m_workspaceSymbolsByID.find(std::string(id));
    return it == m_workspaceSymbolsByID.end() ? nullptr : it->second;
}

void ModelData::setTopLevelScopes(std::vector<TopLevelScope> scopes) {
    if (scopes == m_topLevelScopes)
        return;
    m_topLevelScopes = std::move(scopes);
    Q_EMIT changed();
}

void ModelData::setShowServerError(bool show) {
    if (show == m_showServerError)
        return;
    m_showServerError = show;
    Q_EMIT changed();
}

void ModelData::setServerError(std::optional<ServerError> error) {
    if (error == m_serverError)
        return;
    m_serverError = std::move(error);
    Q_EMIT changed();
}

void ModelData::setUnreadableFilesCount(std::int64_t count) {
    if (count == m_unreadableFilesCount)
        return;
    m_unreadableFilesCount = count;
    Q_EMIT changed();
}

void ModelData::setShowCreateCompilationDatabaseAlert(bool show) {
    if (show == m_showCreateCompilationDatabaseAlert)
        return;
    m_showCreateCompilationDatabaseAlert = show;
    Q_EMIT changed();
}

void ModelData::setWorkspaceSymbols(SymbolList symbols) {
    std::erase(symbols, nullptr);

    SymbolsByKind byKind;
    for (const auto& symbol : symbols)
        byKind[symbol->kind].push_back(symbol);

    SymbolsByID byID;
    byID.reserve(symbols.size());
    for (const auto& symbol : symbols)
        byID.insert_or_assign(symbol->id(), symbol);

    m_workspaceSymbols = std::move(symbols);
    m_workspaceSymbolsByKind = std::move(byKind);
    m_workspaceSymbolsByID = std::move(byID);
    resetTextCache();
    Q_EMIT changed();
}

void ModelData::addSymbol(std::shared_ptr<SymbolInformation> symbol) {
    if (!symbol)
        return;
    m_workspaceSymbolsByKind[symbol->kind].push_back(symbol);
    m_workspaceSymbolsByID.insert_or_assign(symbol->id(), symbol);
    m_workspaceSymbols.push_back(std::move(symbol));
    m_textCache->append(*m_workspaceSymbols.back(), m_workspaceSymbols.size());
    Q_EMIT changed();
}

void ModelData::markSymbolsRemoved(std::string_view path) {
    const auto& paths = m_textCache->column(TextCache::decodedPath, m_workspaceSymbols);
    for (std::size_t index = 0; index < m_workspaceSymbols.size(); ++index) {
        if (paths[index] == path)
            m_workspaceSymbols[index]->removed = true;
    }
    Q_EMIT changed();
}

void ModelData::clearSymbols() {
    m_workspaceSymbols.clear();
    m_workspaceSymbolsByKind.clear();
    m_workspaceSymbolsByID.clear();
    m_builtInSymbols.clear();
    m_projectID.reset();
    m_unreadableFilesCount = 0;
    resetTextCache();
    Q_EMIT changed();
}

void ModelData::notifyChanged(ItemTexts texts) {
    if (texts == ItemTexts::changed)
        resetTextCache();
    Q_EMIT changed();
}

void ModelData::setIncomingCallingSymbols(const std::shared_ptr<SymbolInformation>& symbol,
                                          LazilyLoadedSymbolReferences references) {
    if (!symbol)
        return;
    symbol->incomingCallingSymbols = std::move(references);
    Q_EMIT symbolReferencesChanged(symbol);
}

void ModelData::setOutgoingCallingSymbols(const std::shared_ptr<SymbolInformation>& symbol,
                                          LazilyLoadedSymbolReferences references) {
    if (!symbol)
        return;
    symbol->outgoingCallingSymbols = std::move(references);
    Q_EMIT symbolReferencesChanged(symbol);
}

void ModelData::resetTextCache() {
    m_textCache->reset();
}

ModelData::SymbolList ModelData::symbolsMatching(const SymbolPredicate& predicate, bool isCaseSensitive) const {
    if (const SymbolKind* kind = predicate.kind()) {
        const auto it = m_workspaceSymbolsByKind.find(*kind);
        return it == m_workspaceSymbolsByKind.end() ? SymbolList() : it->second;
    }
    return symbolsMatchingPredicate(*predicate.predicate(), isCaseSensitive);
}

ModelData::SymbolList ModelData::symbolsMatchingPredicate(const Predicate& predicate, bool isCaseSensitive) const {
    if (const CompoundPredicate* compound = predicate.compound())
        return symbolsMatchingCompoundPredicate(*compound, isCaseSensitive);
    if (const ComparisonPredicate* comparison = predicate.comparison())
        return symbolsAt(narrowByComparison(*comparison, std::nullopt, isCaseSensitive));
    // Only reachable for a tree left empty by a failed assignment.
    logger().fault("Unrecognized predicate type: empty predicate");
    return {};
}

ModelData::SymbolList ModelData::symbolsMatchingCompoundPredicate(const CompoundPredicate& predicate,
                                                                  bool isCaseSensitive) const {
    switch (predicate.type) {
    case CompoundPredicateType::andPredicate: {
        std::optional<Indexes> current;  // none: every item
        for (const Predicate& subpredicate : predicate.subpredicates) {
            if (const ComparisonPredicate* comparison = subpredicate.comparison())
                current = narrowByComparison(*comparison, std::move(current), isCaseSensitive);
        }
        return symbolsAt(current);
    }
    case CompoundPredicateType::orPredicate: {
        Indexes concatenated;
        for (const Predicate& subpredicate : predicate.subpredicates) {
            const ComparisonPredicate* comparison = subpredicate.comparison();
            if (!comparison)
                continue;
            const std::optional<Indexes> matched = narrowByComparison(*comparison, std::nullopt, isCaseSensitive);
            if (matched) {
                concatenated.insert(concatenated.end(), matched->begin(), matched->end());
            } else {
                for (std::size_t index = 0; index < m_workspaceSymbols.size(); ++index)
                    concatenated.push_back(std::uint32_t(index));
            }
        }
        // Equal items are those with the same identifier text. The same
        // object is equal to itself, so only the first sight of each object
        // needs its identifier.
        SymbolList result;
        std::unordered_set<const SymbolInformation*> seenObjects;
        std::unordered_set<std::string> seenIDs;
        for (std::uint32_t index : concatenated) {
            const auto& symbol = m_workspaceSymbols[index];
            if (!seenObjects.insert(symbol.get()).second)
                continue;
            if (seenIDs.insert(symbol->id()).second)
                result.push_back(symbol);
        }
        return result;
    }
    default:
        return {};
    }
}

ModelData::SymbolList ModelData::filterByComparison(const ComparisonPredicate& comparison, const SymbolList& symbols,
                                                    bool isCaseSensitive) const {
    const std::optional<std::string> constant = preparedConstant(comparison, isCaseSensitive);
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
        return symbol.containerName && applyOperator(folded(*symbol.containerName), constant, operatorType);
    case Key::other:
        break;
    }
    return false;
}

ModelData::SymbolList ModelData::symbolsAt(const std::optional<Indexes>& indexes) const {
    if (!indexes)
        return m_workspaceSymbols;
    SymbolList result;
    result.reserve(indexes->size());
    for (std::uint32_t index : *indexes)
        result.push_back(m_workspaceSymbols[index]);
    return result;
}

namespace {

// The indexes among candidates (all items when none) whose text satisfies
// the operator. constant is not empty.
template <class TextOf>
std::vector<std::uint32_t> selectIndexes(const std::optional<std::vector<std::uint32_t>>& candidates,
                                         std::size_t count, const TextOf& textOf, std::string_view constant,
                                         PredicateOperatorType operatorType) {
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
                                                                bool isCaseSensitive) const {
    const std::optional<std::string> constant = preparedConstant(comparison, isCaseSensitive);
    if (!constant)
        return candidates;
    const Key key = keyOf(comparison.keyPath);
    const PredicateOperatorType operatorType = comparison.operatorType;
    if (!canMatch(key, operatorType))
        return Indexes();

    using Text = std::optional<std::string_view>;
    const auto select = [&](auto&& textOf) {
        return selectIndexes(candidates, m_workspaceSymbols.size(), textOf, *constant, operatorType);
    };
    const auto cached = [&](TextCache::Column column) {
        const TextCache::Texts& texts = m_textCache->column(column, m_workspaceSymbols);
        return select([&texts](std::uint32_t index) -> Text { return texts[index]; });
    };
    const auto symbolAt = [this](std::uint32_t index) -> const SymbolInformation& {
        return *m_workspaceSymbols[index];
    };
    switch (key) {
    case Key::filename:
        return cached(isCaseSensitive ? TextCache::decodedPath : TextCache::lowerPath);
    case Key::symbolName:
        if (!isCaseSensitive)
            return cached(TextCache::lowerName);
        return select([&](std::uint32_t index) -> Text { return symbolAt(index).name; });
    case Key::symbolKind:
        return select([&](std::uint32_t index) -> Text { return kindText(symbolAt(index).kind, isCaseSensitive); });
    case Key::containerName: {
        if (isCaseSensitive) {
            return select([&](std::uint32_t index) -> Text {
                const SymbolInformation& symbol = symbolAt(index);
                return symbol.containerName ? Text(*symbol.containerName) : std::nullopt;
            });
        }
        const TextCache::Texts& lowered = m_textCache->column(TextCache::lowerContainer, m_workspaceSymbols);
        return select([&](std::uint32_t index) -> Text {
            return symbolAt(index).containerName ? Text(lowered[index]) : std::nullopt;
        });
    }
    case Key::other:
        break;
    }
    return Indexes();
}

}  // namespace lorvane
