#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::compiledb {

// URLs are kept as their absolute text ("file:///p/My%20App/App.xcodeproj/");
// two URLs are equal when their texts are.
using URL = std::string;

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

}  // namespace lorvane::compiledb

template <>
struct std::hash<lorvane::compiledb::FileItem> {
    std::size_t operator()(const lorvane::compiledb::FileItem& item) const noexcept { return item.hash(); }
};
