#include "lsp/LazilyLoadedSymbolReferences.h"

#include "lsp/SymbolInformation.h"

namespace lorvane {

bool LazilyLoadedSymbolReferences::operator==(const LazilyLoadedSymbolReferences& other) const {
    if (m_state != other.m_state || m_unmatchedCount != other.m_unmatchedCount)
        return false;
    if (m_state != State::Some)
        return true;
    if (m_symbols.size() != other.m_symbols.size())
        return false;
    for (std::size_t i = 0; i < m_symbols.size(); ++i) {
        const auto& a = m_symbols[i];
        const auto& b = other.m_symbols[i];
        if (a == b)
            continue;
        if (!a || !b || !(*a == *b))
            return false;
    }
    return true;
}

}  // namespace lorvane
