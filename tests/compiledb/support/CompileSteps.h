#pragma once

// The sections of a Swift build log that the compiled-file walk reads, for
// logs written with SlfWriter.

#include "../../activitylog/support/SlfWriter.h"

#include <string>

namespace lorvane::compiledb::test {

// A leaf compile step of one file (no location when the URL text is empty).
inline activitylog::test::SectionData compileStep(const std::string& location) {
    activitylog::test::SectionData step;
    step.title = "Compile file";
    step.signature = "SwiftCompile normal arm64 " + location;
    if (!location.empty())
        step.location = {.className = "DVTDocumentLocation", .documentURLString = location};
    return step;
}

// A Swift driver section with its command description.
inline activitylog::test::SectionData driverSection(
    const std::string& title, const std::string& command,
    const std::string& signature = "SwiftDriver\\ Compilation App normal arm64 com.apple.xcode.tools.swift.compiler") {
    activitylog::test::SectionData section;
    section.title = title;
    section.signature = signature;
    section.commandDetailDesc = command;
    return section;
}

}  // namespace lorvane::compiledb::test
