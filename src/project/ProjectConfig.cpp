#include "project/ProjectConfig.h"

#include "platform/Log.h"
#include "platform/Text.h"
#include "project/SettingsFile.h"

#include <QDir>

#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <string_view>
#include <functional>

namespace lorvane {

namespace {

const Logger& exclusionLogger() {
    static const Logger logger("com.orrelin.lorvane.main", "");
    return logger;
}

const Logger& configLogger() {
    static const Logger logger("com.orrelin.lorvane.main", "ProjectConfig");
    return logger;
}

template <class Value>
struct RawEntry {
    Value value;
    std::string_view raw;
};

constexpr std::array<RawEntry<ProjectConfig::CodeLanguage::Value>, 5> kLanguages{{
    {ProjectConfig::CodeLanguage::javascript, "javascript"},
    {ProjectConfig::CodeLanguage::ruby, "ruby"},
    {ProjectConfig::CodeLanguage::swift, "swift"},
    {ProjectConfig::CodeLanguage::typescript, "typescript"},
    {ProjectConfig::CodeLanguage::unknown, "unknown"},
}};

template <class Value, std::size_t N>
std::string_view rawValueIn(const std::array<RawEntry<Value>, N>& table, Value value) {
    for (const auto& entry : table) {
        if (entry.value == value)
            return entry.raw;
    }
    return table.front().raw;
}

template <class Value, std::size_t N>
std::optional<Value> valueIn(const std::array<RawEntry<Value>, N>& table, std::string_view raw) {
    for (const auto& entry : table) {
        if (entry.raw == raw)
            return entry.value;
    }
    return std::nullopt;
}

void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

std::size_t hashStrings(const std::vector<std::string>& strings) {
    std::size_t seed = strings.size();
    for (const auto& s : strings)
        combine(seed, std::hash<std::string>{}(s));
    return seed;
}

[[noreturn]] void unknownValue(std::string_view path, std::string_view text) {
    throw strictjson::DecodeError("The member \"" + std::string(path) + "\" has the unknown value \"" +
                                  std::string(text) + "\".");
}

void requireVersion1(const nlohmann::json& value) {
    if (!value.is_number())
        throw strictjson::DecodeError("The member \"version\" must be a number.");
    const bool isOne = value.is_number_float() ? value.get<double>() == 1.0 : value == 1;
    if (!isOne)
        throw strictjson::DecodeError("The member \"version\" must be 1, not " + value.dump() + ".");
}

std::map<std::string, std::string> readEnvironment(const nlohmann::json& value, std::string_view path) {
    if (!value.is_object())
        throw strictjson::DecodeError("The member \"" + std::string(path) + "\" must be an object of strings.");
    std::map<std::string, std::string> environment;
    for (const auto& [key, entry] : value.items()) {
        if (!entry.is_string())
            throw strictjson::DecodeError("The member \"" + std::string(path) + "\" must be an object of strings.");
        environment[key] = entry.get<std::string>();
    }
    return environment;
}

std::string jsonText(const nlohmann::ordered_json& json) {
    // Texts that are not UTF-8 (a folder name on Linux may be any bytes) are
    // written with U+FFFD instead of failing the whole file.
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The members of the record's object and of its server settings, those it
// may leave out included, and what the reader builds of them; a file's other
// members are not the record's.
using JsonType = nlohmann::json::value_t;
constexpr strictjson::ExpectedMember kServerShape[] = {
    {"serverType", JsonType::string},
    {"launchArguments", JsonType::array, JsonType::string},
    {"environment", JsonType::object, JsonType::string},
    {"executablePath", JsonType::string},
};
constexpr strictjson::ExpectedMember kRecordShape[] = {
    {"version", JsonType::number_integer},
    {"directory", JsonType::string},
    {"language", JsonType::string},
    {"languageServerConfig", JsonType::object, JsonType::discarded, kServerShape},
    {"exclusionPatterns", JsonType::array, JsonType::string},
};

// value as jsonText writes it, for a place depth objects deep.
std::string jsonTextAt(const nlohmann::ordered_json& value, std::size_t depth) {
    const std::string text = jsonText(value);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\n')  // never inside a written string, where it is escaped
            out.append(2 * depth, ' ');
    }
    return out;
}

// ours, an object of the record's, written over stored, the text of the
// object a file held there (validated), depth objects deep, as jsonText
// would write ours alone: the stored members that are not in own stay as
// written, in their places; ours take the places of theirs, and the rest of
// ours follow. Of stored members that share a key the reader takes the last:
// ours takes its place, and the ones before it go. The server settings are
// merged in the same way, over the ones the reader took.
std::string mergedObjectText(const nlohmann::ordered_json& ours, std::string_view stored,
                             std::span<const strictjson::ExpectedMember> own, std::size_t depth) {
    const auto ownKey = [&](const std::string& key) {
        return std::ranges::find(own, std::string_view(key), &strictjson::ExpectedMember::key);
    };
    // Where the value of the last stored member of each of own's keys begins.
    std::vector<const char*> lastOwn(own.size(), nullptr);
    strictjson::forEachMember(stored, [&](const std::string& key, std::string_view, std::string_view value) {
        if (const auto member = ownKey(key); member != own.end())
            lastOwn[std::size_t(member - own.begin())] = value.data();
    });
    std::string out = "{";
    const auto emit = [&](std::string_view keyText, std::string_view valueText) {
        out += out.size() == 1 ? "\n" : ",\n";
        out.append(2 * (depth + 1), ' ');
        out += keyText;
        out += ": ";
        out += valueText;
    };
    std::vector<std::string> written;
    const auto emitOurs = [&](const std::string& key, std::string_view storedValue) {
        written.push_back(key);
        const nlohmann::ordered_json& value = ours.at(key);
        const std::string keyText = jsonText(nlohmann::ordered_json(key));
        // Stored server settings that are not an object give no members.
        if (key == "languageServerConfig")
            emit(keyText, mergedObjectText(value, storedValue, kServerShape, depth + 1));
        else
            emit(keyText, jsonTextAt(value, depth + 1));
    };
    strictjson::forEachMember(stored, [&](const std::string& key, std::string_view keyText, std::string_view value) {
        const auto member = ownKey(key);
        if (member == own.end())
            emit(keyText, value);
        else if (ours.contains(key) && value.data() == lastOwn[std::size_t(member - own.begin())])
            emitOurs(key, value);
    });
    for (const auto& member : ours.items()) {
        if (std::ranges::find(written, member.key()) == written.end())
            emitOurs(member.key(), {});
    }
    if (out.size() > 1) {
        out += '\n';
        out.append(2 * depth, ' ');
    }
    out += '}';
    return out;
}

}  // namespace

std::string_view fileNameExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::string configDirectoryPath(std::string_view directory) {
    const QString folder = QDir(text::toQString(directory)).filePath(text::toQString(kConfigDirectoryName));
    return text::fromQString(QDir::cleanPath(QDir::current().absoluteFilePath(folder)));
}

std::string configFilePath(std::string_view directory) {
    return configDirectoryPath(directory) + "/" + std::string(kConfigFileName);
}

std::string_view ProjectConfig::CodeLanguage::rawValue() const {
    return rawValueIn(kLanguages, m_value);
}

std::optional<ProjectConfig::CodeLanguage> ProjectConfig::CodeLanguage::fromRawValue(std::string_view text) {
    if (const auto value = valueIn(kLanguages, text))
        return CodeLanguage(*value);
    return std::nullopt;
}

const std::vector<std::string>& ProjectConfig::CodeLanguage::fileExtensions() const {
    static const std::vector<std::string> javascriptExtensions{"js", "jsx"};
    static const std::vector<std::string> rubyExtensions{"rb"};
    static const std::vector<std::string> swiftExtensions{"swift"};
    static const std::vector<std::string> typescriptExtensions{"ts", "tsx", "js", "jsx"};
    static const std::vector<std::string> none;
    switch (m_value) {
    case javascript: return javascriptExtensions;
    case ruby: return rubyExtensions;
    case swift: return swiftExtensions;
    case typescript: return typescriptExtensions;
    case unknown: return none;
    }
    return none;
}

std::size_t ProjectConfig::hash() const {
    std::size_t seed = std::size_t(version);
    combine(seed, std::hash<std::string>{}(directory));
    combine(seed, std::size_t(CodeLanguage::Value(language)));
    combine(seed, languageServerConfig.hash());
    combine(seed, hashStrings(exclusionPatterns));
    return seed;
}

std::vector<Regex> ProjectConfig::exclusionRegexes() const {
    std::vector<Regex> regexes;
    regexes.reserve(exclusionPatterns.size());
    for (const auto& pattern : exclusionPatterns) {
        if (pattern.empty())
            continue;
        std::string error;
        if (auto regex = Regex::compile(pattern, &error, Regex::LimitTimeAndStack))
            regexes.push_back(std::move(*regex));
        else
            exclusionLogger().notice("Invalid file exclusion regex: " + error);
    }
    return regexes;
}

namespace {

// A pattern that reads as a literal text, optionally after ".+" or ".*" and
// before "$": searched without the regex engine, whose search of ".+x$"
// backtracks over the whole path at every start and so grows with the
// square of its length.
struct PlainPattern {
    std::string literal;
    bool characterBefore = false;  // ".+": one character other than a line end right before it
    bool atEnd = false;            // "$": at the end, or before a line end that ends the path
};

bool isPlainLiteralCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80)
        return false;
    return std::isalnum(u) || std::string_view("_-/,:;=@%&~'\"<>!# ").find(c) != std::string_view::npos;
}

