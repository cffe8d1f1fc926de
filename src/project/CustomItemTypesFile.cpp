/*
 * Converts the project's item types to and from their JSON file, and reads, loads or writes that
 * file. Reading validates the whole text and builds only the root's format and version. It then
 * walks the itemTypes array element by element, and readItemType and readFieldMatches turn each
 * element into an item type or into a reason in one shared SkippedElements. Writing builds ordered
 * JSON from the live objects, dumps it and replaces the file atomically. readCustomItemTypes maps
 * the settings-file read onto the same result and logs reasons; loadCustomItemTypes builds on it
 * when a project opens.
 */
#include "project/CustomItemTypesFile.h"

#include "platform/Log.h"
#include "project/ProjectConfig.h"
#include "project/SettingsFile.h"
#include "platform/StrictJson.h"

#include <algorithm>
#include <optional>
#include <span>

namespace lorvane {

namespace {

using strictjson::DecodeError;
using strictjson::elementPath;

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "CustomItemType");
    return instance;
}

// What the reader builds of the file: the root's own members, and each item
// type in turn with only its own members.
using JsonType = nlohmann::json::value_t;
// Each shape lists a member and the JSON type it must have; hasMembers compares these types
// exactly.
constexpr strictjson::ExpectedMember kFieldMatchShape[] = {
    {"id", JsonType::string},
    {"name", JsonType::string},
    {"regexString", JsonType::string},
};
// The members an item type needs come first; its field matches are read
// from the text one by one.
constexpr strictjson::ExpectedMember kItemTypeShape[] = {
    {"id", JsonType::string},
    {"name", JsonType::string},
    {"predicate", JsonType::object},
    {"isCaseSensitive", JsonType::boolean},
};
// Only format and version are built from the root; itemTypes is found as text and walked
// separately.
constexpr strictjson::ExpectedMember kRootShape[] = {
    {"format", JsonType::string},
    {"version", JsonType::number_integer},
};

// The reasons why elements were left out: the first kept, the rest counted,
// so that a file of many bad elements costs no more than a few.
class SkippedElements {
public:
    // With 130 bad elements, take gives the first 100 reasons and then one line saying 30 more
    // were left out.
    static constexpr std::size_t kept = 100;

    // Whether the next reasons are only counted.
    bool full() const { return m_reasons.size() >= kept; }
    // Once the list is full, the reason text is dropped and only counted, which is why callers
    // pass an empty string then.
    void add(std::string reason) {
        if (full())
            ++m_more;
        else
            m_reasons.push_back(std::move(reason));
    }
    // Moves the reasons out, so it belongs once, after the last add.
    std::vector<std::string> take() {
        if (m_more > 0)
            m_reasons.push_back("Left out " + std::to_string(m_more) + " more item types or field matches.");
        return std::move(m_reasons);
    }

private:
    std::vector<std::string> m_reasons;
    std::size_t m_more = 0;
};

// Whether json is an object with every one of members, of its type.
bool hasMembers(const nlohmann::json& json, std::span<const strictjson::ExpectedMember> members) {
    // A member whose type differs, such as a number where a string is expected, fails the test
    // just as a missing one does; a non-object fails at once.
    return json.is_object() && std::ranges::all_of(members, [&](const strictjson::ExpectedMember& member) {
               const auto found = json.find(member.key);
               return found != json.end() && found->type() == member.type;
           });
}

void requireFormat(const nlohmann::json& root) {
    using namespace strictjson;
    const std::string format = requireStringMember(root, "format", {});
    // Any other format value makes the whole file unreadable.
    if (format != kCustomItemTypesFormat)
        throw DecodeError("The member \"format\" has the unknown value \"" + format + "\".");
    const nlohmann::json& version = requireMember(root, "version", {});
    // Only an integer equal to the version passes: 1.0, "1" and 2 each throw, which ends the read
    // as unreadable.
    if (!version.is_number_integer() || version != kCustomItemTypesVersion)
        throw DecodeError("The member \"version\" must be " + std::to_string(kCustomItemTypesVersion) + ", not " +
                          version.dump() + ".");
}

// A field match, or none (with the reason added to skipped).
std::optional<CustomItemTypeFieldMatch> readFieldMatch(const nlohmann::json& json, const std::string& path,
                                                       SkippedElements& skipped) {
    using namespace strictjson;
    // Only DecodeError is caught: it turns one bad field match into a reason instead of losing the
    // item type or the file.
    try {
        requireObject(json, path);
        std::string id = requireStringMember(json, "id", path);
        std::string name = requireStringMember(json, "name", path);
        std::string regexString = requireStringMember(json, "regexString", path);
        return CustomItemTypeFieldMatch(std::move(id), std::move(name), std::move(regexString));
    } catch (const DecodeError& error) {
        skipped.add("Skipped the field match " + path + ": " + error.what());
    }
    return std::nullopt;
}

