/*
 * Keeps the output and command line of each Swift compilation, counts the distinct outputs of
 * commands run with a timing flag, and reads their tab-separated timing lines into function-body
 * and expression records. Records are grouped into one shared list per file in a map, and an
 * unordered index from file name to list serves lookups by a step's document URL. Commands added
 * after parse count only at the next parse, which replaces both maps and rebuilds both indexes.
 */
#include "buildsteps/SwiftCompilerParser.h"

#include "buildsteps/NumberReading.h"
#include "platform/FileUrl.h"
#include "platform/InParallel.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace lorvane::buildsteps {

using activitylog::IDEActivityLogSection;

namespace {

// Drops every "ms" before reading, so "12.5ms" reads as 12.5; a piece without the unit is read as
// it stands.
double durationOf(std::string_view piece) {
    std::string withoutMs;
    withoutMs.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece.compare(i, 2, "ms") == 0) {
            ++i;
            continue;
        }
        withoutMs.push_back(piece[i]);
    }
    return numbers::readFiniteDouble(withoutMs);
}

// "path:line:column" as (path, line, column).
std::optional<std::tuple<std::string_view, std::int64_t, std::int64_t>> locationOf(std::string_view text) {
    // Exactly three pieces between colons.
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view path = text.substr(0, first);
    if (path == "<invalid loc>")
        return std::nullopt;
    const auto line = numbers::readInteger(text.substr(first + 1, second - first - 1));
    const auto column = numbers::readInteger(text.substr(second + 1));
    if (!line || !column)
        return std::nullopt;
    return std::tuple{path, *line, *column};
}

// Lines with exactly fieldCount (2 or 3) tab-separated fields and a readable
// location, given as ("file://" + path, line, column). The lines of one file
// come in runs, which share one file text.
template <class Make>
void eachTimingLine(std::string_view text, std::size_t fieldCount, Make make) {
    std::string_view lastPath;
    SharedText file;
    for (std::size_t start = 0, end = 0; end != std::string_view::npos; start = end + 1) {
        end = text.find('\r', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        // Lines are split at carriage returns only; with fieldCount 3 a line needs exactly two
        // tabs, and any other line is skipped.
        if (std::size_t(std::count(line.begin(), line.end(), '\t')) + 1 != fieldCount)
            continue;
        std::array<std::string_view, 3> fields;
        std::size_t fieldStart = 0;
        for (std::size_t i = 0; i < fieldCount; ++i) {
            const std::size_t tab = line.find('\t', fieldStart);
            fields[i] = line.substr(fieldStart, tab == std::string_view::npos ? tab : tab - fieldStart);
            fieldStart = tab + 1;
        }
        const auto location = locationOf(fields[1]);
        if (!location)
            continue;
        const auto& [path, lineNumber, column] = *location;
        if (file.empty() || path != lastPath) {
            lastPath = path;
            file = SharedText("file://" + std::string(path));
        }
        // Field 0 is the duration and field 1 the location; make decides what else of the fields
        // to keep.
        make(fields, durationOf(fields[0]), file, lineNumber, column);
    }
}

// With an owner the text views into the output the owner keeps alive; without one it gets its own
// copy.
SharedText textOf(const activitylog::TextStorage& owner, std::string_view text) {
    return owner ? SharedText(owner, text) : SharedText(std::string(text));
}

// Parses each distinct output once with its command count. last and lastFile point into a std::map
// node, which later insertions never move, so consecutive records of one file skip the lookup;
// try_emplace keeps a file's existing list when its records come back after another file's.
template <class Parser>
RecordsPerFile<typename Parser::SwiftcOption> groupByFile(const Parser& parser, const TimingOutputs& outputs,
                                                          const TimingOutputOwners* owners) {
    RecordsPerFile<typename Parser::SwiftcOption> result;
    SharedList<typename Parser::SwiftcOption>* last = nullptr;  // records of one file come in runs
    const std::string* lastFile = nullptr;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& [text, count] = outputs[i];
        const activitylog::TextStorage noOwner;
        for (auto& record : parser.parseOutput(text, count, owners ? (*owners)[i] : noOwner)) {
            if (!last || *lastFile != record.file) {
                const auto place = result.try_emplace(record.file.str()).first;
                last = &place->second;
                lastFile = &place->first;
            }
            last->push_back(std::move(record));
        }
    }
    return result;
}