std::optional<PlainPattern> plainPattern(std::string_view pattern) {
    PlainPattern plain;
    if (pattern.starts_with(".+") || pattern.starts_with(".*")) {
        plain.characterBefore = pattern[1] == '+';
        pattern.remove_prefix(2);
    }
    if (pattern.ends_with('$') && !pattern.ends_with("\\$")) {
        plain.atEnd = true;
        pattern.remove_suffix(1);
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            // An escaped punctuation character stands for itself; an escaped
            // letter or digit is a class, an anchor or a code.
            if (++i == pattern.size())
                return std::nullopt;
            const auto escaped = static_cast<unsigned char>(pattern[i]);
            if (escaped >= 0x80 || !std::ispunct(escaped))
                return std::nullopt;
            plain.literal += pattern[i];
        } else if (isPlainLiteralCharacter(c)) {
            plain.literal += c;
        } else {
            return std::nullopt;
        }
    }
    if (plain.literal.empty())
        return std::nullopt;
    return plain;
}

// The length in bytes of the line end (as the regex engine knows them: LF,
// VT, FF, CR, NEL, U+2028, U+2029) that ends text at end, or 0.
std::size_t lineEndBefore(std::string_view text, std::size_t end) {
    const auto at = [&](std::size_t back) { return static_cast<unsigned char>(text[end - back]); };
    if (end >= 1 && at(1) >= 0x0A && at(1) <= 0x0D)
        return 1;
    if (end >= 2 && at(2) == 0xC2 && at(1) == 0x85)
        return 2;
    if (end >= 3 && at(3) == 0xE2 && at(2) == 0x80 && (at(1) == 0xA8 || at(1) == 0xA9))
        return 3;
    return 0;
}

