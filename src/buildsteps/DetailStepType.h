#pragma once

#include <optional>
#include <string_view>

namespace lorvane::buildsteps {

// The level of a step in the tree.
enum class BuildStepType { main, target, detail };

// The kind of command of a detail step; none on main and target steps.
enum class DetailStepType {
    cCompilation,
    swiftCompilation,
    scriptExecution,
    createStaticLibrary,
    linker,
    copySwiftLibs,
    compileAssetsCatalog,
    compileStoryboard,
    writeAuxiliaryFile,
    linkStoryboards,
    copyResourceFile,
    mergeSwiftModule,
    XIBCompilation,
    swiftAggregatedCompilation,
    precompileBridgingHeader,
    other,
    none,
    validateEmbeddedBinary,
    validate,
};

std::string_view rawValue(BuildStepType type);
std::string_view rawValue(DetailStepType type);
// The case whose raw value is exactly text, or none.
std::optional<BuildStepType> buildStepTypeFromRawValue(std::string_view text);
std::optional<DetailStepType> detailStepTypeFromRawValue(std::string_view text);

// DetailStepType.fromSignature: the kind of a command from its signature, by
// the first matching case-insensitive prefix; other when none matches.
DetailStepType detailStepTypeFromSignature(std::string_view signature);

}  // namespace lorvane::buildsteps
