/*
 * Writes a numbered text's digits on demand and packs small texts into shared 64 KiB blocks. Each
 * text a pool hands out holds the whole block list through an aliasing pointer, so the blocks
 * outlive the pool while any text does. The pool never returns to a block once it starts a new
 * one.
 */
#include "buildsteps/SharedText.h"

#include <charconv>
#include <cstring>

namespace lorvane::buildsteps {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// Larger texts get a block of their own, so that little of a block is lost.
constexpr std::size_t kLargeText = kBlockSize / 8;

}  // namespace

NumberedText::Suffix NumberedText::suffix() const {
    Suffix suffix;
    if (m_number < 0)
        return suffix;
    suffix.text[0] = '_';
    // A number of 42 gives "_42" with length 3, the distance from the buffer's start to where
    // to_chars stopped; 24 characters hold the underscore and any int64 digits.
    suffix.length = std::size_t(std::to_chars(suffix.text + 1, suffix.text + sizeof suffix.text, m_number).ptr - suffix.text);
    return suffix;
}

std::string NumberedText::str() const {
    std::string text;
    text.reserve(size());
    text.append(m_head.view());
    text.append(suffix().view());
    return text;
}

TextPool::TextPool() : m_blocks(std::make_shared<Blocks>()) {}

SharedText TextPool::text(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    if (size == 0)
        return {};
    char* at;
    // A text over 8192 bytes gets an exactly sized block and leaves the cursor alone, so small
    // texts keep filling the current block.
    if (size > kLargeText) {
        m_blocks->list.push_back(std::make_unique_for_overwrite<char[]>(size));
        at = m_blocks->list.back().get();
    } else {
        // m_left starts at 0, so the first small text opens a block; a later switch leaves the old
        // remainder, under the new text's size, unused.
        if (size > m_left) {
            m_blocks->list.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
            m_next = m_blocks->list.back().get();
            m_left = kBlockSize;
        }
        at = m_next;
        m_next += size;
        m_left -= size;
    }
    char* end = at;
    for (std::string_view part : parts) {
        if (part.empty())
            continue;  // its data may be null, which memcpy must never get
        std::memcpy(end, part.data(), part.size());
        end += part.size();
    }
    return SharedText(m_blocks, std::string_view(at, size));
}

}  // namespace lorvane::buildsteps