bool plainFoundAt(const PlainPattern& plain, std::string_view text, std::size_t start) {
    return !plain.characterBefore || (start > 0 && lineEndBefore(text, start) == 0);
}

bool plainSearch(const PlainPattern& plain, std::string_view text) {
    const std::size_t size = plain.literal.size();
    if (plain.atEnd) {
        // "$" holds at the end, before a final line end, and before a final CR LF.
        const std::size_t ends[2] = {text.size(), text.size() - (text.ends_with("\r\n")
                                                                    ? 2
                                                                    : lineEndBefore(text, text.size()))};
        for (const std::size_t end : ends) {
            if (end >= size && text.compare(end - size, size, plain.literal) == 0 &&
                plainFoundAt(plain, text, end - size))
                return true;
        }
        return false;
    }
    for (std::size_t start = text.find(plain.literal); start != std::string_view::npos;
         start = text.find(plain.literal, start + 1)) {
        if (plainFoundAt(plain, text, start))
            return true;
    }
    return false;
}

}  // namespace

bool ProjectConfig::isExcludedPath(const std::vector<Regex>& exclusions, const std::string& path) {
    for (const Regex& regex : exclusions) {
        if (const auto plain = plainPattern(regex.pattern())) {
            if (plainSearch(*plain, path))
                return true;
            continue;
        }
        if (regex.search(path))
            return true;
        if (regex.takeLimitReport())
            exclusionLogger().error("The file exclusion regex \xE2\x80\x9C" + regex.pattern() +
                                    "\xE2\x80\x9D ran into its time or memory limit; paths it could not finish "
                                    "matching are not excluded by it");
    }
    return false;
}

