#include "compiledb/CompiledFiles.h"

#include "activitylog/IDEActivityLog.h"
#include "compiledb/InParallel.h"
#include "compiledb/WizardLogger.h"
#include "platform/Text.h"
#include "project/FSEventsHandler.h"
#include "project/ModelData.h"
#include "project/ProjectConfig.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <span>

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

using SectionSpan = std::span<const std::shared_ptr<activitylog::IDEActivityLogSection>>;

// Calls take(url, path) for every compiled file below sections, in order: its
// location and plain path (a view into the location, or into buffer where it
// needed decoding); skip(location) for a location that is not a file URL.
template <typename Take, typename Skip>
void forEachSwiftCompile(SectionSpan sections, std::string& buffer, const Take& take, const Skip& skip) {
    for (const auto& section : sections) {
        if (!section)
            continue;
        if (!section->subSections().empty()) {
            forEachSwiftCompile(section->subSections(), buffer, take, skip);
            continue;
        }
        if (!text::startsWith(section->signature(), "SwiftCompile") || !section->location())
            continue;
        const std::string_view location = section->location()->documentURLString();
        if (location.empty())
            continue;
        if (const auto path = filePathView(location, buffer))
            take(location, *path);
        else
            skip(location);
    }
}

void reportSkipped(std::string_view location, const std::function<void(std::string_view)>& onSkipped) {
    wizardLogger().info("Skipping a compiled file whose location is not a file URL: " + text::sanitizeUtf8(location));
    if (onSkipped)
        onSkipped(location);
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

// A run of sections that one thread walks.
struct SectionRun {
    const Sections* sections;
    std::size_t begin;
    std::size_t end;
};

// The runs that together hold what forEachSwiftCompile walks below
// sections, in its order: each section with sub-sections gives runs of its
// sub-sections, the others give runs of their own.
std::vector<SectionRun> sectionRuns(const Sections& sections) {
    constexpr std::size_t kWalkPiece = 256;
    std::vector<SectionRun> runs;
    const auto add = [&runs](const Sections& list, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i += kWalkPiece)
            runs.push_back({&list, i, std::min(end, i + kWalkPiece)});
    };
    std::size_t leaves = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!sections[i] || sections[i]->subSections().empty())
            continue;
        add(sections, leaves, i);
        add(sections[i]->subSections(), 0, sections[i]->subSections().size());
        leaves = i + 1;
    }
    add(sections, leaves, sections.size());
    return runs;
}

// A file found, as views into the sections' texts, or into owned text where
// its path had to be decoded or normalised.
struct Found {
    std::string_view key;
    std::string_view url;
    std::string_view path;
};

std::size_t commonPrefixLength(std::string_view a, std::string_view b) {
    const std::size_t length = std::min(a.size(), b.size());
    return std::size_t(std::mismatch(a.begin(), a.begin() + length, b.begin()).first - a.begin());
}

// What the walk of one run found, in walk order.
struct FoundInRun {
    std::vector<Found> found;
    std::deque<std::string> owned;
    std::vector<std::string_view> skipped;
    // The length of the beginning that all keys share.
    std::size_t shared = 0;
};

void walkRun(const SectionRun& run, FoundInRun& out) {
    std::string buffer;
    forEachSwiftCompile(
        SectionSpan(*run.sections).subspan(run.begin, run.end - run.begin), buffer,
        [&](std::string_view url, std::string_view path) {
            if (path.data() == buffer.data())
                path = out.owned.emplace_back(path);
            out.found.push_back({sortKey(path, true, out.owned), url, path});
        },
        [&](std::string_view location) { out.skipped.push_back(location); });
    if (out.found.empty())
        return;
    const std::string_view first = out.found.front().key;
    out.shared = first.size();
    for (const Found& file : out.found)
        if (file.key.size() < out.shared || file.key.compare(0, out.shared, first, 0, out.shared) != 0)
            out.shared = commonPrefixLength(first.substr(0, out.shared), file.key);
}

