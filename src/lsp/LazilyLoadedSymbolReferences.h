#pragma once

#include <cstddef>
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

    // A loaded list can also count the calls that it leaves out because the
    // server named their file as it names another file of the project.
    static LazilyLoadedSymbolReferences notYetLoaded() { return {}; }
    static LazilyLoadedSymbolReferences empty(std::size_t unmatchedCount = 0) {
        return LazilyLoadedSymbolReferences(State::Empty, {}, unmatchedCount);
    }
    static LazilyLoadedSymbolReferences some(std::vector<std::shared_ptr<SymbolInformation>> symbols,
                                             std::size_t unmatchedCount = 0) {
        return LazilyLoadedSymbolReferences(State::Some, std::move(symbols), unmatchedCount);
    }
    // `empty` for no items, else `some`.
    static LazilyLoadedSymbolReferences loaded(std::vector<std::shared_ptr<SymbolInformation>> symbols,
                                               std::size_t unmatchedCount = 0) {
        return symbols.empty() ? empty(unmatchedCount) : some(std::move(symbols), unmatchedCount);
    }

    State state() const { return m_state; }
    bool isLoaded() const { return m_state != State::NotYetLoaded; }
    // The items of `some`, in the order the loader produced them; empty otherwise.
    const std::vector<std::shared_ptr<SymbolInformation>>& symbols() const { return m_symbols; }
    // The calls left out of a loaded list; 0 otherwise.
    std::size_t unmatchedCount() const { return m_unmatchedCount; }

    // Same state and count and, for `some`, element-wise equal items (by
    // identifier).
    bool operator==(const LazilyLoadedSymbolReferences& other) const;

private:
    LazilyLoadedSymbolReferences(State state, std::vector<std::shared_ptr<SymbolInformation>> symbols,
                                 std::size_t unmatchedCount)
        : m_state(state), m_symbols(std::move(symbols)), m_unmatchedCount(unmatchedCount) {}

    State m_state = State::NotYetLoaded;
    std::vector<std::shared_ptr<SymbolInformation>> m_symbols;
    std::size_t m_unmatchedCount = 0;
};

}  // namespace lorvane
