#pragma once

#include "buildsteps/Notice.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The parts of the notice extraction of one log section.
namespace lorvane::buildsteps::extraction {

using activitylog::IDEActivityLogMessage;
using activitylog::IDEActivityLogSection;

// Diagnostic blocks of a section's output, by "path:line:column:". The keys
// point into the output.
using DiagnosticBlocks = std::unordered_map<std::string_view, SharedText>;

// The flag texts ("[-Wunused-variable]") in the section's output, in order;
// none when the flag pattern is unavailable.
std::optional<std::vector<std::string>> compilerFlags(std::string_view text, PatternLimit* limit);

// One notice per flag paired by position with the section's messages; their
// texts point into the section's.
NoticeList clangNotices(const std::optional<std::vector<std::string>>& flags,
                        const std::shared_ptr<IDEActivityLogSection>& section);

DiagnosticBlocks diagnosticBlocks(std::string_view text);

// What the extraction of one section reads more than once, worked out once.
struct SectionContext {
    std::shared_ptr<IDEActivityLogSection> section;
    DetailStepType stepKind = DetailStepType::none;
    std::optional<SharedText> text{};                 // the section's output, shared by its notices
    std::optional<NoticeType> textKind{};             // the kind of the output taken as category
    std::optional<DiagnosticBlocks> blocks{};         // built on first need
};

NoticeList noticesFromMessage(const IDEActivityLogMessage& message, SectionContext& context);

// Whether a notice of type with title and flag is a deprecation warning.
bool isDeprecatedWarning(NoticeType type, std::string_view title, const std::optional<std::string>& clangFlag);

}  // namespace lorvane::buildsteps::extraction
