#include "compiledb/CompilationDatabase.h"

#include "compiledb/WizardLogger.h"
#include "platform/InParallel.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace lorvane::compiledb {

std::vector<FileItem> fileItemsInSelection(const std::vector<FileItem>& files, const URLSet& selectedFiles) {
    std::vector<FileItem> kept;
    for (const FileItem& item : files)
        if (selectedFiles.contains(item.url))
            kept.push_back(item);
    return kept;
}

namespace {

// Whether text is ASCII without a quote, a backslash or a control
// character: its JSON string is the text itself between quotes. Eight bytes
// at a time: paths are long and rarely hold any of these.
bool isPlainJsonText(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto hasZeroByte = [](std::uint64_t word) { return ((word - ones) & ~word & highs) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // With no byte at 0x80 or above, a byte below 0x20 is one whose
        // subtraction of 0x20 borrows.
        if ((word & highs) != 0 || ((word - ones * 0x20) & ~word & highs) != 0 || hasZeroByte(word ^ (ones * '"')) ||
            hasZeroByte(word ^ (ones * '\\')))
            return false;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// Appends text as the inside of a JSON string (no quotes), as the JSON
// writer does with non-ASCII kept and slashes not escaped. Text that is not
// UTF-8 goes to the writer itself, which refuses it with its own error.
void appendJsonStringBody(std::string& out, std::string_view text) {
    if (!text::isAscii(text) && !text::isValidUtf8(text))
        (void)nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    static constexpr char digits[] = "0123456789abcdef";
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, start, i - start);
        start = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    out.append(text, start, text.size() - start);
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    appendJsonStringBody(out, text);
    out += '"';
}

// The JSON strings of shared texts, each made once for all the items that
// share it (with paths, the JSON string of the text's plain path). The
// strings stay in place while the object lives.
class EscapedTexts {
public:
    explicit EscapedTexts(bool paths) : m_paths(paths) {}

    const std::string& operator()(const SharedText& text) {
        if (text.identity() != m_lastIdentity) {
            const auto [place, isNew] = m_escaped.try_emplace(text.identity());
            if (isNew)
                appendJsonString(place->second, m_paths ? filePath(text).value_or(text.str()) : text.str());
            m_lastIdentity = text.identity();
            m_last = &place->second;
        }
        return *m_last;
    }

private:
    bool m_paths;
    std::unordered_map<const void*, std::string> m_escaped;
    const void* m_lastIdentity = nullptr;
    const std::string* m_last = nullptr;
};

// Whether urls are selected, asked in list order. The list is sorted by
// path, which for most projects is the order of the urls as well: then the
// answer lies next to the last one, and a search is needed only where the
// orders part.
class SelectionCursor {
public:
    explicit SelectionCursor(const URLSet& urls) : m_urls(urls), m_next(urls.begin()) {}

    bool contains(std::string_view url) {
        if (m_next != m_urls.end() && *m_next == url) {
            ++m_next;
            return true;
        }
        // Between the last url found and the next: not selected.
        if ((m_next == m_urls.end() || url < *m_next) && (m_next == m_urls.begin() || *std::prev(m_next) < url))
            return false;
        m_next = m_urls.lowerBound(url);
        if (m_next == m_urls.end() || *m_next != url)
            return false;
        ++m_next;
        return true;
    }

private:
    const URLSet& m_urls;
    URLSet::const_iterator m_next;
};

constexpr std::string_view kFirstEntry = "\n  {\n    \"directory\": ";
constexpr std::string_view kNextEntry = ",\n  {\n    \"directory\": ";
constexpr std::string_view kCommand = ",\n    \"command\": ";
constexpr std::string_view kFile = ",\n    \"file\": \"";
constexpr std::string_view kEntryEnd = "\"\n  }";

// The items are written in pieces of this many, on several threads: the
// text of a large project runs to many megabytes.
constexpr std::size_t kPiece = 1024;

// One piece of the list: its selected items, and the length of its text
// when an entry comes before it.
struct Piece {
    struct Entry {
        const std::string* directory;
        const std::string* command;
        // The inside of the file's JSON string: a view into the item's url
        // where the path needs neither decoding nor escapes, else into
        // escaped.
        std::string_view file;
    };
    std::vector<Entry> entries;
    std::deque<std::string> escaped;
    std::size_t length = 0;
    EscapedTexts directories{true};
    EscapedTexts commands{false};
};

// Finds the selected items of a piece and the JSON strings of their texts.
void preparePiece(Piece& piece, const std::vector<FileItem>& files, std::size_t begin, const URLSet& selectedFiles) {
    SelectionCursor selected(selectedFiles);
    std::string buffer;
    const std::size_t end = std::min(files.size(), begin + kPiece);
    for (std::size_t i = begin; i < end; ++i) {
        const FileItem& item = files[i];
        if (!selected.contains(item.url))
            continue;
        const std::string& directory = piece.directories(item.workingDirectory);
        const std::string& command = piece.commands(item.compileCommand);
        std::string_view file = filePathView(item.url, buffer).value_or(item.url);
        if (file.data() == buffer.data() || !isPlainJsonText(file)) {
            std::string& body = piece.escaped.emplace_back();
            appendJsonStringBody(body, file);
            file = body;
        }
        piece.entries.push_back({&directory, &command, file});
        piece.length += kNextEntry.size() + directory.size() + kCommand.size() + command.size() + kFile.size() +
                        file.size() + kEntryEnd.size();
    }
}

// Writes a prepared piece at out, the first entry of the text when first.
void writePiece(const Piece& piece, char* out, bool first) {
    const auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    for (const Piece::Entry& entry : piece.entries) {
        put(first ? kFirstEntry : kNextEntry);
        first = false;
        put(*entry.directory);
        put(kCommand);
        put(*entry.command);
        put(kFile);
        put(entry.file);
        put(kEntryEnd);
    }
}

// Writes the text into the buffer that place gives for its length. Written
// by hand in the layout of the JSON writer's pretty-printing (two spaces): a
// database holds one long command line per file, and building a JSON tree of
// copies first takes longer than reading the whole build log.
void writeDatabase(const std::vector<FileItem>& files, const URLSet& selectedFiles,
                   const std::function<char*(std::size_t length)>& place) {
    std::vector<Piece> pieces((files.size() + kPiece - 1) / kPiece);
    inParallel(pieces.size(), [&](std::size_t i) {
        // Filled apart from the others, which may share its memory's lines.
        Piece piece;
        preparePiece(piece, files, i * kPiece, selectedFiles);
        pieces[i] = std::move(piece);
    });
    // Where each piece's text begins; the first entry has no comma before it.
    std::vector<std::size_t> offsets;
    std::size_t length = 1;  // "["
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        offsets.push_back(length);
        length += pieces[i].length;
        if (!first && !pieces[i].entries.empty()) {
            first = i;
            --length;
        }
    }
    if (!first) {
        std::memcpy(place(2), "[]", 2);
        return;
    }
    // The text is made at its full length at once and written in place.
    char* out = place(length + 2);
    out[0] = '[';
    inParallel(pieces.size(), [&](std::size_t i) { writePiece(pieces[i], out + offsets[i], i == first); });
    std::memcpy(out + length, "\n]", 2);
}

}  // namespace

std::string compilationDatabaseJSON(const std::vector<FileItem>& files, const URLSet& selectedFiles) {
    std::string text;
    writeDatabase(files, selectedFiles, [&text](std::size_t length) {
        text.resize(length);
        return text.data();
    });
    return text;
}

QByteArray compilationDatabaseBytes(const std::vector<FileItem>& files, const URLSet& selectedFiles) {
    QByteArray bytes;
    writeDatabase(files, selectedFiles, [&bytes](std::size_t length) {
        // Not cleared first: every byte is written, by several threads.
        bytes = QByteArray(qsizetype(length), Qt::Uninitialized);
        return bytes.data();
    });
    return bytes;
}

std::string compilationDatabasePreview(const CreateSwiftCompilationDatabaseFeature::State& state) {
    const auto* files = state.loadCompiledFilesStatus.value();
    if (!files)
        return {};
    try {
        return compilationDatabaseJSON(*files, state.selectedFiles);
    } catch (const std::exception& error) {
        wizardLogger().info(std::string("Error encoding fileItems into JSON: ") + error.what());
        // Written by the JSON writer, so the pane never shows broken JSON.
        const nlohmann::json description = error.what();
        return "{\"error\": " + description.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    }
}

}  // namespace lorvane::compiledb