template <class Map, class Index>
auto find(const std::optional<Map>& map, const Index& index, std::string_view filePath)
    -> const typename Map::mapped_type* {
    // Paths with "%" are looked up decoded, and a failed decode gives none; other paths are looked
    // up as they are, and a hit counts only when the path is valid UTF-8.
    if (!map || map->empty())
        return nullptr;
    // A path without escapes is its own decoded form, when it is valid UTF-8.
    std::optional<std::string> decoded;
    if (filePath.find('%') != std::string_view::npos) {
        decoded = fileurl::percentDecode(filePath);
        if (!decoded)
            return nullptr;
    }
    const auto found = index.find(decoded ? std::string_view(*decoded) : filePath);
    if (found == index.end() || (!decoded && !text::isValidUtf8(filePath)))
        return nullptr;
    return found->second;
}

// Each file's list by its name, for looking up the file of every step.
template <class Map, class Index>
void indexByFile(const std::optional<Map>& map, Index& index) {
    // Keys view the map's own key strings and values point at its lists, so the index is cleared
    // and rebuilt whenever the map is replaced.
    index.clear();
    if (!map)
        return;
    index.reserve(map->size());
    for (const auto& [file, records] : *map)
        index.emplace(file, &records);
}

bool qualifies(std::string_view commandLine) {
    return commandLine.find("-debug-time-function-bodies") != std::string_view::npos ||
           commandLine.find("-debug-time-expression-type-checking") != std::string_view::npos;
}

}  // namespace

std::optional<std::tuple<std::string, std::int64_t, std::int64_t>>
SwiftCompilerTimeOptionParser::parseLocation(std::string_view text) {
    const auto location = locationOf(text);
    if (!location)
        return std::nullopt;
    const auto& [path, line, column] = *location;
    return std::tuple{"file://" + std::string(path), line, column};
}

std::vector<SwiftFunctionTime> SwiftCompilerFunctionTimeOptionParser::parseOutput(
    std::string_view text, std::int64_t occurrences, const activitylog::TextStorage& owner) const {
    std::vector<SwiftFunctionTime> records;
    eachTimingLine(text, 3, [&](const auto& fields, double duration, const SharedText& file, std::int64_t line,
                                std::int64_t column) {
        // Field 2, the signature, becomes the record's text, sharing the output when owner is set.
        records.push_back({file, duration, line, column, textOf(owner, fields[2]), occurrences});
    });
    return records;
}

std::vector<SwiftTypeCheck> SwiftCompilerTypeCheckOptionParser::parseOutput(std::string_view text,
                                                                           std::int64_t occurrences,
                                                                           const activitylog::TextStorage&) const {
    std::vector<SwiftTypeCheck> records;
    // The owner goes unused because these records keep no text from the line.
    eachTimingLine(text, 2, [&](const auto&, double duration, const SharedText& file, std::int64_t line,
                                std::int64_t column) { records.push_back({file, duration, line, column, occurrences}); });
    return records;
}

RecordsPerFile<SwiftFunctionTime> SwiftCompilerFunctionTimeOptionParser::parse(const TimingOutputs& outputs,
                                                                              const TimingOutputOwners* owners) const {
    return groupByFile(*this, outputs, owners);
}

RecordsPerFile<SwiftTypeCheck> SwiftCompilerTypeCheckOptionParser::parse(const TimingOutputs& outputs,
                                                                        const TimingOutputOwners* owners) const {
    return groupByFile(*this, outputs, owners);
}

