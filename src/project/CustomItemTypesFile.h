#pragma once

#include "project/CustomItemType.h"
#include "project/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The project's user-defined item types, stored as one JSON file in the
// settings folder:
//
//   {"format": "lorvane-item-types", "version": 1, "itemTypes": [
//     {"id": "cit_...", "name": "Views", "predicate": { ... },
//      "isCaseSensitive": false,
//      "fieldMatches": [{"id": "citfm_...", "name": "Title", "regexString": "..."}]}]}
//
// The root, "format", "version" and "itemTypes" must be exactly so, or the
// whole file is unreadable. Within "itemTypes", an element is skipped when
// "id", "name" or "predicate" is missing or wrong, or "isCaseSensitive" is not
// a boolean; a missing "isCaseSensitive" reads as false. "fieldMatches" that
// is missing or not an array reads as no field matches, and a field match
// without a text "id", "name" and "regexString" is skipped. Members not listed
// are ignored.
namespace lorvane {

inline constexpr std::string_view kCustomItemTypesFileName = "customItemTypes.orrelinitemtypes";
inline constexpr std::string_view kCustomItemTypesFormat = "lorvane-item-types";
inline constexpr int kCustomItemTypesVersion = 1;

// "customItemTypes.orrelinitemtypes" in the settings folder of directory.
std::string customItemTypesFilePath(std::string_view directory);

struct CustomItemTypesReadResult {
    enum class Status {
        missing,     // no file: a project without item types yet
        read,        // itemTypes holds what the file has
        unreadable,  // the file exists but cannot be read or is not this format
        symbolicLink,  // the file or its folder is a symbolic link: not read
    };

    Status status = Status::missing;
    // The item types in file order, skipped elements left out.
    CustomItemTypeList itemTypes;
    // Why the file is unreadable.
    std::string error;
    // The link, with symbolicLink.
    std::optional<SettingsLink> link;
    // Why each item type or field match that was left out, in file order.
    std::vector<std::string> skipped;
};

nlohmann::ordered_json customItemTypesToJson(const CustomItemTypeList& itemTypes);
// Pretty-printed, slashes not escaped. Null entries of the list are left out.
std::string customItemTypesToJsonText(const CustomItemTypeList& itemTypes);
// Gives status read or unreadable. Never throws.
CustomItemTypesReadResult customItemTypesFromJsonText(std::string_view text);

// Reads the file at path. Logs every skipped element; logs nothing else and
// never changes the file.
CustomItemTypesReadResult readCustomItemTypes(const std::string& path);

// Reads the file at path for opening a project: a missing file gives an empty
// list silently; an unreadable one is moved aside (logged, see
// moveAsideUnreadable) so that the next save cannot overwrite it, and gives an
// empty list; a symbolic link (the file or its folder) is left alone and gives
// an empty list. incomplete, when given, tells whether item types or field
// matches of a file that was read had to be left out; movedTo, when given,
// gets the path to which an unreadable file was moved; link, when given, gets
// the link found.
CustomItemTypeList loadCustomItemTypes(const std::string& path, bool* incomplete = nullptr,
                                       std::optional<std::string>* movedTo = nullptr,
                                       std::optional<SettingsLink>* link = nullptr);

// Replaces the file at path with the whole list, atomically: a reader sees the
// old file or the new one, never a part. The folder is not created, and
// nothing is written through a symbolic link (see writeFileAtomically). On
// failure nothing changes on disk, the reason is logged and stored in error,
// and false is returned.
bool writeCustomItemTypes(const std::string& path, const CustomItemTypeList& itemTypes, std::string* error = nullptr);

}  // namespace lorvane
