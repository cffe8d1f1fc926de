#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace lorvane::buildsteps {

// A list whose copies share one vector of items: copying costs a reference,
// whatever the length. Changing a list that is shared changes a copy of its
// own first, so each list still behaves as an independent value.
template <class T>
class SharedList {
public:
    SharedList() = default;
    SharedList(std::vector<T> items) : m_items(std::make_shared<std::vector<T>>(std::move(items))) {}

    std::size_t size() const { return m_items ? m_items->size() : 0; }
    bool empty() const { return size() == 0; }
    const T* begin() const { return m_items ? m_items->data() : nullptr; }
    const T* end() const { return begin() + size(); }
    const T& operator[](std::size_t index) const { return (*m_items)[index]; }
    const T& front() const { return m_items->front(); }
    const T& back() const { return m_items->back(); }

    void push_back(T item) { items().push_back(std::move(item)); }

private:
    std::vector<T>& items() {
        if (!m_items)
            m_items = std::make_shared<std::vector<T>>();
        else if (m_items.use_count() > 1)
            m_items = std::make_shared<std::vector<T>>(*m_items);
        return *m_items;
    }

    std::shared_ptr<std::vector<T>> m_items;
};

}  // namespace lorvane::buildsteps
