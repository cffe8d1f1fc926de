#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::compiledb {

// URLs are kept as their absolute text ("file:///p/My%20App/App.xcodeproj/");
// two URLs are equal when their texts are.
using URL = std::string;

// A set of URLs in ascending order (byte order of their texts). The texts lie
// one after another in one block, so that a set of a whole build's files is
// made with a few allocations; copies share the block until one of them
// changes, and compare by their texts.
class URLSet {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const { return m_set->at(m_index); }
        std::string_view operator[](difference_type n) const { return m_set->at(std::size_t(difference_type(m_index) + n)); }
        const_iterator& operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { auto old = *this; ++m_index; return old; }
        const_iterator& operator--() { --m_index; return *this; }
        const_iterator operator--(int) { auto old = *this; --m_index; return old; }
        const_iterator& operator+=(difference_type n) { m_index = std::size_t(difference_type(m_index) + n); return *this; }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        auto operator<=>(const const_iterator& other) const { return m_index <=> other.m_index; }

    private:
        friend class URLSet;
        const_iterator(const URLSet* set, std::size_t index) : m_set(set), m_index(index) {}
        const URLSet* m_set = nullptr;
        std::size_t m_index = 0;
    };

    URLSet() = default;
    URLSet(std::initializer_list<std::string_view> urls);

    std::size_t size() const { return m_data ? m_data->ends.size() : 0; }
    bool empty() const { return size() == 0; }
    // The index-th url in ascending order.
    std::string_view at(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : m_data->ends[index - 1];
        return std::string_view(m_data->text).substr(begin, m_data->ends[index] - begin);
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // The first url not less than url.
    const_iterator lowerBound(std::string_view url) const;
    bool contains(std::string_view url) const;

    // Adds the urls (in any order, repeats allowed); in time linear in the
    // size of both when they come in ascending order.
    void insert(std::vector<std::string_view> urls);
    // Removes the urls (in any order, repeats allowed).
    void erase(std::vector<std::string_view> urls);

    bool operator==(const URLSet& other) const;

private:
    struct Data {
        std::string text;
        // Where each url ends in text; it begins where the one before ends.
        std::vector<std::size_t> ends;
    };
    std::shared_ptr<const Data> m_data;
};

// The plain path of a "file://" URL: percent-decoded, without a trailing "/"
// (except for the root). None for another scheme or escapes that do not
// decode to UTF-8.
std::optional<std::string> filePath(std::string_view url);

// filePath without a copy where nothing needs decoding: a view into url, or
// else into buffer, which then holds the decoded path.
std::optional<std::string_view> filePathView(std::string_view url, std::string& buffer);

// The file URL of a folder path given as text: a directory URL exactly when
// the text ends with "/" (the file system is not asked).
URL folderURL(std::string_view path);

// An immutable text shared by its copies: every file of a build carries the
// same compiler command line, which can be long, so the files of one build
// share one copy. Compares and hashes by content.
class SharedText {
public:
    SharedText() : SharedText(std::string()) {}
    SharedText(std::string text);
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const { return m_value->text; }
    operator std::string_view() const { return m_value->text; }
    std::size_t hash() const { return m_value->hash; }
    // The same for every copy of one text.
    const void* identity() const { return m_value.get(); }
    // A copy (the same text and identity) that keeps a count of its own:
    // copies of it made on one thread never wait for copies of the text
    // made on another.
    SharedText withOwnCount() const;

    bool operator==(const SharedText& other) const {
        return m_value == other.m_value || (m_value->hash == other.m_value->hash && m_value->text == other.m_value->text);
    }

private:
    struct Value {
        std::string text;
        std::size_t hash;
    };
    explicit SharedText(std::shared_ptr<const Value> value) : m_value(std::move(value)) {}

    std::shared_ptr<const Value> m_value;
};

// One compiled source file of a build: the file, the folder in which the
// compiler ran (a URL) and its command line; the files of one build share
// their folder and command texts. Identified by url; equal and hashed over
// all three fields, so one file compiled with two command lines is two items.
struct FileItem {
    SharedText workingDirectory;
    URL url;
    SharedText compileCommand;

    const URL& id() const { return url; }

    bool operator==(const FileItem&) const = default;
    std::size_t hash() const;
};

// A list of items shared by its copies, so that a whole build's files go
// into an action as they are. Compares by content.
class FileItemList {
public:
    FileItemList() = default;
    FileItemList(std::vector<FileItem> items)
        : m_items(std::make_shared<const std::vector<FileItem>>(std::move(items))) {}
    FileItemList(std::initializer_list<FileItem> items) : FileItemList(std::vector<FileItem>(items)) {}
    // The list itself (none is empty).
    explicit FileItemList(std::shared_ptr<const std::vector<FileItem>> items) : m_items(std::move(items)) {}

    const std::vector<FileItem>& items() const;
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    std::vector<FileItem>::const_iterator begin() const { return items().begin(); }
    std::vector<FileItem>::const_iterator end() const { return items().end(); }

    bool operator==(const FileItemList& other) const {
        return m_items == other.m_items || items() == other.items();
    }

private:
    std::shared_ptr<const std::vector<FileItem>> m_items;
};

}  // namespace lorvane::compiledb

template <>
struct std::hash<lorvane::compiledb::FileItem> {
    std::size_t operator()(const lorvane::compiledb::FileItem& item) const noexcept { return item.hash(); }
};
