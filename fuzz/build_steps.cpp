// Arbitrary bytes as the inflated text of an activity log; a log that reads
// goes through the build-step analysis, and the step tree is encoded. The
// analysis must return a tree for every log, and the encoding may refuse only
// a non-finite number.
//
// The first byte chooses the options: bit 0 omits warning details, bit 1
// omits note details, bit 2 truncates large sections' issues.
#include "activitylog/ActivityParser.h"
#include "activitylog/LogErrors.h"
#include "buildsteps/ParserBuildSteps.h"
#include "platform/StandardOutput.h"

#include <cstdint>
#include <sstream>
#include <string>

using namespace lorvane;
using namespace lorvane::activitylog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const unsigned options = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::ostringstream out;
    ScopedStandardOutput scoped(out);
    std::shared_ptr<IDEActivityLog> log;
    try {
        log = ActivityParser().parseLogText(text, "/fuzz.xcactivitylog", false, false);
    } catch (const BrennickError&) {
        return 0;
    }
    if (!log)
        return 0;

    // A short pattern limit keeps each input quick; what it cuts off reads as no match.
    buildsteps::ParserBuildSteps parser({.machineName = "fuzz",
                                         .omitWarningsDetails = bool(options & 1),
                                         .omitNotesDetails = bool(options & 2),
                                         .truncLargeIssues = bool(options & 4),
                                         .patternTimeLimit = 20});
    const buildsteps::BuildStep main = parser.parse(*log);
    try {
        Json json;
        main.encode(json);
        (void)json.dump();
    } catch (const EncodingError&) {
    }
    (void)main.flatten();
    return 0;
}
