#include "compiledb/CompilationDatabase.h"

#include "compiledb/WizardLogger.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <functional>
#include <string_view>

namespace lorvane::compiledb {

std::vector<FileItem> fileItemsInSelection(const std::vector<FileItem>& files, const std::set<URL>& selectedFiles) {
    std::vector<FileItem> kept;
    for (const FileItem& item : files)
        if (selectedFiles.contains(item.url))
            kept.push_back(item);
    return kept;
}

namespace {

// Appends text as a JSON string, as the JSON writer does with non-ASCII kept
// and slashes not escaped. Text that is not UTF-8 goes to the writer itself,
// which refuses it with its own error.
void appendJsonString(std::string& out, std::string_view text) {
    if (!text::isAscii(text) && !text::isValidUtf8(text))
        (void)nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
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
    out += '"';
}

// The JSON string of a text, made once for all the items that share it.
class EscapedTexts {
public:
    const std::string& operator()(const SharedText& text) {
        if (text.identity() != m_identity) {
            m_identity = text.identity();
            m_escaped.clear();
            appendJsonString(m_escaped, text);
        }
        return m_escaped;
    }

private:
    const void* m_identity = nullptr;
    std::string m_escaped;
};

// The selected urls, found by hash: a database asks once for every file, and
// the urls of one project share long beginnings, which every comparison of an
// ordered lookup reads again.
class SelectedURLs {
public:
    explicit SelectedURLs(const std::set<URL>& urls) : m_slots(std::bit_ceil(2 * urls.size() + 1)) {
        for (const URL& url : urls) {
            const std::size_t hash = std::hash<std::string_view>{}(url);
            std::size_t i = hash & mask();
            while (m_slots[i].url)
                i = (i + 1) & mask();
            m_slots[i] = {hash, &url};
        }
    }

    bool contains(std::string_view url) const {
        const std::size_t hash = std::hash<std::string_view>{}(url);
        for (std::size_t i = hash & mask(); m_slots[i].url; i = (i + 1) & mask())
            if (m_slots[i].hash == hash && *m_slots[i].url == url)
                return true;
        return false;
    }

private:
    std::size_t mask() const { return m_slots.size() - 1; }

    struct Slot {
        std::size_t hash = 0;
        const URL* url = nullptr;  // none: free
    };
    std::vector<Slot> m_slots;
};

}  // namespace

// Written by hand in the layout of the JSON writer's pretty-printing (two
// spaces): a database holds one long command line per file, and building a
// JSON tree of copies first takes longer than reading the whole build log.
std::string compilationDatabaseJSON(const std::vector<FileItem>& files, const std::set<URL>& selectedFiles) {
    std::string out = "[";
    out.reserve(files.empty() ? 2 : files.size() * (files.front().compileCommand.str().size() + 256));
    const SelectedURLs selected(selectedFiles);
    EscapedTexts commands;
    const void* lastDirectory = nullptr;
    std::string directory;
    std::string buffer;
    bool first = true;
    for (const FileItem& item : files) {
        if (!selected.contains(item.url))
            continue;
        if (item.workingDirectory.identity() != lastDirectory) {
            lastDirectory = item.workingDirectory.identity();
            directory.clear();
            appendJsonString(directory, filePath(item.workingDirectory).value_or(item.workingDirectory.str()));
        }
        out += first ? "\n  {\n    \"directory\": " : ",\n  {\n    \"directory\": ";
        first = false;
        out += directory;
        out += ",\n    \"command\": ";
        out += commands(item.compileCommand);
        out += ",\n    \"file\": ";
        appendJsonString(out, filePathView(item.url, buffer).value_or(item.url));
        out += "\n  }";
    }
    out += first ? "]" : "\n]";
    return out;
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
