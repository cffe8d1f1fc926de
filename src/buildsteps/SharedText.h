#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lorvane::buildsteps {

// An immutable text that either owns its characters or points into storage it
// keeps alive, so that many records can share one large text (every notice of
// a section shares the section's output) without copying it.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text)
        : m_owner(std::make_shared<const std::string>(std::move(text))),
          m_view(*static_cast<const std::string*>(m_owner.get())) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    // view must point into memory that owner keeps alive.
    SharedText(std::shared_ptr<const void> owner, std::string_view view) : m_owner(std::move(owner)), m_view(view) {}

    std::string_view view() const { return m_view; }
    std::string str() const { return std::string(m_view); }
    bool empty() const { return m_view.empty(); }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.m_view == b.m_view; }

private:
    std::shared_ptr<const void> m_owner;
    std::string_view m_view;
};

}  // namespace lorvane::buildsteps
