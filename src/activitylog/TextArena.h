#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace lorvane::activitylog {

// Keeps alive the characters that the texts of tokens and log objects point
// into. Whoever holds a text view also holds the storage it came with.
using TextStorage = std::shared_ptr<const void>;

// A byte buffer from malloc. Growing uses realloc, which moves large blocks by
// remapping pages instead of copying them, so a growing buffer never needs
// twice its size.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    char* data() { return m_data; }
    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    std::string_view view() const { return {m_data, m_size}; }

    // Makes room for at least capacity bytes; throws std::bad_alloc
    // (memory::LimitExceeded when a memory limit refused it).
    void reserve(std::size_t capacity);
    // Gives back the room past the bytes in use.
    void shrinkToFit();
    // Sets the number of bytes in use (at most the capacity).
    void setSize(std::size_t size) { m_size = size; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// The texts of one log: the log text itself and the values that reading
// rewrote. Adding never moves what was stored before, so views stay valid for
// the arena's life.
class TextArena {
public:
    std::string_view adopt(ByteBuffer buffer);
    std::string_view adopt(std::string text);

private:
    std::deque<ByteBuffer> m_buffers;
    std::deque<std::string> m_strings;
};

// Makes the texts safe to keep. When storage is given the texts already point
// into it and it is returned as it is; otherwise they are copied into one new
// block, re-pointed there, and the block is returned (none when all are empty).
TextStorage keepTexts(TextStorage storage, std::initializer_list<std::string_view*> texts);

// The length in bytes of the whitespace or newline character at pos (tab, line
// feed to carriage return, U+0085 and the Unicode space, line and paragraph
// separators), or 0 when there is none.
std::size_t whitespaceLengthAt(std::string_view text, std::size_t pos);

// The length in bytes of the newline character at pos (line feed to carriage
// return, U+0085 and the Unicode line and paragraph separators), or 0 when
// there is none.
std::size_t newlineLengthAt(std::string_view text, std::size_t pos);

// The text without whitespace and newline characters at either end.
std::string_view trimmedWhitespace(std::string_view text);

// Every non-overlapping occurrence of what, left to right, replaced by with.
// An empty what changes nothing.
std::string replacingOccurrences(std::string_view text, std::string_view what, std::string_view with);

}  // namespace lorvane::activitylog
