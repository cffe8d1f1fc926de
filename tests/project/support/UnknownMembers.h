#pragma once

#include "project/ProjectConfig.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lorvane::test {

// The text of config's file as a team or a newer version may leave it, with
// members Lorvane does not know at the top and among the server settings.
inline std::string withUnknownMembers(const ProjectConfig& config) {
    nlohmann::ordered_json json = config.toJson();
    json["note"] = "kept by the team";
    json["languageServerConfig"]["initializationOptions"] = {{"preferences", {{"quoteStyle", "single"}}}};
    return json.dump(2);
}

// Whether a file's text still holds the members withUnknownMembers added.
inline bool holdsUnknownMembers(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("languageServerConfig") || !json["languageServerConfig"].is_object())
        return false;
    return json.value("note", "") == "kept by the team" &&
           json["languageServerConfig"].value("initializationOptions", nlohmann::json()) ==
               nlohmann::json{{"preferences", {{"quoteStyle", "single"}}}};
}

}  // namespace lorvane::test
