#pragma once

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/BuildStep.h"
#include "buildsteps/PatternLimit.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Rules over the sections of a parsed log used while the step tree is made.
namespace lorvane::buildsteps::sections {

using activitylog::IDEActivityLogSection;
using SectionPtr = std::shared_ptr<IDEActivityLogSection>;

// The target that a command names in "(in target 'App' from project 'Shop')";
// none when a marker is missing or the project marker begins before the
// target marker ends.
std::optional<std::string_view> targetName(const IDEActivityLogSection& section);

// Gives a main section of the flat layout (commands directly below it, each
// naming its target) one new section per target holding that target's
// commands; a main section of the nested layout comes back unchanged.
// Changes main in place and returns it.
const SectionPtr& groupedByTarget(const SectionPtr& main);

// A new target section named name, dated and flagged from its first command.
SectionPtr makeTargetSection(std::string_view name, const IDEActivityLogSection& firstCommand);

// For a batch Swift compilation, one step per .swift file that the command
// (or else fallback) names, each with the batch's notices of its file; none
// for a single-file compilation. Advances counter by one per step made. The
// texts made for the steps go to texts when given.
std::optional<std::vector<BuildStep>> splitSwiftBatch(const IDEActivityLogSection& section, const BuildStep& step,
                                                      std::string_view fallback, std::int64_t& counter,
                                                      PatternLimit* limit = nullptr, TextPool* texts = nullptr);

// Hands each per-file step the batch's notices of its file, and the first one
// the notices of no step's file.
std::vector<BuildStep> distributeBatchNotices(const BuildStep& batch, std::vector<BuildStep> perFile);

// A plain section with the fields of section and messages in place of its
// own; it shares section's texts, sub-sections and location.
SectionPtr withMessages(const SectionPtr& section, std::vector<std::shared_ptr<activitylog::IDEActivityLogMessage>> messages);

}  // namespace lorvane::buildsteps::sections
