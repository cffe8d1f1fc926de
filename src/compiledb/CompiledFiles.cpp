#include "compiledb/CompiledFiles.h"

#include "activitylog/IDEActivityLog.h"
#include "compiledb/WizardLogger.h"
#include "platform/Text.h"
#include "project/FSEventsHandler.h"
#include "project/ModelData.h"
#include "project/ProjectConfig.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

namespace lorvane::compiledb {

namespace {

// Blanks (Unicode category Zs) and the tab.
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point that starts at text[i] and the length of its encoding; a
// byte that starts no valid sequence counts as a character of its own.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return {0xFFFD, 1};
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return {0xFFFD, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = decodeAt(text, 0);
        if (!isBlank(c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the start of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const auto [c, length] = decodeAt(text, start);
        if (start + length != text.size() || !isBlank(c))
            break;
        text.remove_suffix(length);
    }
    return text;
}

// The last non-empty piece of text cut at every separator, or "". With
// crlfDoesNotSplit, a separator "\r" followed by a line feed does not cut.
std::string_view lastPiece(std::string_view text, std::string_view separator, bool crlfDoesNotSplit) {
    std::string_view last;
    std::size_t start = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t found = text.find(separator, from);
        if (found != std::string_view::npos && crlfDoesNotSplit && found + 1 < text.size() && text[found + 1] == '\n') {
            from = found + 1;
            continue;
        }
        const std::size_t end = found == std::string_view::npos ? text.size() : found;
        if (end > start)
            last = text.substr(start, end - start);
        if (found == std::string_view::npos)
            return last;
        start = from = found + separator.size();
    }
}

// Calls take(url, path) for every compiled file below sections: its location
// and plain path (a view into the location, or into buffer where it needed
// decoding).
template <typename Take>
void forEachSwiftCompile(const Sections& sections, const std::function<void(std::string_view)>& onSkipped,
                         std::string& buffer, const Take& take) {
    for (const auto& section : sections) {
        if (!section)
            continue;
        if (!section->subSections().empty()) {
            forEachSwiftCompile(section->subSections(), onSkipped, buffer, take);
            continue;
        }
        if (!text::startsWith(section->signature(), "SwiftCompile") || !section->location())
            continue;
        const std::string_view location = section->location()->documentURLString();
        if (location.empty())
            continue;
        const auto path = filePathView(location, buffer);
        if (!path) {
            wizardLogger().info("Skipping a compiled file whose location is not a file URL: " +
                          text::sanitizeUtf8(location));
            if (onSkipped)
                onSkipped(location);
            continue;
        }
        take(location, *path);
    }
}

// The command line of the driver among sections, or none when there is no
// driver.
std::optional<SharedText> driverCommand(const Sections& sections, std::string_view titlePrefix) {
    const auto driver = std::find_if(sections.rbegin(), sections.rend(), [&](const auto& section) {
        return section && text::startsWith(section->title(), titlePrefix) &&
               text::startsWith(section->signature(), kSwiftDriverSignaturePrefix);
    });
    if (driver == sections.rend())
        return std::nullopt;
    return SharedText(compileCommandOfDriver((*driver)->commandDetailDesc()));
}

// The key by which files sort: the plain path in canonical (NFC) form. A path
// that is canonical already serves as it is when it lies in text that
// outlives the key (inPlace); otherwise the key is kept in owned.
std::string_view sortKey(std::string_view path, bool inPlace, std::deque<std::string>& owned) {
    if (!text::isAscii(path))
        return owned.emplace_back(text::nfc(path));
    if (!inPlace)
        return owned.emplace_back(path);
    return path;
}

}  // namespace

std::string compileCommandOfDriver(std::string_view commandDetailDesc) {
    const std::string_view line = trimmedBlanks(lastPiece(commandDetailDesc, "\r", true));
    return std::string(lastPiece(line, " -- ", false));
}

std::string driverTitlePrefix(std::string_view projectName) {
    return "Compile " + std::string(projectName);
}

void collectCompiledFiles(const Sections& sections, std::string_view titlePrefix, const URL& workingDirectory,
                          FileItemSet& items, const std::function<void(std::string_view)>& onSkipped) {
    const auto command = driverCommand(sections, titlePrefix);
    if (!command)
        return;
    const SharedText folder(workingDirectory);
    std::string buffer;
    forEachSwiftCompile(sections, onSkipped, buffer, [&](std::string_view url, std::string_view) {
        items.insert(FileItem{folder, URL(url), *command});
    });
}

FileItemSet projectSourceFileItems(const FileItemSet& items, const ProjectConfig& config) {
    const std::vector<Regex> exclusions = config.exclusionRegexes();
    ProjectSourceFileTest isSourceFile(config, exclusions);
    FileItemSet kept;
    kept.reserve(items.size());
    std::string buffer;
    for (const FileItem& item : items) {
        const auto path = filePathView(item.url, buffer);
        if (path && isSourceFile(*path))
            kept.insert(item);
    }
    return kept;
}

void sortFileItemsByPath(std::vector<FileItem>& items) {
    std::vector<std::pair<std::string_view, std::size_t>> keys;
    std::deque<std::string> owned;
    keys.reserve(items.size());
    std::string buffer;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view path = filePathView(items[i].url, buffer).value_or(items[i].url);
        keys.emplace_back(sortKey(path, path.data() != buffer.data(), owned), i);
    }
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FileItem> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

std::vector<FileItem> projectCompiledFiles(const Sections& sections, std::string_view titlePrefix,
                                           const ProjectConfig& config,
                                           const std::function<void(std::string_view)>& onSkipped) {
    const auto command = driverCommand(sections, titlePrefix);
    if (!command)
        return {};
    // Every file found, as views into the sections' texts, or into owned
    // where its path had to be decoded or normalised.
    struct Found {
        std::string_view key;
        std::string_view url;
        std::string_view path;
        // The first eight bytes of key after the beginning that all keys
        // share, as one number (zeros past its end): most comparisons end
        // there.
        std::uint64_t head = 0;
    };
    std::vector<Found> found;
    std::deque<std::string> owned;
    std::string buffer;
    forEachSwiftCompile(sections, onSkipped, buffer, [&](std::string_view url, std::string_view path) {
        if (path.data() == buffer.data())
            path = owned.emplace_back(path);
        found.push_back({sortKey(path, true, owned), url, path});
    });
    std::size_t shared = found.empty() ? 0 : found.front().key.size();
    for (const Found& file : found) {
        const std::string_view first = found.front().key;
        if (file.key.size() >= shared && file.key.compare(0, shared, first, 0, shared) == 0)
            continue;
        shared = std::min(shared, file.key.size());
        shared = std::size_t(std::mismatch(first.begin(), first.begin() + shared, file.key.begin()).first - first.begin());
    }
    for (Found& file : found) {
        file.key.remove_prefix(shared);
        for (std::size_t i = 0; i < 8; ++i)
            file.head = file.head << 8 | (i < file.key.size() ? static_cast<unsigned char>(file.key[i]) : 0u);
    }
    // Sorted by path, then by url, which brings each file's repeats together.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.head != b.head)
            return a.head < b.head;
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.url < b.url;
    });

    const std::vector<Regex> exclusions = config.exclusionRegexes();
    ProjectSourceFileTest isSourceFile(config, exclusions);
    const SharedText workingDirectory(folderURL(config.directory));
    std::vector<FileItem> files;
    files.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0 && found[i].url == found[i - 1].url)
            continue;
        if (isSourceFile(found[i].path))
            files.push_back(FileItem{workingDirectory, URL(found[i].url), *command});
    }
    return files;
}

}  // namespace lorvane::compiledb
