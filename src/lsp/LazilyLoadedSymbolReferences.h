#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lorvane {

class SymbolInformation;

// The state of one of an item's two reference lists (callers or callees).
//
// A list names its items without keeping them alive: they are the model's,
// and items that call each other, or themselves, would otherwise keep each
// other alive after the model let go of them. An item that nothing but the
// list holds (one that a load made for a call outside every item of the
// model: a callee of the standard library, a whole file that calls) is
// handed to the list as kept, and the list keeps it. Whoever reads a list
// gets the items that are still there.
class LazilyLoadedSymbolReferences {
public:
    enum class State { NotYetLoaded, Empty, Some };
    using Items = std::vector<std::shared_ptr<SymbolInformation>>;

    LazilyLoadedSymbolReferences() = default;

    // A loaded list can also count the calls that it leaves out because the
    // server named their file as it names another file of the project.
    static LazilyLoadedSymbolReferences notYetLoaded() { return {}; }
    static LazilyLoadedSymbolReferences empty(std::size_t unmatchedCount = 0) {
        return LazilyLoadedSymbolReferences(State::Empty, {}, unmatchedCount, {});
    }
    // symbols: the list's items, in order, named but not kept; kept: those of
    // them that nothing else holds, which the list keeps.
    static LazilyLoadedSymbolReferences some(const Items& symbols, std::size_t unmatchedCount = 0,
                                             Items kept = {}) {
        return LazilyLoadedSymbolReferences(State::Some, symbols, unmatchedCount, std::move(kept));
    }
    // `empty` for no items, else `some`.
    static LazilyLoadedSymbolReferences loaded(const Items& symbols, std::size_t unmatchedCount = 0,
                                               Items kept = {}) {
        return symbols.empty() ? empty(unmatchedCount) : some(symbols, unmatchedCount, std::move(kept));
    }

    State state() const { return m_state; }
    bool isLoaded() const { return m_state != State::NotYetLoaded; }
    // The items of `some` that are still there, in the order the loader
    // produced them; empty otherwise.
    Items symbols() const;
    // The calls left out of a loaded list; 0 otherwise.
    std::size_t unmatchedCount() const { return m_unmatchedCount; }
    // Whether the list is `some` and an item it names but does not keep is
    // gone, was flagged removed or revived since the list was made (a file
    // edit renamed or dropped it), or is one that isHeld (when set) says its
    // owner no longer holds (a Reload stored new items in its place): the
    // list no longer says what calls what until it is loaded again.
    bool isOutOfDate(const std::function<bool(const SymbolInformation& item)>& isHeld = nullptr) const;

    // Same state and count and, for `some`, element-wise equal items (by
    // identifier; an item that is gone equals only another that is gone).
    bool operator==(const LazilyLoadedSymbolReferences& other) const;

private:
    LazilyLoadedSymbolReferences(State state, const Items& symbols, std::size_t unmatchedCount, Items kept);

    State m_state = State::NotYetLoaded;
    // An item named, and whether it was flagged removed when the list was made.
    struct Named {
        std::weak_ptr<SymbolInformation> item;
        bool removedWhenMade = false;
    };
    std::vector<Named> m_symbols;
    std::size_t m_unmatchedCount = 0;
    Items m_kept;
};

}  // namespace lorvane
