#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace lorvane {

class SymbolInformation;

// The state of one of an item's two reference lists (callers or callees).
class LazilyLoadedSymbolReferences {
public:
    enum class State { NotYetLoaded, Empty, Some };

    LazilyLoadedSymbolReferences() = default;

    static LazilyLoadedSymbolReferences notYetLoaded() { return {}; }
    static LazilyLoadedSymbolReferences empty() { return LazilyLoadedSymbolReferences(State::Empty, {}); }
    static LazilyLoadedSymbolReferences some(std::vector<std::shared_ptr<SymbolInformation>> symbols) {
        return LazilyLoadedSymbolReferences(State::Some, std::move(symbols));
    }

    State state() const { return m_state; }
    bool isLoaded() const { return m_state != State::NotYetLoaded; }
    // The items of `some`, in the order the loader produced them; empty otherwise.
    const std::vector<std::shared_ptr<SymbolInformation>>& symbols() const { return m_symbols; }

    // Same state and, for `some`, element-wise equal items (by identifier).
    bool operator==(const LazilyLoadedSymbolReferences& other) const;

private:
    LazilyLoadedSymbolReferences(State state, std::vector<std::shared_ptr<SymbolInformation>> symbols)
        : m_state(state), m_symbols(std::move(symbols)) {}

    State m_state = State::NotYetLoaded;
    std::vector<std::shared_ptr<SymbolInformation>> m_symbols;
};

}  // namespace lorvane
