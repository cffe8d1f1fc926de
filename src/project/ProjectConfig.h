#pragma once

#include "lsp/LanguageServerConfig.h"
#include "platform/Regex.h"
#include "platform/StrictJson.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The extension of a file name: the text after its last dot. Empty when the
// name has no dot, or its only dot is its first character.
std::string_view fileNameExtension(std::string_view name);

// The project's settings folder, directly inside the project folder, and the
// configuration file in it.
inline constexpr std::string_view kConfigDirectoryName = "ProjectConfig.orrelinlorvproj";
inline constexpr std::string_view kConfigFileName = "config.json";

// The settings folder of a project folder: absolute (a relative folder is
// taken from the current directory), with "." and ".." resolved.
std::string configDirectoryPath(std::string_view directory);
// "config.json" inside configDirectoryPath(directory).
std::string configFilePath(std::string_view directory);

// The settings record of one project, stored as "config.json".
struct ProjectConfig {
    enum class Version : int { v1 = 1 };

    class CodeLanguage {
    public:
        enum Value { javascript, ruby, swift, typescript, unknown };

        constexpr CodeLanguage(Value value = unknown) : m_value(value) {}
        constexpr operator Value() const { return m_value; }

        // The text stored in the file ("javascript", ...).
        std::string_view rawValue() const;
        static std::optional<CodeLanguage> fromRawValue(std::string_view text);
        // File-name extensions, without the dot, that count as source files.
        const std::vector<std::string>& fileExtensions() const;

    private:
        Value m_value;
    };

    // The server settings are a value of the language-server layer.
    using LanguageServer = lorvane::LanguageServer;
    using LanguageServerConfig = lorvane::LanguageServerConfig;

    Version version = Version::v1;
    std::string directory;
    CodeLanguage language;
    LanguageServerConfig languageServerConfig;
    std::vector<std::string> exclusionPatterns;

    bool operator==(const ProjectConfig&) const = default;
    std::size_t hash() const;

    // The exclusion patterns compiled, in order, afresh at each call. Empty
    // patterns are skipped; a pattern that does not compile is logged and
    // skipped. A path is excluded when any of them is found anywhere in it
    // (isExcludedPath). They run under ICU's time and stack limits.
    std::vector<Regex> exclusionRegexes() const;

    // Whether one of the compiled exclusions is found in path. One whose
    // search stops at its time or stack limit counts as not found; its
    // pattern is logged once for those compiled exclusions.
    static bool isExcludedPath(const std::vector<Regex>& exclusions, const std::string& path);
    // Whether isExcludedPath finds each of the compiled exclusions as plain
    // text, in time bounded by the path's length, without the expression
    // engine (which may run until its limits).
    static bool areAllPlainText(const std::vector<Regex>& exclusions);

    // The record as a JSON object; "environment" only when present.
    nlohmann::ordered_json toJson() const;
    // Pretty-printed, one member per line, slashes not escaped.
    std::string toJsonText() const;
    // The record written over stored, the text of the JSON a file held: its
    // members that the record does not know, at the top and inside
    // "languageServerConfig", stay where they are exactly as written (a
    // number too large for any type keeps its digits); the record's own take
    // the places of theirs (an absent environment removes theirs). Of members
    // that share a key, the reader takes the last: the record's take its
    // place, so that the server settings keep the unknown members of the
    // ones read, and the ones before it go. Text that is not a JSON object is
    // not kept.
    std::string toJsonText(std::string_view stored) const;

    using DecodeError = strictjson::DecodeError;
    // Reads the record strictly: every member but "environment" is required,
    // "version" must be 1 and the enumeration texts must be known; members
    // not listed are ignored. Throws DecodeError naming what is wrong.
    static ProjectConfig fromJson(const nlohmann::json& json);
    // The same from JSON text; never throws. On failure returns none and,
    // when error is given, stores why. Text nested too deep is refused before
    // it is parsed, and of the members only the record's own are built, so
    // that no file under the size bound costs much more memory than its size.
    static std::optional<ProjectConfig> fromJsonText(std::string_view text, std::string* error = nullptr);

    // Writes the record as "config.json" in the settings folder of
    // directory, unless the file already holds these settings. Members of
    // the file that the record does not know (a team's note, a newer
    // version's option) are kept (toJson(stored)). The file is replaced
    // atomically: a reader sees the old file or the new one, never a part.
    // The folder is not created, and a settings folder or file that is a
    // symbolic link is neither read nor written. On failure nothing changes
    // on disk, the reason is logged and stored in error, and false is
    // returned.
    bool save(std::string* error = nullptr) const;
};

}  // namespace lorvane

template <>
struct std::hash<lorvane::ProjectConfig> {
    std::size_t operator()(const lorvane::ProjectConfig& config) const noexcept { return config.hash(); }
};
