#pragma once

#include "activitylog/LogErrors.h"
#include "activitylog/Token.h"

#include <memory>
#include <optional>
#include <string>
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
// std::system_error.
class ReporterOutput {
public:
    virtual ~ReporterOutput() = default;
    virtual void write(const ReportValue& value) = 0;
    // Refuses, before any work, a place where write could not put a report;
    // write checks again, for a place taken meanwhile.
    virtual void checkPlace() const {}
};

// A new report file. It never replaces anything already at its path and never
// leaves part of a report behind: the report is written under a temporary name
// beside the path and moved there only when complete. That move ends the
// program's work (see RemovedOnInterrupt::finishWith): an interrupt before it
// removes the temporary file, one after it leaves the report to be announced.
// On success it prints "File written to <path>" on standard output.
class FileOutput : public ReporterOutput {
public:
    // path made absolute ("~" expanded, relative to the current folder) and
    // normalised; touches no file.
    explicit FileOutput(const std::string& path);

    const std::string& path() const { return m_path; }

    void write(const ReportValue& value) override;
    // Something already at the path, or no folder to hold the file ("Can't
    // write the report to <path>. The folder <folder> doesn't exist.", or
    // "<folder> is not a folder."), or one that takes no new file
    // (requireRoomIn).
    void checkPlace() const override;

private:
    void writeData(const std::string& bytes);
    void writeTokens(const activitylog::TokenList& tokens);
    void publish(NewFile& file) const;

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

// The refusal of a report at path, for the reason (a sentence): "Can't write
// the report to <path>. <reason>"
activitylog::BrennickError reportRefused(const std::string& path, const std::string& reason);

// The refusal of a report whose path is taken: "Can't write the report to
// <path>. A file already exists."
activitylog::BrennickError reportPathTaken(const std::string& path);

// Refuses a report at path unless a new file (or folder) can be made in
// folder, where its writing makes the first one: "Can't write the report to
// <path>. A file (folder) can't be created in <folder>: <the system's
// reason, such as permission denied or read-only file system>."
void requireRoomIn(const std::string& path, const std::string& folder, NewEntry entry);

struct ReporterOutputFactory {
    // Standard output when path is absent or empty, else a file at path.
    static std::unique_ptr<ReporterOutput> makeReporterOutput(const std::optional<std::string>& path);
};

}  // namespace lorvane::buildsteps
