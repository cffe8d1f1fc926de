/*
 * Reference lists that name their items through weak pointers, each recording whether the item was
 * flagged removed when the list was made, and strongly hold only the kept items. symbols,
 * isOutOfDate and operator== each lock the named items afresh and treat an expired one as gone.
 */
#include "lsp/LazilyLoadedSymbolReferences.h"

#include "lsp/SymbolInformation.h"

#include <algorithm>

namespace lorvane {

LazilyLoadedSymbolReferences::LazilyLoadedSymbolReferences(State state, const Items& symbols,
                                                           std::size_t unmatchedCount, Items kept)
    : m_state(state), m_unmatchedCount(unmatchedCount), m_kept(std::move(kept)) {
    m_symbols.reserve(symbols.size());
    // A null symbol becomes an expired entry: symbols skips it and isOutOfDate reports true.
    for (const auto& symbol : symbols)
        m_symbols.push_back(Named{symbol, symbol && symbol->removed});
}

LazilyLoadedSymbolReferences::Items LazilyLoadedSymbolReferences::symbols() const {
    Items items;
    items.reserve(m_symbols.size());
    for (const Named& symbol : m_symbols) {
        if (auto item = symbol.item.lock())
            items.push_back(std::move(item));
    }
    return items;
}

bool LazilyLoadedSymbolReferences::isOutOfDate(
    const std::function<bool(const SymbolInformation& item)>& isHeld) const {
    if (m_state != State::Some)
        return false;
    for (const Named& symbol : m_symbols) {
        const auto item = symbol.item.lock();
        if (!item || item->removed != symbol.removedWhenMade)
            return true;
        // Kept items are held by this list itself, so they are not asked of isHeld.
        const bool kept = std::find(m_kept.begin(), m_kept.end(), item) != m_kept.end();
        if (!kept && isHeld && !isHeld(*item))
            return true;
    }
    return false;
}

bool LazilyLoadedSymbolReferences::operator==(const LazilyLoadedSymbolReferences& other) const {
    if (m_state != other.m_state || m_unmatchedCount != other.m_unmatchedCount)
        return false;
    if (m_state != State::Some)
        return true;
    if (m_symbols.size() != other.m_symbols.size())
        return false;
    for (std::size_t i = 0; i < m_symbols.size(); ++i) {
        const auto a = m_symbols[i].item.lock();
        const auto b = other.m_symbols[i].item.lock();
        // This pointer equality covers both the same item and two items that are both gone (both
        // null).
        if (a == b)
            continue;
        if (!a || !b || !(*a == *b))
            return false;
    }
    return true;
}

}  // namespace lorvane