// The indexes of found in the order of their keys, then of their urls. The
// keys share their first `shared` bytes.
std::vector<std::size_t> sortedByPathThenUrl(const std::vector<Found>& found, std::size_t shared) {
    // The first sixteen bytes of a key after the shared beginning as two
    // numbers (zeros past its end): most comparisons end there.
    struct Entry {
        std::uint64_t head[2];
        std::size_t index;
    };
    const auto less = [&found, shared](const Entry& a, const Entry& b) {
        if (a.head[0] != b.head[0])
            return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1])
            return a.head[1] < b.head[1];
        const Found& x = found[a.index];
        const Found& y = found[b.index];
        const int order = x.key.substr(shared).compare(y.key.substr(shared));
        return order != 0 ? order < 0 : x.url < y.url;
    };
    // Pieces sorted on several threads, then merged pairwise.
    constexpr std::size_t kSortPiece = 2048;
    const std::size_t count = found.size();
    std::vector<Entry> entries(count);
    std::vector<Entry> merged(count);
    inParallel((count + kSortPiece - 1) / kSortPiece, [&](std::size_t piece) {
        const std::size_t begin = piece * kSortPiece;
        const std::size_t end = std::min(count, begin + kSortPiece);
        for (std::size_t i = begin; i < end; ++i) {
            const std::string_view key = found[i].key.substr(shared);
            Entry& entry = entries[i];
            entry.index = i;
            for (std::size_t k = 0; k < 16; ++k)
                entry.head[k / 8] = entry.head[k / 8] << 8 | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0u);
        }
        std::sort(entries.begin() + begin, entries.begin() + end, less);
    });
    for (std::size_t width = kSortPiece; width < count; width *= 2) {
        inParallel((count + 2 * width - 1) / (2 * width), [&](std::size_t pair) {
            const auto begin = entries.begin() + pair * 2 * width;
            const auto middle = entries.begin() + std::min(count, pair * 2 * width + width);
            const auto end = entries.begin() + std::min(count, pair * 2 * width + 2 * width);
            std::merge(begin, middle, middle, end, merged.begin() + (begin - entries.begin()), less);
        });
        entries.swap(merged);
    }
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = entries[i].index;
    return order;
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
    forEachSwiftCompile(
        sections, buffer, [&](std::string_view url, std::string_view) { items.insert(FileItem{folder, URL(url), *command}); },
        [&](std::string_view location) { reportSkipped(location, onSkipped); });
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

    // The sections are walked in runs, on several threads: a large build's
    // log holds tens of thousands of steps, and reading them from memory is
    // most of the work.
    const std::vector<SectionRun> runs = sectionRuns(sections);
    std::vector<FoundInRun> walked(runs.size());
    inParallel(runs.size(), [&](std::size_t i) {
        // Filled apart from the others, which may share its memory's lines.
        FoundInRun run;
        walkRun(runs[i], run);
        walked[i] = std::move(run);
    });

    std::vector<Found> found;
    std::size_t total = 0;
    for (const FoundInRun& run : walked)
        total += run.found.size();
    found.reserve(total);
    // The beginning that all keys share.
    std::size_t shared = 0;
    for (FoundInRun& run : walked) {
        for (const std::string_view location : run.skipped)
            reportSkipped(location, onSkipped);
        if (run.found.empty())
            continue;
        const std::string_view first = found.empty() ? run.found.front().key : found.front().key;
        shared = found.empty() ? run.shared : std::min(shared, run.shared);
        shared = std::min(shared, commonPrefixLength(first, run.found.front().key));
        found.insert(found.end(), run.found.begin(), run.found.end());
    }
    const std::vector<std::size_t> order = sortedByPathThenUrl(found, shared);

    // Repeats of a file lie side by side. The project's files are tested and
    // copied in pieces of the sorted list, on several threads.
    constexpr std::size_t kKeepPiece = 1024;
    const std::vector<Regex> exclusions = config.exclusionRegexes();
    const SharedText workingDirectory(folderURL(config.directory));
    std::vector<std::vector<FileItem>> kept((order.size() + kKeepPiece - 1) / kKeepPiece);
    inParallel(kept.size(), [&](std::size_t piece) {
        ProjectSourceFileTest isSourceFile(config, exclusions);
        const SharedText folder = workingDirectory.withOwnCount();
        const SharedText commandLine = command->withOwnCount();
        std::vector<FileItem> items;
        const std::size_t end = std::min(order.size(), (piece + 1) * kKeepPiece);
        for (std::size_t i = piece * kKeepPiece; i < end; ++i) {
            const Found& file = found[order[i]];
            if (i > 0 && file.url == found[order[i - 1]].url)
                continue;
            if (isSourceFile(file.path))
                items.push_back(FileItem{folder, URL(file.url), commandLine});
        }
        kept[piece] = std::move(items);
    });
    std::vector<FileItem> files;
    total = 0;
    for (const auto& piece : kept)
        total += piece.size();
    files.reserve(total);
    for (auto& piece : kept)
        std::move(piece.begin(), piece.end(), std::back_inserter(files));
    return files;
}

}  // namespace lorvane::compiledb