bool ProjectConfig::areAllPlainText(const std::vector<Regex>& exclusions) {
    return std::all_of(exclusions.begin(), exclusions.end(),
                       [](const Regex& regex) { return plainPattern(regex.pattern()).has_value(); });
}

nlohmann::ordered_json ProjectConfig::toJson() const {
    nlohmann::ordered_json server = nlohmann::ordered_json::object();
    server["serverType"] = languageServerConfig.serverType.rawValue();
    server["launchArguments"] = languageServerConfig.launchArguments;
    if (languageServerConfig.environment)
        server["environment"] = *languageServerConfig.environment;
    server["executablePath"] = languageServerConfig.executablePath;

    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["version"] = static_cast<int>(version);
    json["directory"] = directory;
    json["language"] = language.rawValue();
    json["languageServerConfig"] = std::move(server);
    json["exclusionPatterns"] = exclusionPatterns;
    return json;
}

std::string ProjectConfig::toJsonText() const {
    return jsonText(toJson());
}

std::string ProjectConfig::toJsonText(std::string_view stored) const {
    try {
        strictjson::validate(stored, strictjson::HugeNumbers::accepted);
    } catch (const strictjson::DecodeError&) {
        stored = {};
    }
    return mergedObjectText(toJson(), stored, kRecordShape, 0);
}

ProjectConfig ProjectConfig::fromJson(const nlohmann::json& json) {
    using namespace strictjson;
    requireObject(json, {});
    ProjectConfig config;

    requireVersion1(requireMember(json, "version", {}));
    config.directory = requireStringMember(json, "directory", {});

    const std::string language = requireStringMember(json, "language", {});
    const auto codeLanguage = CodeLanguage::fromRawValue(language);
    if (!codeLanguage)
        unknownValue("language", language);
    config.language = *codeLanguage;

    const nlohmann::json& server = requireObjectMember(json, "languageServerConfig", {});
    const std::string serverPath = "languageServerConfig";
    const std::string serverType = requireStringMember(server, "serverType", serverPath);
    const auto languageServer = LanguageServer::fromRawValue(serverType);
    if (!languageServer)
        unknownValue(memberPath(serverPath, "serverType"), serverType);
    config.languageServerConfig.serverType = *languageServer;
    config.languageServerConfig.launchArguments = requireStringArrayMember(server, "launchArguments", serverPath);
    if (const nlohmann::json* environment = optionalMember(server, "environment"))
        config.languageServerConfig.environment = readEnvironment(*environment, memberPath(serverPath, "environment"));
    config.languageServerConfig.executablePath = requireStringMember(server, "executablePath", serverPath);

    config.exclusionPatterns = requireStringArrayMember(json, "exclusionPatterns", {});
    return config;
}

std::optional<ProjectConfig> ProjectConfig::fromJsonText(std::string_view text, std::string* error) {
    try {
        // Only the record's own members are built: a number too large for a
        // double elsewhere is kept as written, as any other.
        strictjson::validate(text, strictjson::HugeNumbers::accepted);
        return fromJson(strictjson::parseMembers(text, kRecordShape));
    } catch (const std::exception& failure) {
        if (error)
            *error = failure.what();
    }
    return std::nullopt;
}

bool ProjectConfig::save(std::string* error) const {
    const std::string path = configFilePath(directory);
    const SettingsFileRead file = readSettingsFile(path);
    std::string failure = file.error;
    if (file.status != SettingsFileRead::Status::symbolicLink) {
        std::string_view stored;
        if (file.status == SettingsFileRead::Status::read) {
            if (fromJsonText(file.bytes) == *this)
                return true;
            stored = file.bytes;
        }
        if (writeFileAtomically(path, toJsonText(stored), &failure))
            return true;
    }
    configLogger().error("Could not save the project configuration to " + path + ": " + failure);
    if (error)
        *error = failure;
    return false;
}

}  // namespace lorvane
