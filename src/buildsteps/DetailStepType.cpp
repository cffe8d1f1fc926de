/*
 * Converts BuildStepType and DetailStepType to and from their string names through arrays indexed
 * by enumerator value. It also classifies a command signature into a DetailStepType by
 * case-insensitive prefix. Only the head of the signature is lowercased: a byte loop handles an
 * ASCII head and the text library handles any other. The prefix rules are then tried in order,
 * falling back to other.
 */
#include "buildsteps/DetailStepType.h"

#include "buildsteps/TextMatchers.h"
#include "platform/Text.h"

#include <array>
#include <utility>

namespace lorvane::buildsteps {

namespace {

// Names must follow the enumerators' declaration order, because rawValue indexes by enumerator
// value and fromName converts an index back.
constexpr std::array<std::string_view, 3> kBuildStepTypeNames = {"main", "target", "detail"};

// Holds 19 names, one for each DetailStepType in declaration order, including other and none.
constexpr std::array<std::string_view, 19> kDetailStepTypeNames = {
    "cCompilation",        "swiftCompilation",       "scriptExecution",          "createStaticLibrary",
    "linker",              "copySwiftLibs",          "compileAssetsCatalog",     "compileStoryboard",
    "writeAuxiliaryFile",  "linkStoryboards",        "copyResourceFile",         "mergeSwiftModule",
    "XIBCompilation",      "swiftAggregatedCompilation", "precompileBridgingHeader", "other",
    "none",                "validateEmbeddedBinary", "validate",
};

template <class E, std::size_t N>
std::optional<E> fromName(const std::array<std::string_view, N>& names, std::string_view text) {
    // A linear scan; the position of the exact match becomes the enumerator, so an unknown name
    // yields nullopt.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text)
            return E(i);
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(BuildStepType type) { return kBuildStepTypeNames[std::size_t(type)]; }
std::string_view rawValue(DetailStepType type) { return kDetailStepTypeNames[std::size_t(type)]; }

std::optional<BuildStepType> buildStepTypeFromRawValue(std::string_view text) {
    return fromName<BuildStepType>(kBuildStepTypeNames, text);
}
std::optional<DetailStepType> detailStepTypeFromRawValue(std::string_view text) {
    return fromName<DetailStepType>(kDetailStepTypeNames, text);
}

DetailStepType detailStepTypeFromSignature(std::string_view signature) {
    // Rules are tried in array order and the first match wins. "CompileSwift " does not catch
    // "CompileSwiftSources ..." because its trailing space must match. "CompileAssetCatalog" has
    // no trailing space, so anything that continues it also matches.
    static const std::array<std::pair<Prefix, DetailStepType>, 17> rules = {{
        {Prefix("CompileC "), DetailStepType::cCompilation},
        {Prefix("CompileSwift "), DetailStepType::swiftCompilation},
        {Prefix("Ld "), DetailStepType::linker},
        {Prefix("PhaseScriptExecution "), DetailStepType::scriptExecution},
        {Prefix("Libtool "), DetailStepType::createStaticLibrary},
        {Prefix("CopySwiftLibs "), DetailStepType::copySwiftLibs},
        {Prefix("CompileAssetCatalog"), DetailStepType::compileAssetsCatalog},
        {Prefix("CompileStoryboard "), DetailStepType::compileStoryboard},
        {Prefix("WriteAuxiliaryFile "), DetailStepType::writeAuxiliaryFile},
        {Prefix("LinkStoryboards "), DetailStepType::linkStoryboards},
        {Prefix("CpResource "), DetailStepType::copyResourceFile},
        {Prefix("MergeSwiftModule "), DetailStepType::mergeSwiftModule},
        {Prefix("CompileXIB "), DetailStepType::XIBCompilation},
        {Prefix("CompileSwiftSources "), DetailStepType::swiftAggregatedCompilation},
        {Prefix("PrecompileSwiftBridgingHeader "), DetailStepType::precompileBridgingHeader},
        {Prefix("ValidateEmbeddedBinary "), DetailStepType::validateEmbeddedBinary},
        {Prefix("Validate "), DetailStepType::validate},
    }};
    // The longest prefix is short: lowercasing only the head of a long
    // signature gives the same answers. An ASCII head is lowercased in place
    // of its own, as ASCII letters lowercase to themselves whatever follows.
    const auto kindOf = [&](std::string_view lowered) {
        for (const auto& [prefix, kind] : rules)
            if (prefix.matchesLowercased(lowered))
                return kind;
        return DetailStepType::other;
    };
    // The longest prefix, "PrecompileSwiftBridgingHeader ", is 30 bytes, so a 32-byte head decides
    // every rule.
    constexpr std::size_t kAsciiHead = 32;
    const std::string_view head = signature.substr(0, kAsciiHead);
    if (text::isAscii(head)) {
        // A fixed stack buffer avoids allocation; only its first head.size() bytes are written and
        // read.
        std::array<char, kAsciiHead> lowered;
        for (std::size_t i = 0; i < head.size(); ++i)
            lowered[i] = head[i] >= 'A' && head[i] <= 'Z' ? char(head[i] - 'A' + 'a') : head[i];
        return kindOf(std::string_view(lowered.data(), head.size()));
    }
    // A non-ASCII head is lowercased by the text library over up to 128 bytes of the signature.
    return kindOf(text::lowercased(signature.substr(0, 128)));
}

}  // namespace lorvane::buildsteps
