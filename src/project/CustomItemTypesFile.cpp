#include "project/CustomItemTypesFile.h"

#include "platform/Log.h"
#include "project/ProjectConfig.h"
#include "project/SettingsFile.h"
#include "platform/StrictJson.h"

#include <optional>

namespace lorvane {

namespace {

using strictjson::DecodeError;
using strictjson::elementPath;

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "CustomItemType");
    return instance;
}

void requireFormat(const nlohmann::json& root) {
    using namespace strictjson;
    const std::string format = requireStringMember(root, "format", {});
    if (format != kCustomItemTypesFormat)
        throw DecodeError("The member \"format\" has the unknown value \"" + format + "\".");
    const nlohmann::json& version = requireMember(root, "version", {});
    if (!version.is_number_integer() || version != kCustomItemTypesVersion)
        throw DecodeError("The member \"version\" must be " + std::to_string(kCustomItemTypesVersion) + ", not " +
                          version.dump() + ".");
}

// A field match, or none (with the reason added to skipped).
std::optional<CustomItemTypeFieldMatch> readFieldMatch(const nlohmann::json& json, const std::string& path,
                                                       std::vector<std::string>& skipped) {
    using namespace strictjson;
    try {
        requireObject(json, path);
        std::string id = requireStringMember(json, "id", path);
        std::string name = requireStringMember(json, "name", path);
        std::string regexString = requireStringMember(json, "regexString", path);
        return CustomItemTypeFieldMatch(std::move(id), std::move(name), std::move(regexString));
    } catch (const DecodeError& error) {
        skipped.push_back("Skipped the field match " + path + ": " + error.what());
    }
    return std::nullopt;
}

std::vector<CustomItemTypeFieldMatch> readFieldMatches(const nlohmann::json& itemType, const std::string& path,
                                                       std::vector<std::string>& skipped) {
    std::vector<CustomItemTypeFieldMatch> fieldMatches;
    const nlohmann::json* list = strictjson::optionalMember(itemType, "fieldMatches");
    if (!list)
        return fieldMatches;
    const std::string listPath = strictjson::memberPath(path, "fieldMatches");
    if (!list->is_array()) {
        skipped.push_back("Read " + listPath + " as no field matches: it is not an array.");
        return fieldMatches;
    }
    fieldMatches.reserve(list->size());
    for (std::size_t index = 0; index < list->size(); ++index) {
        if (auto fieldMatch = readFieldMatch((*list)[index], elementPath(listPath, index), skipped))
            fieldMatches.push_back(std::move(*fieldMatch));
    }
    return fieldMatches;
}

std::shared_ptr<CustomItemType> readItemType(const nlohmann::json& json, const std::string& path,
                                             std::vector<std::string>& skipped) {
    using namespace strictjson;
    try {
        requireObject(json, path);
        std::string id = requireStringMember(json, "id", path);
        std::string name = requireStringMember(json, "name", path);
        Predicate predicate = Predicate::fromJson(requireMember(json, "predicate", path), memberPath(path, "predicate"));
        bool isCaseSensitive = false;
        if (const nlohmann::json* flag = optionalMember(json, "isCaseSensitive")) {
            if (!flag->is_boolean())
                throw DecodeError("The member \"" + memberPath(path, "isCaseSensitive") + "\" must be a boolean.");
            isCaseSensitive = flag->get<bool>();
        }
        auto fieldMatches = readFieldMatches(json, path, skipped);
        return std::make_shared<CustomItemType>(std::move(id), std::move(name), std::move(predicate), isCaseSensitive,
                                                std::move(fieldMatches));
    } catch (const DecodeError& error) {
        skipped.push_back("Skipped the item type " + path + ": " + error.what());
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

std::string customItemTypesToJsonText(const CustomItemTypeList& itemTypes) {
    // Texts that are not UTF-8 are written with U+FFFD instead of failing
    // the whole file.
    return customItemTypesToJson(itemTypes).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CustomItemTypesReadResult customItemTypesFromJsonText(std::string_view text) {
    using namespace strictjson;
    CustomItemTypesReadResult result;
    try {
        const nlohmann::json root = parse(text);
        requireObject(root, {});
        requireFormat(root);
        const nlohmann::json& list = requireMember(root, "itemTypes", {});
        if (!list.is_array())
            throw DecodeError("The member \"itemTypes\" must be an array.");
        result.itemTypes.reserve(list.size());
        for (std::size_t index = 0; index < list.size(); ++index) {
            if (auto itemType = readItemType(list[index], elementPath("itemTypes", index), result.skipped))
                result.itemTypes.push_back(std::move(itemType));
        }
        result.status = CustomItemTypesReadResult::Status::read;
    } catch (const DecodeError& error) {
        result = {};
        result.status = CustomItemTypesReadResult::Status::unreadable;
        result.error = error.what();
    }
    return result;
}

CustomItemTypesReadResult readCustomItemTypes(const std::string& path) {
    const SettingsFileRead file = readSettingsFile(path);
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
    CustomItemTypesReadResult result = customItemTypesFromJsonText(file.bytes);
    for (const std::string& reason : result.skipped)
        logger().error(reason + " (in " + path + ")");
    return result;
}

CustomItemTypeList loadCustomItemTypes(const std::string& path, bool* incomplete,
                                       std::optional<std::string>* movedTo, std::optional<SettingsLink>* link) {
    CustomItemTypesReadResult result = readCustomItemTypes(path);
    if (link)
        *link = result.link;
    if (result.status == CustomItemTypesReadResult::Status::unreadable) {
        std::optional<std::string> moved = moveAsideUnreadable(path, result.error);
        if (movedTo)
            *movedTo = std::move(moved);
    }
    if (incomplete)
        *incomplete = !result.skipped.empty();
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