// The value of the member key of the object in text, as written; none when
// it is missing or null.
std::optional<std::string_view> memberText(std::string_view objectText, std::string_view key) {
    std::optional<std::string_view> found;
    // Every member is visited; with a duplicate key the last one wins, since found is overwritten
    // each time.
    strictjson::forEachMember(objectText, [&](const std::string& name, std::string_view, std::string_view value) {
        if (name == key)
            found = value;
    });
    // A null value counts as missing, so "fieldMatches": null reads as no field matches and adds
    // no reason.
    if (found && strictjson::typeOfText(*found) == JsonType::null)
        return std::nullopt;
    return found;
}

std::vector<CustomItemTypeFieldMatch> readFieldMatches(std::optional<std::string_view> listText,
                                                       const std::string& path, SkippedElements& skipped) {
    std::vector<CustomItemTypeFieldMatch> fieldMatches;
    // A missing list gives no field matches and adds no reason.
    if (!listText)
        return fieldMatches;
    const std::string listPath = strictjson::memberPath(path, "fieldMatches");
    if (strictjson::typeOfText(*listText) != JsonType::array) {
        // The item type itself is still kept; only this reason marks the file incomplete.
        skipped.add("Read " + listPath + " as no field matches: it is not an array.");
        return fieldMatches;
    }
    std::size_t index = 0;
    strictjson::forEachElement(*listText, [&](std::string_view element) {
        const nlohmann::json json = strictjson::parseMembers(element, kFieldMatchShape);
        // The index grows for every element, skipped or not, so each path names the element's own
        // position in the list.
        const std::string elementPath = strictjson::elementPath(listPath, index++);
        // Once reasons are only counted, an element missing any of the three members, or holding
        // one that is not text, is counted without building a reason. A well-shaped element is
        // still read and kept.
        if (skipped.full() && !hasMembers(json, kFieldMatchShape))
            skipped.add({});
        else if (auto fieldMatch = readFieldMatch(json, elementPath, skipped))
            fieldMatches.push_back(std::move(*fieldMatch));
        return true;
    });
    return fieldMatches;
}

// The item type that element, the text of an element of the list, holds, or
// none (with the reason added to skipped).
std::shared_ptr<CustomItemType> readItemType(std::string_view element, const std::string& path,
                                             SkippedElements& skipped) {
    using namespace strictjson;
    const nlohmann::json json = parseMembers(element, kItemTypeShape);
    // Once reasons are only counted, an element plainly not an item type is
    // counted without the cost of failing to read it.
    if (skipped.full() && !hasMembers(json, std::span(kItemTypeShape).first(3))) {
        skipped.add({});
        return nullptr;
    }
    try {
        requireObject(json, path);
        std::string id = requireStringMember(json, "id", path);
        std::string name = requireStringMember(json, "name", path);
        // The predicate gets its own member path for its messages; a DecodeError from it skips the
        // whole item type.
        Predicate predicate = Predicate::fromJson(requireMember(json, "predicate", path), memberPath(path, "predicate"));
        bool isCaseSensitive = false;
        if (const nlohmann::json* flag = optionalMember(json, "isCaseSensitive")) {
            if (!flag->is_boolean())
                throw DecodeError("The member \"" + memberPath(path, "isCaseSensitive") + "\" must be a boolean.");
            isCaseSensitive = flag->get<bool>();
        }
        // Field matches come from the element's raw text, not from json, because the shape above
        // builds only the item type's own members. Their reasons share the same cap.
        auto fieldMatches = readFieldMatches(memberText(element, "fieldMatches"), path, skipped);
        return std::make_shared<CustomItemType>(std::move(id), std::move(name), std::move(predicate), isCaseSensitive,
                                                std::move(fieldMatches));
    } catch (const DecodeError& error) {
        skipped.add("Skipped the item type " + path + ": " + error.what());
    }
    return nullptr;
}

nlohmann::ordered_json fieldMatchJson(const CustomItemTypeFieldMatch& fieldMatch) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = fieldMatch.id;
    json["name"] = fieldMatch.name;
    json["regexString"] = fieldMatch.regexString;
    return json;
}

nlohmann::ordered_json itemTypeJson(const CustomItemType& itemType) {
    nlohmann::ordered_json fieldMatches = nlohmann::ordered_json::array();
    for (const auto& fieldMatch : itemType.fieldMatches())
        fieldMatches.push_back(fieldMatchJson(fieldMatch));

    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = itemType.id();
    json["name"] = itemType.name();
    json["predicate"] = itemType.predicate().toJson();
    json["isCaseSensitive"] = itemType.isCaseSensitive();
    // fieldMatches is always written, as an empty array when there are none.
    json["fieldMatches"] = std::move(fieldMatches);
    return json;
}

}  // namespace

std::string customItemTypesFilePath(std::string_view directory) {
    return configDirectoryPath(directory) + "/" + std::string(kCustomItemTypesFileName);
}

