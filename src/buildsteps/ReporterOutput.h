#pragma once

#include "activitylog/LogErrors.h"
#include "activitylog/Token.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lorvane {
class NewFile;
enum class NewEntry;
}

namespace lorvane::buildsteps {

// A value of a kind that no output or report writer takes, known only by the
// unqualified name of its type, which the refusal texts quote.
struct OtherValue {
    std::string typeName;
};

// What a report writer hands to an output: the bytes of an encoded report, a
// token list (a plain dump of a lexed log, one token per line), or anything
// else, which is refused.
using ReportValue = std::variant<std::string, activitylog::TokenList, OtherValue>;

// Where a report goes. Failures throw activitylog::BrennickError
// (errorCreatingReport) with the texts below, or the file system's own
// std::system_error. A refusal of a place is one sentence, which the error's
// description prefixes with "Can't create the report: ".
class ReporterOutput {
public:
    virtual ~ReporterOutput() = default;
    virtual void write(const ReportValue& value) = 0;
    // Refuses, before any work, a place where write could not put a report;
    // write checks again, for a place taken meanwhile.
    virtual void checkPlace() const {}
};

// A new report file. It never replaces anything already at its path and never
// leaves part of a report behind: the report is written in a staging folder
// beside the path (StagedFiles) and moved there only when complete. That move
// ends the program's work (see RemovedOnInterrupt::finishWith): an interrupt before it
// removes the staging folder, one after it leaves the report to be announced.
// On success it prints "File written to <path>" on standard output.
class FileOutput : public ReporterOutput {
public:
    // path made absolute ("~" expanded, relative to the current folder) and
    // normalised; touches no file.
    explicit FileOutput(const std::string& path);

    const std::string& path() const { return m_path; }

    void write(const ReportValue& value) override;
    // A path the system can't take (requireFittingPath), something already
    // at the path (reportPathTaken), no folder to hold the file ("<path>
    // can't be created: the folder <folder> doesn't exist.", or "<path> can't
    // be created: <folder> is not a folder."), or one that takes no new file
    // (requireRoomIn).
    void checkPlace() const override;

private:
    // Writes the report with write (into the file made for it) and moves it
    // to the path. A file that can't be made throws the system's error, or
    // when creationRefused, is refused ("<path> can't be created: <reason>.").
    void writeFile(const std::function<void(NewFile& file)>& write, bool creationRefused = false);

    std::string m_path;
};

// The process's standard output (lorvane::standardOutput()). Bytes are
// printed as text followed by a line break and must be UTF-8; a token list is
// printed one token per line; any other value prints "Type not supported
// <type name>" and is not an error.
class StandardOutput : public ReporterOutput {
public:
    void write(const ReportValue& value) override;
};

// The refusal of a report at path, for the reason (no full stop): "<path>
// can't be created: <reason>."
activitylog::BrennickError reportRefused(const std::string& path, const std::string& reason);

// The refusal of a report whose path is taken, saying by what: "a file
// already exists at <path>." ("a folder", "a symbolic link").
activitylog::BrennickError reportPathTaken(const std::string& path);

// The refusal of a report whose folder another run is writing a report
// into: "another run is writing a report into <folder>.", or when another
// program holds the folder's lock (holder), "<folder> is locked by <holder>."
activitylog::BrennickError anotherRunWriting(const std::string& folder, const std::string& holder = {});

// Runs place, which puts a report's files in place (StagedFiles), saying a
// refusal of the place in the report's sentences: reportPathTaken for
// something in the way, anotherRunWriting, linkAt(path) for a symbolic link
// where a folder of the report goes, "<path> of the earlier report can't be
// replaced: <the system's reason>." for an earlier file that can't be set
// aside, "the report's folder holds another file system at <path>, …" for a
// mount point inside it, "<folder> holds a report that a stopped run was
// moving into place, and its moves can't be settled: …" for what a killed
// run left there, reportRefused for what was written that can't be synced to
// disk before anything moved, "another run may be writing a report into
// <folder>: …" for a run that a file system without locks keeps from being
// told ended; and earlier files that could not be put back after the
// failure's own text.
void sayingPlacementRefusals(const std::function<void()>& place,
                             const std::function<activitylog::BrennickError(const std::string& path)>& linkAt = {});

// Refuses a report at path unless a new file (or folder) can be made in
// folder, where its writing makes the first one: roomRefused with the
// system's reason.
void requireRoomIn(const std::string& path, const std::string& folder, NewEntry entry);

// The refusal of a report at path whose first new file or folder can't be
// made in folder, for the system's error code: "<path> can't be created in
// <folder> ("the current folder" for "."): <the system's reason, such as
// permission denied or read-only file system>.", or "the report's folder
// can't be created in <folder>: <reason>." when the report's folder goes
// into path itself.
activitylog::BrennickError roomRefused(const std::string& path, const std::string& folder, int code);

// Refuses a report at path that the system could not take, before anything
// is written there: "<path> can't be created: the report needs a path of <n>
// bytes, and the system takes at most <PATH_MAX - 1>." when longest (the
// longest path that writing it uses: the path, its temporary sibling or a
// file below it) is too long, or "<path> can't be created: a name in it is
// <n> bytes long, and the file system takes at most <m>." when a part of path
// still to be made has a longer name than the file system of the nearest
// folder that exists takes.
void requireFittingPath(const std::string& path, std::size_t longest);

// Writes bytes to a report file in pieces of a mebibyte, so that an interrupt
// never waits for more than one piece to be written: a test build can hold
// the program between two pieces ("piece", see
// interruptTesting::holdAt).
void appendInPieces(NewFile& file, std::string_view bytes);

struct ReporterOutputFactory {
    // Standard output when path is absent or empty, else a file at path.
    static std::unique_ptr<ReporterOutput> makeReporterOutput(const std::optional<std::string>& path);
};

}  // namespace lorvane::buildsteps
