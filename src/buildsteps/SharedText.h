#pragma once

#include <cstddef>
#include <cstdint>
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
    SharedText(std::string text) : m_size(text.size()) {
        if (text.empty())
            return;
        auto owner = std::make_shared<const std::string>(std::move(text));
        const char* data = owner->data();
        m_text = std::shared_ptr<const char>(std::move(owner), data);
    }
    SharedText(const char* text) : SharedText(std::string(text)) {}
    // view must point into memory that owner keeps alive.
    SharedText(std::shared_ptr<const void> owner, std::string_view view) : m_size(view.size()) {
        if (!view.empty())
            m_text = std::shared_ptr<const char>(std::move(owner), view.data());
    }

    std::string_view view() const { return {m_text.get(), m_size}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
    template <class T>
        requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, SharedText>)
    friend bool operator==(const SharedText& a, const T& b) {
        return a.view() == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

private:
    // Shares the owner's reference count and points at the first character.
    std::shared_ptr<const char> m_text;
    std::size_t m_size = 0;
};

// A shared text followed by "_" and a number, as a step's identifier is its
// build's identifier and the step's number: the head, however long, is
// shared by every text made from it instead of being copied into each. A
// text without a number is the head alone. Copies share the head.
class NumberedText {
public:
    NumberedText() = default;
    NumberedText(SharedText text) : m_head(std::move(text)) {}
    NumberedText(std::string text) : m_head(std::move(text)) {}
    NumberedText(const char* text) : m_head(text) {}
    NumberedText(SharedText head, std::int64_t number) : m_head(std::move(head)), m_number(number) {}

    // The whole text, made on each call.
    std::string str() const;
    std::size_t size() const { return m_head.size() + suffix().length; }

    // Whether the whole text is text.
    bool is(std::string_view text) const {
        const std::string_view head = m_head.view();
        return text.size() == size() && text.starts_with(head) && text.substr(head.size()) == suffix().view();
    }
    friend bool operator==(const NumberedText& a, const NumberedText& b) { return a.is(b.str()); }
    template <class T>
        requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, NumberedText>)
    friend bool operator==(const NumberedText& a, const T& b) {
        return a.is(std::string_view(b));
    }
    friend std::ostream& operator<<(std::ostream& out, const NumberedText& text) {
        return out << text.m_head.view() << text.suffix().view();
    }

private:
    // "_" and the number's digits, or nothing.
    struct Suffix {
        char text[24];
        std::size_t length = 0;
        std::string_view view() const { return {text, length}; }
    };
    Suffix suffix() const;

    SharedText m_head;
    std::int64_t m_number = -1;  // none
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
