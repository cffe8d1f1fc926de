#include "compiledb/CompiledFiles.h"

#include "activitylog/IDEActivityLog.h"
#include "compiledb/WizardLogger.h"
#include "platform/InParallel.h"
#include "platform/Text.h"
#include "project/FSEventsHandler.h"
#include "project/ModelData.h"
#include "project/ProjectConfig.h"

#include <algorithm>
#include <atomic>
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

// Calls take(url, path, storage) for every compiled file below sections, in
// order: its location, plain path (a view into the location, or into buffer
// where it needed decoding) and what keeps the location's text alive;
// skip(location) for a location that is not a file URL.
template <typename Take, typename Skip>
void forEachSwiftCompile(SectionSpan sections, std::string& buffer, const Take& take, const Skip& skip) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // The sections lie all over memory: what the coming ones need is
        // asked for a few steps ahead.
        if (i + 16 < sections.size())
            __builtin_prefetch(sections[i + 16].get());
        if (i + 8 < sections.size() && sections[i + 8]) {
            __builtin_prefetch(sections[i + 8]->signature().data());
            __builtin_prefetch(sections[i + 8]->location().get());
        }
        if (i + 4 < sections.size() && sections[i + 4] && sections[i + 4]->location())
            __builtin_prefetch(sections[i + 4]->location()->documentURLString().data());
        const auto& section = sections[i];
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
            take(location, *path, section->location()->textStorage());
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

// A found file as it sorts: by key, then by url. Most keys begin with the
// project folder's path; for those, the sixteen bytes after it are kept as
// two numbers (zeros past the key's end), where most comparisons end.
struct SortEntry {
    std::uint64_t head[2];
    bool headed;
    const Found* file;
};

class ByPathThenUrl {
public:
    explicit ByPathThenUrl(std::size_t prefix) : m_prefix(prefix) {}

    bool operator()(const SortEntry& a, const SortEntry& b) const {
        std::size_t from = 0;
        if (a.headed && b.headed) {
            if (a.head[0] != b.head[0])
                return a.head[0] < b.head[0];
            if (a.head[1] != b.head[1])
                return a.head[1] < b.head[1];
            from = m_prefix;
        }
        const int order = a.file->key.substr(from).compare(b.file->key.substr(from));
        return order != 0 ? order < 0 : a.file->url < b.file->url;
    }

private:
    std::size_t m_prefix;
};

SortEntry sortEntry(const Found& file, std::string_view prefix) {
    SortEntry entry{{0, 0}, text::startsWith(file.key, prefix), &file};
    if (entry.headed) {
        const std::string_view rest = file.key.substr(prefix.size());
        for (std::size_t k = 0; k < 16; ++k)
            entry.head[k / 8] = entry.head[k / 8] << 8 | (k < rest.size() ? static_cast<unsigned char>(rest[k]) : 0u);
    }
    return entry;
}

// What the walk of one run found: the files in walk order, and sorted.
struct FoundInRun {
    std::vector<Found> found;
    std::vector<SortEntry> sorted;
    std::deque<std::string> owned;
    std::vector<std::string_view> skipped;
    // What keeps the texts of found alive (each once in a row), so that they
    // outlive the sections.
    std::vector<activitylog::TextStorage> storages;
};

void walkRun(const SectionRun& run, std::string_view prefix, FoundInRun& out) {
    std::string buffer;
    forEachSwiftCompile(
        SectionSpan(*run.sections).subspan(run.begin, run.end - run.begin), buffer,
        [&](std::string_view url, std::string_view path, const activitylog::TextStorage& storage) {
            if (out.storages.empty() || out.storages.back() != storage)
                out.storages.push_back(storage);
            if (path.data() == buffer.data())
                path = out.owned.emplace_back(path);
            out.found.push_back({sortKey(path, true, out.owned), url, path});
        },
        [&](std::string_view location) { out.skipped.push_back(location); });
    out.sorted.reserve(out.found.size());
    for (const Found& file : out.found)
        out.sorted.push_back(sortEntry(file, prefix));
    std::sort(out.sorted.begin(), out.sorted.end(), ByPathThenUrl(prefix.size()));
}

// Merges the sorted slices of entries that begin at starts (which ends with
// the end of entries) into one sorted list, pair by pair.
void mergeSlices(std::vector<SortEntry>& entries, std::vector<std::size_t> starts, const ByPathThenUrl& less) {
    while (starts.size() > 2) {
        std::vector<std::size_t> merged;
        std::size_t i = 0;
        for (; i + 2 < starts.size(); i += 2) {
            std::inplace_merge(entries.begin() + std::ptrdiff_t(starts[i]), entries.begin() + std::ptrdiff_t(starts[i + 1]),
                               entries.begin() + std::ptrdiff_t(starts[i + 2]), less);
            merged.push_back(starts[i]);
        }
        for (; i < starts.size(); ++i)
            merged.push_back(starts[i]);
        starts = std::move(merged);
    }
}

// Bounds that cut the sorted runs into parts of about kPart files together,
// from evenly spaced files of each run.
std::vector<SortEntry> partBounds(const std::vector<FoundInRun>& runs, std::size_t total, const ByPathThenUrl& less) {
    constexpr std::size_t kPart = 1024;
    constexpr std::size_t kSpacing = 64;
    const std::size_t parts = (total + kPart - 1) / kPart;
    if (parts <= 1)
        return {};
    std::vector<SortEntry> samples;
    for (const FoundInRun& run : runs)
        for (std::size_t i = 0; i < run.sorted.size(); i += kSpacing)
            samples.push_back(run.sorted[i]);
    std::sort(samples.begin(), samples.end(), less);
    std::vector<SortEntry> bounds;
    for (std::size_t part = 1; part < parts; ++part)
        bounds.push_back(samples[part * samples.size() / parts]);
    return bounds;
}

