#pragma once

// Activity logs for the build-step tests: written as SLF, gzipped as Xcode
// stores them and read back by the log parser.

#include "activitylog/ActivityParser.h"
#include "activitylog/support/SlfWriter.h"
#include "support/TestUtil.h"

#include <memory>
#include <string>

namespace lorvane::buildsteps::test {

using activitylog::test::LocationData;
using activitylog::test::MessageData;
using activitylog::test::SectionData;

inline std::shared_ptr<activitylog::IDEActivityLog> parsedLog(const SectionData& main) {
    lorvane::test::TempDir dir;
    const std::string path = (dir / "build.xcactivitylog").string();
    lorvane::test::writeFile(path, activitylog::test::compressed(activitylog::test::writeLog(10, main),
                                                                 activitylog::test::Wrapper::gzip));
    return activitylog::ActivityParser().parseLog(path, false, false);
}

inline LocationData fileLocation(const std::string& url) {
    return {.className = "DVTDocumentLocation", .documentURLString = url};
}

// A text location; line and column count from 0 as the log stores them.
inline LocationData textLocation(const std::string& url, std::uint64_t line, std::uint64_t column) {
    return {.className = "DVTTextDocumentLocation", .documentURLString = url,
            .textNumbers = {line, column, line, column, 0, 0, 0}};
}

inline MessageData diagnostic(const std::string& title, const std::string& category,
                              LocationData location = {.className = ""}) {
    return {.title = title, .severity = 1, .location = std::move(location), .categoryIdent = category};
}

}  // namespace lorvane::buildsteps::test
