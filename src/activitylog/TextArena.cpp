/*
 * Provides the storage that log texts point into and byte-level UTF-8 text helpers. ByteBuffer
 * owns a malloc block that grows with realloc; TextArena keeps buffers and strings in deques so
 * that returned views stay valid; keepTexts copies loose views into one shared block. The
 * whitespace, newline, trim and replace helpers work on raw bytes and recognise a fixed set of
 * multi-byte Unicode spaces by their lead byte.
 */
#include "activitylog/TextArena.h"

#include "platform/MemoryLimit.h"

#include <cstdlib>
#include <new>

namespace lorvane::activitylog {

ByteBuffer::~ByteBuffer() { std::free(m_data); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity) {
    // The moved-from buffer ends empty, so its destructor frees nothing.
    other.m_data = nullptr;
    other.m_size = other.m_capacity = 0;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    // Without this check a self-move would free the block and then keep the freed pointer.
    if (this != &other) {
        std::free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = 0;
    }
    return *this;
}

void ByteBuffer::reserve(std::size_t capacity) {
    if (capacity <= m_capacity)
        return;
    // realloc on a null pointer allocates, so the first reserve needs no separate path; on failure
    // the old block is still held in m_data.
    void* grown = std::realloc(m_data, capacity);
    if (!grown)
        memory::allocationFailed();
    m_data = static_cast<char*>(grown);
    m_capacity = capacity;
}

void ByteBuffer::shrinkToFit() {
    // An empty buffer keeps its room, since realloc to 0 bytes has implementation-defined results.
    if (m_size == m_capacity || m_size == 0)
        return;
    // A failed shrink keeps the larger block, which is still valid.
    if (void* shrunk = std::realloc(m_data, m_size)) {
        m_data = static_cast<char*>(shrunk);
        m_capacity = m_size;
    }
}

std::string_view TextArena::adopt(ByteBuffer buffer) {
    // Deque push_back never relocates stored elements, and the buffer's heap pointer moves with
    // it, so earlier views stay valid.
    m_buffers.push_back(std::move(buffer));
    return m_buffers.back().view();
}

std::string_view TextArena::adopt(std::string text) {
    m_strings.push_back(std::move(text));
    // The view is taken of the stored string, not the argument, because a short string keeps its
    // characters inline.
    return m_strings.back();
}

TextStorage keepTexts(TextStorage storage, std::initializer_list<std::string_view*> texts) {
    if (storage)
        return storage;
    std::size_t total = 0;
    for (const std::string_view* text : texts)
        total += text->size();
    if (total == 0) {
        for (std::string_view* text : texts)
            *text = {};
        return {};
    }
    // Room for all texts is reserved before appending and views are set afterwards. For example,
    // "ab" and "cde" give the block "abcde", with views at offsets 0 and 2.
    auto block = std::make_shared<std::string>();
    block->reserve(total);
    for (const std::string_view* text : texts)
        block->append(*text);
    std::size_t offset = 0;
    for (std::string_view* text : texts) {
        const std::size_t length = text->size();
        *text = std::string_view(block->data() + offset, length);
        offset += length;
    }
    return block;
}

std::size_t whitespaceLengthAt(std::string_view text, std::size_t pos) {
    const auto at = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[i]); };
    const unsigned c = at(pos);
    if (c < 0x80)
        return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
    const std::size_t left = text.size() - pos;
    if (c == 0xC2 && left >= 2)  // U+0085, U+00A0
        return (at(pos + 1) == 0x85 || at(pos + 1) == 0xA0) ? 2 : 0;
    // The remaining candidates are all three-byte sequences, so fewer bytes left means none.
    if (left < 3)
        return 0;
    const unsigned c1 = at(pos + 1), c2 = at(pos + 2);
    if (c == 0xE1)  // U+1680
        return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;
    if (c == 0xE2) {
        if (c1 == 0x80)  // U+2000..U+200A, U+2028, U+2029, U+202F
            return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
        if (c1 == 0x81)  // U+205F
            return c2 == 0x9F ? 3 : 0;
        return 0;
    }
    if (c == 0xE3)  // U+3000
        return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;
    return 0;
}

std::size_t newlineLengthAt(std::string_view text, std::size_t pos) {
    const auto at = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[i]); };
    const unsigned c = at(pos);
    // Bytes 10 through 13 count as newlines; tab does not.
    if (c >= '\n' && c <= '\r')
        return 1;
    const std::size_t left = text.size() - pos;
    if (c == 0xC2 && left >= 2 && at(pos + 1) == 0x85)
        return 2;
    if (c == 0xE2 && left >= 3 && at(pos + 1) == 0x80 && (at(pos + 2) == 0xA8 || at(pos + 2) == 0xA9))
        return 3;
    return 0;
}

std::string replacingOccurrences(std::string_view text, std::string_view what, std::string_view with) {
    if (what.empty())
        return std::string(text);
    std::string result;
    std::size_t from = 0;
    // The search resumes after each replaced occurrence, so overlaps are skipped: "aaa" with "aa"
    // gives one replacement and a trailing "a".
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
        result.append(text.substr(from, at - from));
        result.append(with);
        from = at + what.size();
    }
    // from stays 0 only when no occurrence was found, so the text is returned unchanged.
    if (from == 0)
        return std::string(text);
    result.append(text.substr(from));
    return result;
}

namespace {

// The length of the whitespace character that ends text[0, end), or 0.
std::size_t whitespaceLengthBefore(std::string_view text, std::size_t end) {
    // The longest whitespace encoding is 3 bytes. For a text ending in E3 80 80, lengths 1 and 2
    // land on continuation bytes, and length 3 finds the lead byte, which matches U+3000.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        const std::size_t start = end - length;
        const unsigned c = static_cast<unsigned char>(text[start]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for the lead byte
        // Cutting at end keeps the check from matching a longer character that runs past end.
        return whitespaceLengthAt(text.substr(0, end), start) == length ? length : 0;
    }
    return 0;
}

}  // namespace

std::string_view trimmedWhitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t length = whitespaceLengthAt(text, start);
        if (length == 0)
            break;
        start += length;
    }
    std::size_t end = text.size();
    // The bound on start makes an all-whitespace text give an empty view, without trimming what
    // the front loop consumed.
    while (end > start) {
        const std::size_t length = whitespaceLengthBefore(text, end);
        if (length == 0)
            break;
        end -= length;
    }
    return text.substr(start, end - start);
}

}  // namespace lorvane::activitylog
