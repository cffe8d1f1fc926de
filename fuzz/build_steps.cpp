// Arbitrary bytes as the inflated text of an activity log; a log that reads
// goes through the build-step analysis, and the step tree is encoded. The
// analysis must return a tree for every log, whose every step carries the
// machine name it was given, and the encoding may refuse only a non-finite
// number.
//
// The first byte chooses the options: bit 0 omits warning details, bit 1
// omits note details, bit 2 truncates large sections' issues. Bits 4 and 5
// choose the machine name: 0 the name "fuzz", 1 an empty name (as
// `--machine-name ""` gives), 2 or 3 none, so that the host's reader finds
// it; then the second byte is the length of the machine-info text that
// follows it, which the reader reads in place of /etc/machine-info. The log's
// text is the rest.
#include "activitylog/ActivityParser.h"
#include "activitylog/LogErrors.h"
#include "buildsteps/MachineNameReader.h"
#include "buildsteps/ParserBuildSteps.h"
#include "platform/StandardOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using namespace lorvane;
using namespace lorvane::activitylog;

namespace {

// The machine-info file of this process, removed when it ends.
struct MachineInfoFile {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("lorvane-fuzz-machine-info-" + std::to_string(::getpid())))
                                 .string();
    ~MachineInfoFile() { std::filesystem::remove(path); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const unsigned options = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::optional<std::string> machineName;
    std::optional<buildsteps::HostMachineNameReader> reader;
    switch ((options >> 4) & 3) {
    case 0: machineName = "fuzz"; break;
    case 1: machineName = ""; break;
    default: {
        if (rest.empty())
            return 0;
        const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
        static const MachineInfoFile machineInfo;
        std::ofstream(machineInfo.path, std::ios::binary | std::ios::trunc) << rest.substr(1, length);
        rest.remove_prefix(1 + length);
        reader.emplace(machineInfo.path);
        break;
    }
    }
    const std::string expectedName = machineName ? *machineName : reader->machineName().value_or("unknown");
    const std::string text(rest);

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
    buildsteps::ParserBuildSteps parser({.machineName = machineName,
                                         .omitWarningsDetails = bool(options & 1),
                                         .omitNotesDetails = bool(options & 2),
                                         .truncLargeIssues = bool(options & 4),
                                         .patternTimeLimit = 20},
                                        reader ? &*reader : nullptr);
    const buildsteps::BuildStep main = parser.parse(*log);
    try {
        Json json;
        main.encode(json);
        (void)json.dump();
    } catch (const EncodingError&) {
    }
    for (const buildsteps::BuildStep& step : main.flatten())
        if (step.machineName.view() != expectedName || !step.buildIdentifier.view().starts_with(expectedName + "_"))
            std::abort();
    return 0;
}