nlohmann::ordered_json customItemTypesToJson(const CustomItemTypeList& itemTypes) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& itemType : itemTypes) {
        if (itemType)
            list.push_back(itemTypeJson(*itemType));
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["format"] = kCustomItemTypesFormat;
    root["version"] = kCustomItemTypesVersion;
    root["itemTypes"] = std::move(list);
    return root;
}

// Indented by two spaces; ensure_ascii is false, so non-ASCII text is written as UTF-8 rather than
// escaped.
std::string customItemTypesToJsonText(const CustomItemTypeList& itemTypes) {
    // Texts that are not UTF-8 are written with U+FFFD instead of failing
    // the whole file.
    return customItemTypesToJson(itemTypes).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CustomItemTypesReadResult customItemTypesFromJsonText(std::string_view text) {
    using namespace strictjson;
    CustomItemTypesReadResult result;
    try {
        // validate checks the whole text before anything is read, so whatever it rejects ends as
        // unreadable with no item types.
        validate(text);
        nlohmann::json root = parseMembers(text, kRootShape);
        requireObject(root, {});
        requireFormat(root);
        // The list is read element by element, never built whole.
        std::optional<std::string_view> listText;
        // When itemTypes appears twice, the last one is used.
        forEachMember(text, [&](const std::string& key, std::string_view, std::string_view value) {
            if (key == "itemTypes")
                listText = value;
        });
        // For an array, an empty placeholder lets the checks below pass without parsing the list.
        // Anything else is handed to parseExpected, and if that yields a value, the is_array check
        // below still rejects it.
        if (listText)
            root["itemTypes"] = typeOfText(*listText) == JsonType::array ? nlohmann::json::array()
                                                                         : parseExpected(*listText, JsonType::array);
        // A missing itemTypes throws here, so listText is never dereferenced empty below.
        const nlohmann::json& list = requireMember(root, "itemTypes", {});
        if (!list.is_array())
            throw DecodeError("The member \"itemTypes\" must be an array.");
        SkippedElements skipped;
        std::size_t index = 0;
        forEachElement(*listText, [&](std::string_view element) {
            if (auto itemType = readItemType(element, elementPath("itemTypes", index++), skipped))
                result.itemTypes.push_back(std::move(itemType));
            return true;
        });
        result.skipped = skipped.take();
        result.status = CustomItemTypesReadResult::Status::read;
    } catch (const DecodeError& error) {
        // Clearing the result drops item types and reasons gathered before the failure, so
        // unreadable never comes with a partial list.
        result = {};
        result.status = CustomItemTypesReadResult::Status::unreadable;
        result.error = error.what();
    }
    return result;
}

CustomItemTypesReadResult readCustomItemTypes(const std::string& path) {
    const SettingsFileRead file = readSettingsFile(path);
    // A status other than unreadable or symbolicLink leaves status missing and error empty.
    if (file.status != SettingsFileRead::Status::read) {
        CustomItemTypesReadResult result;
        if (file.status == SettingsFileRead::Status::unreadable) {
            result.status = CustomItemTypesReadResult::Status::unreadable;
            result.error = file.error;
        } else if (file.status == SettingsFileRead::Status::symbolicLink) {
            result.status = CustomItemTypesReadResult::Status::symbolicLink;
            result.error = file.error;
            result.link = file.link;
        }
        return result;
    }
    // Only a file that was read gets parsed. A parse failure still returns with status unreadable,
    // and its error is not logged here.
    CustomItemTypesReadResult result = customItemTypesFromJsonText(file.bytes);
    for (const std::string& reason : result.skipped)
        logger().error(excerptForLog(reason) + " (in " + path + ")");
    return result;
}

CustomItemTypeList loadCustomItemTypes(const std::string& path, bool* incomplete,
                                       std::optional<std::string>* movedTo, std::optional<SettingsLink>* link) {
    CustomItemTypesReadResult result = readCustomItemTypes(path);
    // link is written for every status, so a previous value becomes none when no link was found.
    if (link)
        *link = result.link;
    if (result.status == CustomItemTypesReadResult::Status::unreadable) {
        // Only an unreadable file is moved; movedTo is left untouched otherwise.
        std::optional<std::string> moved = moveAsideUnreadable(path, result.error);
        if (movedTo)
            *movedTo = std::move(moved);
    }
    if (incomplete)
        *incomplete = !result.skipped.empty();
    // A failed read gives an empty list, since every result that was not read carries no item
    // types.
    return std::move(result.itemTypes);
}

bool writeCustomItemTypes(const std::string& path, const CustomItemTypeList& itemTypes, std::string* error) {
    std::string failure;
    if (writeFileAtomically(path, customItemTypesToJsonText(itemTypes), &failure))
        return true;
    logger().error("Could not save the item types to " + path + ": " + failure);
    if (error)
        *error = failure;
    return false;
}

}  // namespace lorvane
