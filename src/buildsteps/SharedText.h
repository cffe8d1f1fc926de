#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lorvane::buildsteps {

// An immutable text that either owns its characters or points into storage it
// keeps alive, so that many records can share one large text (every notice of
// a section shares the section's output) without copying it. Copies share the
// characters.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text)
        : m_owner(std::make_shared<const std::string>(std::move(text))),
          m_view(*static_cast<const std::string*>(m_owner.get())) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    // view must point into memory that owner keeps alive.
    SharedText(std::shared_ptr<const void> owner, std::string_view view)
        : m_owner(view.empty() ? nullptr : std::move(owner)), m_view(view) {}

    std::string_view view() const { return m_view; }
    operator std::string_view() const { return m_view; }
    std::string str() const { return std::string(m_view); }
    bool empty() const { return m_view.empty(); }
    std::size_t size() const { return m_view.size(); }
    // What keeps the characters alive (null for the empty text).
    const std::shared_ptr<const void>& owner() const { return m_owner; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.m_view == b.m_view; }
    template <class T>
        requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, SharedText>)
    friend bool operator==(const SharedText& a, const T& b) {
        return a.m_view == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.m_view; }

private:
    std::shared_ptr<const void> m_owner;
    std::string_view m_view;
};

// Storage for the many small texts made while a tree of records is built:
// they are packed into large blocks instead of one allocation each. A text
// made here keeps the blocks alive, and adding never moves earlier texts.
class TextPool {
public:
    TextPool();

    // A copy of the parts, one after the other.
    SharedText text(std::initializer_list<std::string_view> parts);
    SharedText text(std::string_view value) { return text({value}); }

private:
    struct Blocks {
        std::vector<std::unique_ptr<char[]>> list;
    };
    std::shared_ptr<Blocks> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
};

}  // namespace lorvane::buildsteps
