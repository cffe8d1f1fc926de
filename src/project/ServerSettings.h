#pragma once

#include "project/ProjectConfig.h"

#include <string>

namespace lorvane {

// What the TypeScript server settings form hands out on "Save": its two
// texts exactly as they stand.
struct ServerSettingsChange {
    std::string newExecutablePath;
    std::string newPathPath;

    bool operator==(const ServerSettingsChange&) const = default;
};

// The configuration with the form's values: executablePath becomes
// newExecutablePath (empty included); a non-empty newPathPath becomes the
// environment's "PATH" (an absent environment gets one holding only it),
// an empty one leaves the environment as it was. Everything else is kept.
ProjectConfig withServerSettings(ProjectConfig config, const ServerSettingsChange& change);

// Writes withServerSettings(startedFrom, change) as the project's
// "config.json" and returns what it wrote. The saved server settings are
// approved for the folder only when those of startedFrom were trusted
// (approved, or the folder's defaults); otherwise the next open asks. When
// the file cannot be written, error says why.
ProjectConfig saveServerSettings(const ProjectConfig& startedFrom, const ServerSettingsChange& change,
                                 std::string* error = nullptr);

// The form's defaults, from the default TypeScript server settings: the
// server's path and the PATH given to it.
ServerSettingsChange defaultTypescriptServerSettings();

}  // namespace lorvane
