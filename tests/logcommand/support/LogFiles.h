/*
 * Builds small Xcode build logs and a log manifest as fixtures for the command tests. smallBuild
 * makes a three-level section tree: the build, one target, and one compilation carrying one
 * warning. writeLogFile serializes any such tree with writeLog, gzip-compresses it and writes it
 * to a path. manifestXml returns plist XML with a single entry, L1, whose fileName is
 * L1.xcactivitylog.
 */
#pragma once

// Small Xcode build logs for the command tests, written as gzip SLF files.

#include "activitylog/support/SlfWriter.h"
#include "support/TestUtil.h"

#include <filesystem>
#include <string>

namespace lorvane::logcommand::test {

using activitylog::test::MessageData;
using activitylog::test::SectionData;

// A build of one target with one compilation that has a warning. The
// compilation's file lies in userFolder.
inline SectionData smallBuild(const std::string& userFolder = "/Users/alice") {
    const std::string file = "file://" + userFolder + "/Shop/a.c";
    // The compile step runs from 700000001 to 700000003.5, inside its target's span, and holds the
    // build's only message, a warning.
    SectionData compile{
        .className = "IDEActivityLogCommandInvocationSection",
        .sectionType = 2,
        .domainType = "com.apple.dt.IDE.BuildLogSection",
        .title = "Compile a.c",
        .signature = "CompileC " + userFolder + "/Shop/a.c normal arm64 objective-c",
        .timeStartedRecording = 700000001,
        .timeStoppedRecording = 700000003.5,
        .messages = {MessageData{.title = "Unused variable 'x'",
                                 .severity = 1,
                                 .location = {.documentURLString = file, .textNumbers = {0, 0, 3, 4, 3, 9, 0}},
                                 .categoryIdent = "Warning"}},
        .location = {.className = "DVTDocumentLocation", .documentURLString = file},
        .commandDetailDesc = "cd " + userFolder + "/Shop\n/usr/bin/clang",
        .uniqueIdentifier = "C1",
    };
    // The target's only sub-section is the compile step, and its times, 700000000.5 to 700000004,
    // enclose that step's.
    SectionData target{
        .sectionType = 1,
        .domainType = "com.apple.dt.IDE.BuildLogSection",
        .title = "Build target App of project Shop with configuration Debug",
        .signature = "Build target App",
        .timeStartedRecording = 700000000.5,
        .timeStoppedRecording = 700000004,
        .subSections = {compile},
        .uniqueIdentifier = "TApp",
    };
    // The main section's span, 700000000.25 to 700000005, encloses the target's.
    return SectionData{
        .domainType = "Xcode.IDEActivityLogDomainType.BuildLog",
        .title = "Build Shop",
        .signature = "Build Shop",
        .timeStartedRecording = 700000000.25,
        .timeStoppedRecording = 700000005,
        .subSections = {target},
        .uniqueIdentifier = "BUILD-1",
        .localizedResultString = "Build succeeded",
    };
}

// Writes the log gzipped, as Xcode stores it, and returns the path.
inline std::string writeLogFile(const std::filesystem::path& path, const SectionData& main = smallBuild()) {
    using namespace activitylog::test;
    // The tree is written by writeLog and wrapped in gzip before it reaches the file.
    lorvane::test::writeFile(path, compressed(writeLog(10, main), Wrapper::gzip));
    // The path is returned as a string, ready to pass as a --file argument.
    return path.string();
}

// A log manifest in Xcode's XML form with one build log.
inline std::string manifestXml() {
    // The entry's times, 700000000 to 700000005, are whole numbers and do not copy smallBuild's
    // start of 700000000.25.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>logs</key><dict>"
           "<key>L1</key><dict>"
           "<key>fileName</key><string>L1.xcactivitylog</string>"
           "<key>title</key><string>Build Shop</string>"
           "<key>uniqueIdentifier</key><string>L1</string>"
           "<key>schemeIdentifier-schemeName</key><string>Shop</string>"
           "<key>timeStartedRecording</key><real>700000000</real>"
           "<key>timeStoppedRecording</key><real>700000005</real>"
           "<key>className</key><string>IDEActivityLogSection</string>"
           "</dict></dict></dict></plist>";
}

}  // namespace lorvane::logcommand::test
