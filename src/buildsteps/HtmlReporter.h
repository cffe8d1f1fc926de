#pragma once

#include "buildsteps/LogReporter.h"

#include <string>
#include <string_view>

namespace lorvane::buildsteps {

// The time zone and locale of the HTML report's folder stamp (ICU ids);
// empty ones are the machine's.
struct FolderStampSettings {
    std::string timeZone{};
    std::string locale{};
};

// The HTML report: a folder of static pages that a browser opens from disk.
// index.html shows the whole build, NAME.html one target, step_NAME.html?step=ID
// one step of that target. Each page loads only the data it shows, as
// scripts: the overview js/targets.js (the build and its targets, with the
// build's own notices), js/top_files.js and js/file_counts.js; a target's
// pages js/NAME.js (its steps without their notices) and
// js/errors_warnings_NAME.js (the notices of its steps, as the issue lists
// show them). The libraries they use are written beside them (css/vendor/,
// js/vendor/), so viewing needs no network. NAME is safeName of a target's
// identifier.
//
// The folder is rootOutput made absolute when given, else the FileOutput's
// path (or "build/brennick/reports", relative to the current folder, for any
// other output) followed by the folder stamp of the build's start. The files
// go into place through StagedFiles. The default base's brennick and reports
// folders and the stamped folder are the run's own names: made or opened
// there, never through a symbolic link (a link there is refused as taken;
// the build folder, like every folder the user names, may be a link, which
// is followed). A failure to make the staging folder (in the report's
// folder, or beside a new stamped one) is the place refused (roomRefused),
// never the hidden folder's path. A stamped folder that does not exist yet
// is written whole beside it and then moved into place, never over anything
// put there meanwhile. Any other folder must be new, empty or hold an
// earlier report of ours with no symbolic link among its entries, and no
// other run writing into it; the report is written whole in a staging
// folder inside it, then its files move into place, each replacing its
// namesake: all of them, or none when one can't be moved. An earlier report stays whole until then; its
// files that the new report does not have stay. A run that fails or is
// interrupted (see RemovedOnInterrupt) leaves nothing it made: not the
// staging folder, nor the folders that it made for the report (the missing
// parents included), each of which stays, with what it holds, when something
// else was put in it; what was there before stays as it was. The last moves
// and the release of what the run made are one step: an interrupt meanwhile
// waits for them, and one after them leaves the report to be announced.
// Nothing goes through the output itself. Failures name the report's own
// paths. On success prints "Report written to <folder>/index.html".
class HtmlReporter : public LogReporter {
public:
    using StampSettings = FolderStampSettings;

    HtmlReporter() = default;
    explicit HtmlReporter(StampSettings stamp) : m_stamp(std::move(stamp)) {}

    void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const override;
    // The folder's place, checked on the paths that report() writes through:
    // paths that the system can't take for the folder and the files below it
    // (requireFittingPath); a rootOutput that holds something else than an
    // earlier report of ours ("<folder> is a folder that holds other files
    // than an earlier report."), or an earlier report with a symbolic link
    // among its pages, its css and js folders and what they hold ("<folder>
    // holds an earlier report with a symbolic link at <link>."), or that
    // another run is writing a report into (anotherRunWriting), or that is
    // not a folder, or a base (the output's path, or the default) that is a
    // file, or a symbolic link at the default base's brennick or reports
    // folder, is refused as taken (reportPathTaken); the nearest thing at or
    // above either must be a folder, else "<path> can't be created: <that>
    // is not a folder.", and one that takes a new folder (requireRoomIn).
    void checkPlace(const ReporterOutput& output, const std::string& rootOutput) const override;
    // Without rootOutput, the stamped folder of a build that starts at
    // buildStart's time (when it gives one), when something is there: refused as taken unless it is
    // a folder (a symbolic link there is not followed), and then as a
    // rootOutput is (what it holds, another run writing into it), or with
    // requireRoomIn when the run can't make its staging folder in it (another
    // user's earlier report of the same second, say).
    void checkPlaceOfBuild(const std::function<std::optional<double>()>& buildStart, const ReporterOutput& output,
                           const std::string& rootOutput) const override;

    // Every code point outside [A-Za-z0-9._-] of the identifier (invalid UTF-8
    // repaired as in the JSON) becomes "_"; never empty, "." or "..". A name
    // that would make a file name pass 255 bytes becomes its first bytes, "-"
    // and the first 16 hex digits of the SHA-256 of the (repaired)
    // identifier. The pages' script maps identifiers the same way.
    static std::string safeName(std::string_view identifier);

    // "YYYYMMddHHmmss" of a start time (seconds since 1970): the week-based
    // year, then the calendar month, day and 24-hour time, always in the
    // Gregorian calendar with Latin digits whatever the locale.
    static std::string folderStamp(double startTimestamp, const StampSettings& settings = {});

    // Where report() writes for this build and these arguments.
    std::string reportFolder(const BuildStep& build, const ReporterOutput& output, const std::string& rootOutput) const;

private:
    // The folder below which the stamped folder goes.
    static std::string base(const ReporterOutput& output);

    StampSettings m_stamp;
};

}  // namespace lorvane::buildsteps
