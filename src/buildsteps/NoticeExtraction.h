#pragma once

#include "buildsteps/Notice.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of the notice extraction of one log section.
namespace lorvane::buildsteps::extraction {

using activitylog::IDEActivityLogMessage;
using activitylog::IDEActivityLogSection;

// The diagnostic blocks of a section's output: a block is a line holding
// ": error:" or ": warning:" and the non-empty lines after it up to the next
// such line, its lines split at lone carriage returns and joined with "\n".
// Its key, "path:line:column:", is the first line's text up to its first
// ": error:" (else its first ": warning:"), colon included; of blocks with
// one key the last counts. The keys point into the output, and the blocks
// share one joined text.
class DiagnosticBlocks {
public:
    explicit DiagnosticBlocks(std::string_view text);

    // The block of key, or none.
    const SharedText* find(std::string_view key) const;
    bool empty() const { return m_blocks.empty(); }

private:
    struct Block {
        std::string_view key;
        SharedText text{};
        std::size_t begin = 0, end = 0;  // where its lines lie in the output
        std::size_t size = 0;            // of its joined text
    };
    // A compilation's few blocks are scanned, in order; more are sorted by
    // key, one per key.
    static constexpr std::size_t kScanLimit = 8;
    std::vector<Block> m_blocks;
    bool m_sorted = false;
};

// The flag texts ("[-Wunused-variable]") in the section's output, in order;
// none when the flag pattern is unavailable.
std::optional<std::vector<std::string>> compilerFlags(std::string_view text, PatternLimit* limit);

// One notice per flag paired by position with the section's messages; their
// texts point into the section's.
NoticeList clangNotices(const std::optional<std::vector<std::string>>& flags,
                        const std::shared_ptr<IDEActivityLogSection>& section);

// What the extraction of one section reads more than once, worked out once.
struct SectionContext {
    std::shared_ptr<IDEActivityLogSection> section;
    std::shared_ptr<const void> texts{};              // the section, as what keeps its notices' texts
    DetailStepType stepKind = DetailStepType::none;
    std::optional<SharedText> text{};                 // the section's output, shared by its notices
    std::optional<SharedText> scriptPhaseDetail{};    // the output and signature, shared by its script errors
    std::optional<NoticeType> textKind{};             // the kind of the output taken as category
    std::optional<DiagnosticBlocks> blocks{};         // built on first need
    std::string key{};                                // room for the key of one lookup in blocks
};

// Appends the notices of one of the section's messages to notices.
void noticesFromMessage(const IDEActivityLogMessage& message, SectionContext& context, NoticeList& notices);

// Whether a notice of type with title and flag is a deprecation warning.
bool isDeprecatedWarning(NoticeType type, std::string_view title, const std::optional<std::string>& clangFlag);

}  // namespace lorvane::buildsteps::extraction
