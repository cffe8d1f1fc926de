#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lorvane {

// A map guarded by a readers-writer lock: reads may overlap one another,
// writes run alone. A write has taken effect when the call returns, so a read
// issued after it, from any thread, sees it.
template <class Key, class Value, class Hash = std::hash<Key>>
class ThreadSafeDictionary {
public:
    ThreadSafeDictionary() = default;
    ThreadSafeDictionary(const ThreadSafeDictionary&) = delete;
    ThreadSafeDictionary& operator=(const ThreadSafeDictionary&) = delete;

    // Keyed read.
    std::optional<Value> value(const Key& key) const {
        std::shared_lock lock(m_mutex);
        const auto it = m_dictionary.find(key);
        if (it == m_dictionary.end())
            return std::nullopt;
        return it->second;
    }

    // Keyed write; an absent value removes the key.
    void set(const Key& key, std::optional<Value> value) {
        std::unique_lock lock(m_mutex);
        if (value)
            m_dictionary.insert_or_assign(key, std::move(*value));
        else
            m_dictionary.erase(key);
    }

    // Removing a key that is not present changes nothing. Returns whether
    // this call removed it: of two threads removing one key, exactly one
    // learns that it did.
    bool removeValue(const Key& key) {
        std::unique_lock lock(m_mutex);
        return m_dictionary.erase(key) > 0;
    }

    // The (key, value) pairs at this moment, in the map's own order.
    std::vector<std::pair<Key, Value>> pairs() const {
        std::shared_lock lock(m_mutex);
        return {m_dictionary.begin(), m_dictionary.end()};
    }

    std::size_t count() const {
        std::shared_lock lock(m_mutex);
        return m_dictionary.size();
    }

private:
    mutable std::shared_mutex m_mutex;
    std::unordered_map<Key, Value, Hash> m_dictionary;
};

}  // namespace lorvane