// Frees the sections of list that nothing else holds, last first, and what
// they alone hold below them, while busy() holds. Whether all went.
bool freeSections(Sections& list, const std::function<bool()>& busy) {
    while (!list.empty()) {
        std::shared_ptr<activitylog::IDEActivityLogSection>& last = list.back();
        if (last && last.use_count() == 1 && !freeSections(last->subSections(), busy))
            return false;
        if (!busy())
            return false;
        list.pop_back();
    }
    return true;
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
        sections, buffer,
        [&](std::string_view url, std::string_view, const activitylog::TextStorage&) {
            items.insert(FileItem{folder, URL(url), *command});
        },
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

namespace {

// projectCompiledFiles; with freeable (the sections themselves), they are
// freed as projectCompiledFiles of a log does it.
std::vector<FileItem> compiledFilesOfProject(const Sections& sections, std::string_view titlePrefix,
                                             const ProjectConfig& config,
                                             const std::function<void(std::string_view)>& onSkipped,
                                             Sections* freeable) {
    const auto command = driverCommand(sections, titlePrefix);
    if (!command)
        return {};

    // The sections are walked in runs, on several threads: a large build's
    // log holds tens of thousands of steps, and reading them from memory is
    // most of the work. Each run's files are sorted there too.
    std::string prefix = filePath(folderURL(config.directory)).value_or(config.directory);
    if (!prefix.ends_with('/'))
        prefix += '/';
    prefix = text::nfc(prefix);
    const ByPathThenUrl less(prefix.size());
    const std::vector<SectionRun> runs = sectionRuns(sections);
    std::vector<FoundInRun> walked(runs.size());
    inParallel(runs.size(), [&](std::size_t i) {
        // Filled apart from the others, which may share its memory's lines.
        FoundInRun run;
        walkRun(runs[i], prefix, run);
        walked[i] = std::move(run);
    });
    std::size_t total = 0;
    for (const FoundInRun& run : walked) {
        for (const std::string_view location : run.skipped)
            reportSkipped(location, onSkipped);
        total += run.found.size();
    }

    // Then the sorted runs are cut into parts by key, which are merged,
    // freed of repeats (which lie side by side), tested as project files and
    // copied on several threads.
    const std::vector<SortEntry> bounds = partBounds(walked, total, less);
    const std::vector<Regex> exclusions = config.exclusionRegexes();
    const SharedText workingDirectory(folderURL(config.directory));
    std::vector<std::vector<FileItem>> kept(bounds.size() + 1);
    std::atomic<std::size_t> partsLeft = kept.size();
    const auto keep = [&](std::size_t part) {
        std::vector<SortEntry> entries;
        // Where the part's slices of the runs begin in entries, and its end.
        std::vector<std::size_t> starts;
        for (const FoundInRun& run : walked) {
            auto begin = run.sorted.begin();
            auto end = run.sorted.end();
            if (part > 0)
                begin = std::lower_bound(begin, end, bounds[part - 1], less);
            if (part < bounds.size())
                end = std::lower_bound(begin, end, bounds[part], less);
            if (begin != end)
                starts.push_back(entries.size());
            entries.insert(entries.end(), begin, end);
        }
        starts.push_back(entries.size());
        mergeSlices(entries, starts, less);
        ProjectSourceFileTest isSourceFile(config, exclusions);
        const SharedText folder = workingDirectory.withOwnCount();
        const SharedText commandLine = command->withOwnCount();
        std::vector<FileItem> items;
        items.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Found& file = *entries[i].file;
            if (i > 0 && file.url == entries[i - 1].file->url)
                continue;
            if (isSourceFile(file.path))
                items.push_back(FileItem{folder, URL(file.url), commandLine});
        }
        kept[part] = std::move(items);
        --partsLeft;
    };
    if (freeable)
        // The sections are not read again: the texts of the files found stay
        // with the storages kept.
        inParallel(kept.size(), keep, [&] { freeSections(*freeable, [&] { return partsLeft.load() > 0; }); });
    else
        inParallel(kept.size(), keep);
    std::vector<FileItem> files;
    total = 0;
    for (const auto& part : kept)
        total += part.size();
    files.reserve(total);
    for (auto& part : kept)
        std::move(part.begin(), part.end(), std::back_inserter(files));
    return files;
}

}  // namespace

std::vector<FileItem> projectCompiledFiles(const Sections& sections, std::string_view titlePrefix,
                                           const ProjectConfig& config,
                                           const std::function<void(std::string_view)>& onSkipped) {
    return compiledFilesOfProject(sections, titlePrefix, config, onSkipped, nullptr);
}

std::vector<FileItem> projectCompiledFiles(activitylog::IDEActivityLog& log, std::string_view titlePrefix,
                                           const ProjectConfig& config,
                                           const std::function<void(std::string_view)>& onSkipped) {
    const std::shared_ptr<activitylog::IDEActivityLogSection>& main = log.mainSection();
    if (!main)
        return {};
    // Only what the log alone holds may go.
    Sections& sections = main->subSections();
    return compiledFilesOfProject(sections, titlePrefix, config, onSkipped, main.use_count() == 1 ? &sections : nullptr);
}

}  // namespace lorvane::compiledb