void SwiftCompilerParser::addCompilerCommand(const std::shared_ptr<IDEActivityLogSection>& section) {
    // The texts' storage, not the section, so that the records made from
    // the output keep no more of the log alive than its text.
    const activitylog::TextStorage& storage = section->textStorage();
    // When the section's texts have no separate storage, the section itself keeps them alive.
    m_commands.push_back({storage ? storage : activitylog::TextStorage(section), section->text(),
                          section->commandDetailDesc()});
}

void SwiftCompilerParser::addCompilerCommand(std::string output, std::string commandLine) {
    // Both strings move into one shared pair and the command's views point into it, so the pair
    // lives as long as the command or any text made with it as owner.
    auto owned = std::make_shared<const std::pair<std::string, std::string>>(std::move(output), std::move(commandLine));
    m_commands.push_back({owned, owned->first, owned->second});
}

TimingOutputs SwiftCompilerParser::countTimingOutputs(TimingOutputOwners* owners) const {
    // The substring tests over the command lines run on several threads; each
    // thread marks the commands that qualify, and the counting below walks
    // them in log order, so the result never depends on scheduling.
    // The outputs that qualify are hashed there as well.
    const std::size_t count = m_commands.size();
    // char rather than bool, since std::vector<bool> packs elements into shared words and threads
    // writing neighbouring elements would race.
    std::vector<char> qualifying(count, 0);
    std::vector<std::size_t> hashes(count, 0);
    constexpr std::size_t kPiece = 256;
    // Pieces of 256 commands: 600 commands make 3 pieces, the last covering 512 to 599.
    inParallel((count + kPiece - 1) / kPiece, [&](std::size_t piece) {
        for (std::size_t i = piece * kPiece; i < std::min(count, (piece + 1) * kPiece); ++i) {
            qualifying[i] = !m_commands[i].output.empty() && qualifies(m_commands[i].commandLine);
            if (qualifying[i])
                hashes[i] = std::hash<std::string_view>{}(m_commands[i].output);
        }
    });

    // Equality compares texts while the hash is the one computed on the threads, so no output is
    // hashed twice.
    struct Output {
        std::string_view text;
        std::size_t hash;
        bool operator==(const Output& other) const { return text == other.text; }
    };
    struct OutputHash {
        std::size_t operator()(const Output& output) const { return output.hash; }
    };
    TimingOutputs outputs;
    std::unordered_map<Output, std::size_t, OutputHash> index;
    for (std::size_t i = 0; i < count; ++i) {
        if (!qualifying[i])
            continue;
        // Outputs A, B, A give [(A, 2), (B, 1)]; the owner kept is that of the first command
        // printing each output, and the map's value is that output's position.
        const auto [place, isNew] = index.emplace(Output{m_commands[i].output, hashes[i]}, outputs.size());
        if (isNew) {
            outputs.emplace_back(m_commands[i].output, 0);
            if (owners)
                owners->push_back(m_commands[i].keepAlive);
        }
        ++outputs[place->second].second;
    }
    return outputs;
}

void SwiftCompilerParser::parse() {
    TimingOutputOwners owners;
    const TimingOutputs outputs = countTimingOutputs(&owners);
    m_functionsPerFile = m_functionTimes.parse(outputs, &owners);
    m_typeChecksPerFile = m_typeCheckTimes.parse(outputs, &owners);
    // Rebuilt after the maps are replaced, since their keys and pointers refer to the maps' nodes.
    indexByFile(m_functionsPerFile, m_functionsByFile);
    indexByFile(m_typeChecksPerFile, m_typeChecksByFile);
}

const SharedList<SwiftFunctionTime>* SwiftCompilerParser::findFunctionTimes(std::string_view filePath) const {
    return find(m_functionsPerFile, m_functionsByFile, filePath);
}

const SharedList<SwiftTypeCheck>* SwiftCompilerParser::findTypeCheckTimes(std::string_view filePath) const {
    return find(m_typeChecksPerFile, m_typeChecksByFile, filePath);
}

}  // namespace lorvane::buildsteps
