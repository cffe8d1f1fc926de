/*
 * Holds the data types the wizard's selection and file lists use. URLSet keeps a sorted,
 * duplicate-free set of urls as one concatenated text with end offsets, in immutable shared Data.
 * insert and erase build a new Data and swap the pointer, so copies still holding the old Data
 * stay as they were. The file also turns file URLs into paths, stores text with a precomputed
 * hash, and hashes file items.
 */
#include "compiledb/FileItem.h"

#include "platform/FileUrl.h"
#include "platform/Text.h"

#include <algorithm>

namespace lorvane::compiledb {

namespace {
constexpr std::string_view kFileScheme = "file://";

// Mixes value into seed with shifts and additions; the order matters, so combine(a, b) and
// combine(b, a) differ in general.
std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}
}  // namespace

namespace {

// The urls in ascending order, each once.
std::vector<std::string_view> sortedOnce(std::vector<std::string_view> urls) {
    // Sorting is skipped for input already in order; unique then drops adjacent repeats: {"b",
    // "a", "b"} becomes {"a", "b"}.
    if (!std::is_sorted(urls.begin(), urls.end()))
        std::sort(urls.begin(), urls.end());
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    return urls;
}

}  // namespace

// Goes through insert, so the list may be unordered and hold repeats.
URLSet::URLSet(std::initializer_list<std::string_view> urls) {
    insert(std::vector<std::string_view>(urls));
}

URLSet::const_iterator URLSet::lowerBound(std::string_view url) const {
    // Binary search; correct only because every Data keeps its urls in ascending order.
    return std::lower_bound(begin(), end(), url);
}

bool URLSet::contains(std::string_view url) const {
    const auto found = lowerBound(url);
    return found != end() && *found == url;
}

// Merges two ascending lists into a new Data. With set {a, c} and added {b, c}: a is copied, b is
// put, the existing c is skipped and the added c is put once, giving {a, b, c}. Empty input leaves
// the Data untouched.
void URLSet::insert(std::vector<std::string_view> urls) {
    const std::vector<std::string_view> added = sortedOnce(std::move(urls));
    if (added.empty())
        return;
    auto data = std::make_shared<Data>();
    std::size_t length = m_data ? m_data->text.size() : 0;
    for (const std::string_view url : added)
        length += url.size();
    // The reserve may overcount when added urls are already present, which only wastes some
    // capacity.
    data->text.reserve(length);
    data->ends.reserve(size() + added.size());
    const auto put = [&data](std::string_view url) {
        data->text.append(url);
        data->ends.push_back(data->text.size());
    };
    // Both in ascending order: merged.
    std::size_t i = 0;
    for (const std::string_view url : added) {
        for (; i < size() && at(i) < url; ++i)
            put(at(i));
        if (i < size() && at(i) == url)
            ++i;
        put(url);
    }
    for (; i < size(); ++i)
        put(at(i));
    m_data = std::move(data);
}

// Walks the set once while advancing through the sorted removals. When nothing matched, the old
// Data is kept, so copies stay shared and compare equal at once. An emptied set holds no Data at
// all.
void URLSet::erase(std::vector<std::string_view> urls) {
    const std::vector<std::string_view> removed = sortedOnce(std::move(urls));
    if (removed.empty() || empty())
        return;
    auto data = std::make_shared<Data>();
    std::size_t j = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        const std::string_view url = at(i);
        while (j < removed.size() && removed[j] < url)
            ++j;
        if (j < removed.size() && removed[j] == url)
            continue;
        data->text.append(url);
        data->ends.push_back(data->text.size());
    }
    if (data->ends.size() == size())
        return;
    m_data = data->ends.empty() ? nullptr : std::shared_ptr<const Data>(std::move(data));
}

bool URLSet::operator==(const URLSet& other) const {
    // Sets that share Data are equal without looking at the text; otherwise, after the sizes
    // match, the offsets and the text are compared.
    if (m_data == other.m_data)
        return true;
    if (size() != other.size())
        return false;
    return empty() || (m_data->ends == other.m_data->ends && m_data->text == other.m_data->text);
}

std::optional<std::string> filePath(std::string_view url) {
    if (!text::startsWith(url, kFileScheme))
        return std::nullopt;
    auto path = fileurl::percentDecode(url.substr(kFileScheme.size()));
    if (!path || path->empty() || path->front() != '/')
        return std::nullopt;
    while (path->size() > 1 && path->back() == '/')
        path->pop_back();
    return path;
}

// Without '%' the result views url itself and nothing is allocated; with '%' the decoded path goes
// into buffer and the view points there. Either way the result is valid only while url, or buffer
// unchanged, lives. An undecoded path must be ASCII or valid UTF-8.
std::optional<std::string_view> filePathView(std::string_view url, std::string& buffer) {
    if (!text::startsWith(url, kFileScheme))
        return std::nullopt;
    std::string_view path = url.substr(kFileScheme.size());
    if (path.find('%') != std::string_view::npos) {
        auto decoded = filePath(url);
        if (!decoded)
            return std::nullopt;
        buffer = std::move(*decoded);
        return std::string_view(buffer);
    }
    if (path.empty() || path.front() != '/' || (!text::isAscii(path) && !text::isValidUtf8(path)))
        return std::nullopt;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

URL folderURL(std::string_view path) {
    return fileurl::fileUrlFromPath(path);
}

// The hash is computed once here, so hashing a SharedText later costs nothing.
SharedText::SharedText(std::string text) {
    const std::size_t hash = std::hash<std::string>{}(text);
    m_value = std::make_shared<const Value>(Value{std::move(text), hash});
}

// The new shared_ptr has its own control block over the same Value, so the two use counts are
// independent.
SharedText SharedText::withOwnCount() const {
    // The text stays while the new count's last holder keeps the old one.
    return SharedText(std::shared_ptr<const Value>(m_value.get(), [owner = m_value](const Value*) {}));
}

const std::vector<FileItem>& FileItemList::items() const {
    // A list without items yields this static empty vector, so callers need no null check.
    static const std::vector<FileItem> none;
    return m_items ? *m_items : none;
}

std::size_t FileItem::hash() const {
    // Hashes the working directory, then the url, then the compile command, in that order.
    return combine(combine(workingDirectory.hash(), std::hash<std::string>{}(url)), compileCommand.hash());
}

}  // namespace lorvane::compiledb
