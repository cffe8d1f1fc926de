/*
 * Sends a finished report either to standard output or to a new file, and turns every way a file's
 * place can be refused into one sentence of an errorCreatingReport error. FileOutput::checkPlace
 * refuses a bad place before any work. FileOutput::write picks a path by the value's kind, and
 * writeFile checks the path again. It then builds the file inside a staging folder through
 * StagedFiles and publishes it, discarding the staging files on any failure.
 * sayingPlacementRefusals maps each PlacementRefused reason to its text, and reportPathTaken,
 * roomRefused and reportRefused build the shared sentences. Large byte reports are appended in
 * mebibyte pieces, with the heap checked between them.
 */
#include "buildsteps/ReporterOutput.h"

#include "activitylog/LogErrors.h"
#include "platform/MemoryLimit.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/RemovedOnInterrupt.h"
#include "platform/StagedFiles.h"
#include "platform/StandardOutput.h"
#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

namespace lorvane::buildsteps {

using activitylog::BrennickError;

namespace {

// Token lines are gathered into a buffer and appended once it holds 65,536 bytes or more, so a
// long token list needs few appends.
constexpr std::size_t kTokenBufferBytes = 1 << 16;
// One mebibyte, 1,048,576 bytes. A 2.5 MiB report goes out as appends of 1 MiB, 1 MiB and 0.5 MiB.
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

// The system's reason for an error code, as the middle of a sentence.
std::string reasonOf(int code) {
    // For example, "Permission denied" becomes "permission denied". An empty message is returned
    // as it is.
    std::string reason = std::generic_category().message(code);
    if (!reason.empty())
        reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

// Each token becomes one line, its debugDescription. A line that is not UTF-8 stops the whole
// write before it is buffered. Lines appended before it are thrown away, because writeFile
// discards the staging files on any exception.
void writeTokens(NewFile& file, const activitylog::TokenList& tokens) {
    std::string buffer;
    for (const activitylog::Token& token : tokens) {
        const std::string line = token.debugDescription();
        if (!text::isValidUtf8(line))
            throw BrennickError::errorCreatingReport("Can't write the report to " + file.path() + "." +
                                                     "Token can't be serialized " + line + ".");
        buffer += line;
        buffer += '\n';
        // The check comes after a line is added, so one append can exceed 64 KiB by up to one
        // line.
        if (buffer.size() >= kTokenBufferBytes) {
            file.append(buffer);
            buffer.clear();
        }
    }
    // The remainder is appended even when it is empty, for example after an exact flush or for an
    // empty token list.
    file.append(buffer);
}

}  // namespace

FileOutput::FileOutput(const std::string& path) : m_path(paths::absolutePath(path)) {}

void FileOutput::write(const ReportValue& value) {
    if (const auto* bytes = std::get_if<std::string>(&value)) {
        writeFile([&](NewFile& file) {
            // The file is asked for the full size before any piece is written.
            file.reserve(bytes->size());
            appendInPieces(file, *bytes);
        });
    } else if (const auto* tokens = std::get_if<activitylog::TokenList>(&value)) {
        // Token lists pass creationRefused, so a file that can't be made gives a "can't be
        // created" sentence rather than the system's error.
        writeFile([&](NewFile& file) { writeTokens(file, *tokens); }, true);
    } else
        throw BrennickError::errorCreatingReport("Can't write the report. Type not supported: " +
                                                 std::get<OtherValue>(value).typeName + ".");
}

BrennickError reportRefused(const std::string& path, const std::string& reason) {
    return BrennickError::errorCreatingReport(path + " can't be created: " + reason + ".");
}

BrennickError anotherRunWriting(const std::string& folder, const std::string& holder) {
    // A non-empty holder means a named program holds the lock, and that sentence is used instead
    // of the generic one.
    if (!holder.empty())
        return BrennickError::errorCreatingReport(folder + " is locked by " + holder + ".");
    return BrennickError::errorCreatingReport("another run is writing a report into " + folder + ".");
}

namespace {

// What a failure says, in the report's sentences.
std::string failureText(const std::exception_ptr& failure,
                        const std::function<BrennickError(const std::string& path)>& linkAt) {
    // The stored failure is rethrown through sayingPlacementRefusals, so a placement refusal gets
    // the same sentence here as when it is thrown alone. A BrennickError gives its payload, and a
    // std::exception gives its what() text with a full stop. Other kinds of exception are not
    // caught here.
    try {
        sayingPlacementRefusals([&] { std::rethrow_exception(failure); }, linkAt);
    } catch (const BrennickError& error) {
        return error.payload();
    } catch (const std::exception& error) {
        return std::string(error.what()) + ".";
    }
    return {};
}

}  // namespace

void sayingPlacementRefusals(const std::function<void()>& place,
                             const std::function<BrennickError(const std::string& path)>& linkAt) {
    try {
        place();
    } catch (const PlacementRefused& refused) {
        // Each reason becomes one report sentence, thrown in place of the PlacementRefused.
        switch (refused.reason()) {
        case PlacementRefused::Reason::taken: throw reportPathTaken(refused.path());
        case PlacementRefused::Reason::writing: throw anotherRunWriting(refused.path(), refused.detail());
        case PlacementRefused::Reason::kept:
            throw BrennickError::errorCreatingReport(refused.path() + " of the earlier report can't be replaced: " +
                                                     reasonOf(refused.code()) + ".");
        case PlacementRefused::Reason::otherFileSystem:
            throw BrennickError::errorCreatingReport("the report's folder holds another file system at " +
                                                     refused.path() + ", where its files can't be moved.");
        case PlacementRefused::Reason::unfinished:
            throw BrennickError::errorCreatingReport(refused.path() +
                                                     " holds a report that a stopped run was moving into place, "
                                                     "and its moves can't be settled: " +
                                                     refused.detail() + ".");
        case PlacementRefused::Reason::unsynced:
            throw reportRefused(refused.path(),
                                "what was written can't be synced to disk (" + reasonOf(refused.code()) + ")");
        case PlacementRefused::Reason::elsewhere:
            throw BrennickError::errorCreatingReport(
                "another run may be writing a report into " + refused.path() + ": " + refused.detail() +
                " is the hidden folder of a run on another machine (or in another PID namespace), and on a file "
                "system without locks this one can't tell whether that run has ended; the next run there settles "
                "it.");
        // A symbolic link reads as the caller's own sentence when linkAt is given, and otherwise
        // as "a symbolic link already exists at <path>."
        case PlacementRefused::Reason::link:
            if (linkAt)
                throw linkAt(refused.path());
            throw reportPathTaken(refused.path());
        }
        // Rethrows the refusal unchanged for a reason value outside the cases above.
        throw;
    } catch (const EarlierFilesNotPutBack& failure) {
        throw BrennickError::errorCreatingReport(failureText(failure.failure(), linkAt) + " " + failure.what());
    }
}

BrennickError reportPathTaken(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a link to a folder is named as a symbolic link. If lstat
    // fails, for example because the entry has vanished since, the text says "a file".
    const bool found = ::lstat(path.c_str(), &info) == 0;
    const char* what = "a file";
    if (found && S_ISDIR(info.st_mode))
        what = "a folder";
    else if (found && S_ISLNK(info.st_mode))
        what = "a symbolic link";
    return BrennickError::errorCreatingReport(std::string(what) + " already exists at " + path + ".");
}

BrennickError roomRefused(const std::string& path, const std::string& folder, int code) {
    // For example, path "/r/out" with folder "/r/out" gives "the report's folder can't be created
    // in /r/out: …". A folder of "." reads as "the current folder".
    const std::string made = path == folder ? "the report's folder" : path;
    const std::string place = folder == "." ? "the current folder" : folder;
    return BrennickError::errorCreatingReport(made + " can't be created in " + place + ": " + reasonOf(code) + ".");
}

void requireRoomIn(const std::string& path, const std::string& folder, NewEntry entry) {
    // creationErrorIn gives 0 when such an entry can be made there, and otherwise the system's
    // error code.
    if (const int code = creationErrorIn(folder, entry); code != 0)
        throw roomRefused(path, folder, code);
}

void requireFittingPath(const std::string& path, std::size_t longest) {
    // PATH_MAX counts the terminating byte, so the longest path allowed is PATH_MAX - 1. With a
    // PATH_MAX of 4096, a longest path of 4096 is refused and 4095 passes.
    if (longest >= PATH_MAX)
        throw reportRefused(path, "the report needs a path of " + std::to_string(longest) +
                                      " bytes, and the system takes at most " + std::to_string(PATH_MAX - 1));
    // The parts still to be made, up to the nearest folder that exists (a
    // name too long for its file system is not found there either).
    std::vector<std::string> missing;
    std::filesystem::path at = path;
    // The walk ends at an existing folder, at an empty path when a relative path runs out, or at
    // the root, whose parent is itself. For "/a/b/c.json" where only /a exists, missing is
    // ["c.json", "b"] and at is "/a".
    for (; !at.empty() && !somethingAt(at.string()) && at != at.parent_path(); at = at.parent_path())
        missing.push_back(at.filename().string());
    // The limit comes from the nearest existing folder, or "." when the walk ran out. NAME_MAX is
    // used when pathconf gives no positive value.
    const long allowed = ::pathconf(at.empty() ? "." : at.c_str(), _PC_NAME_MAX);
    const std::size_t most = allowed > 0 ? std::size_t(allowed) : std::size_t(NAME_MAX);
    for (const std::string& name : missing)
        if (name.size() > most)
            throw reportRefused(path, "a name in it is " + std::to_string(name.size()) +
                                          " bytes long, and the file system takes at most " + std::to_string(most));
}

void appendInPieces(NewFile& file, std::string_view bytes) {
    // The test is strictly greater, so a tail of exactly one piece is written by the final append
    // below.
    while (bytes.size() > kPieceBytes) {
        memory::checkHeap();
        file.append(bytes.substr(0, kPieceBytes));
        bytes.remove_prefix(kPieceBytes);
        // A test hook between pieces: it lets an interrupt be delivered at a known point of a
        // partly written file.
        interruptTesting::holdAt("piece");
    }
    file.append(bytes);
    // A report that a refused allocation may have spoiled is not let go.
    memory::checkHeap();
}

namespace {

// The report file's path, taken: refused, once what runs that are gone left
// beside it (one killed as it moved a file there, say) is removed, as a run
// that writes into the folder removes it.
BrennickError reportFileTaken(const std::string& path) {
    // The leftovers are cleaned before the refusal, so they are not left behind even though this
    // run writes nothing.
    try {
        removeGoneRunsIn(OpenFolder(std::filesystem::path(path).parent_path().string()));
    } catch (const std::system_error&) {
        // (A folder that can't be looked at keeps them.)
    }
    return reportPathTaken(path);
}

}  // namespace

void FileOutput::checkPlace() const {
    const std::string folder = std::filesystem::path(m_path).parent_path().string();
    // The check uses the longer of the report path and its staging path, since both must fit.
    requireFittingPath(m_path, std::max(m_path.size(), temporaryPathIn(folder).size()));
    // "Already exists" is checked before the folder checks, so it is the sentence given when both
    // apply.
    if (somethingAt(m_path))
        throw reportFileTaken(m_path);
    if (!somethingAt(folder))
        throw reportRefused(m_path, "the folder " + folder + " doesn't exist");
    std::error_code error;
    // The error_code overload returns false instead of throwing. A folder whose type can't be read
    // is therefore reported as "not a folder".
    if (!std::filesystem::is_directory(folder, error))
        throw reportRefused(m_path, folder + " is not a folder");
    requireRoomIn(m_path, folder, NewEntry::folder);  // the staging folder, made first
}

void FileOutput::writeFile(const std::function<void(NewFile& file)>& write, bool creationRefused) {
    // Checked again because checkPlace may have run long before, and the path may have been taken
    // since.
    if (somethingAt(m_path))
        throw reportFileTaken(m_path);
    const std::filesystem::path path(m_path);
    Guards made;  // (none: the file goes into a folder that is there)
    // These are optionals so that each is built inside the try block, and the catch can tell which
    // of them exist.
    std::optional<OpenFolder> folder;
    std::optional<StagedFiles> files;
    std::optional<NewFile> file;
    sayingPlacementRefusals([&] {
        try {
            folder.emplace(path.parent_path().string());
            files.emplace(*folder, StagedFiles::Place::newIn, folder->path());
            file.emplace(files->folder(""), path.filename().string());
        } catch (const std::system_error& error) {
            // Only a staging area that was actually made is discarded. If the folder itself failed
            // to open, there is nothing to discard.
            if (files)
                files->discard();
            if (creationRefused)
                throw reportRefused(m_path, reasonOf(error.code().value()));
            // Without creationRefused, the system's own error is rethrown with the report path as
            // its text.
            throw std::system_error(error.code(), m_path);
        }
        try {
            // The order is fixed: write the bytes, finish the file, register its name with the
            // staging files, and only then publish. A failure at any of these steps leaves nothing
            // at the path.
            write(*file);
            file->replace();
            files->add(path.filename().string());
            files->publishAsTheEnd(made);
        } catch (...) {
            // The file is released before its staging folder is discarded.
            file.reset();
            files->discard();
            throw;
        }
    });
    // Printed only after placement returned without throwing.
    standardOutput() << "File written to " << m_path << '\n' << std::flush;
}

void StandardOutput::write(const ReportValue& value) {
    memory::checkHeap();
    std::ostream& out = standardOutput();
    if (const auto* bytes = std::get_if<std::string>(&value)) {
        // Refused rather than dropped: printing nothing would look like success.
        if (!text::isValidUtf8(*bytes))
            throw BrennickError::errorCreatingReport("Can't write the report. It is not UTF-8 text.");
        // The write is given an explicit size, so bytes after any NUL are printed too.
        out.write(bytes->data(), std::streamsize(bytes->size()));
        out << '\n';
    } else if (const auto* tokens = std::get_if<activitylog::TokenList>(&value)) {
        // Token lines are printed without the UTF-8 check that the file output applies.
        for (const activitylog::Token& token : *tokens)
            out << token.debugDescription() << '\n';
    } else {
        out << "Type not supported " << std::get<OtherValue>(value).typeName << '\n';
    }
    // Flushed so the report is out before write returns.
    out.flush();
}

std::unique_ptr<ReporterOutput> ReporterOutputFactory::makeReporterOutput(const std::optional<std::string>& path) {
    // An empty path is treated like no path, so the report goes to standard output.
    if (!path || path->empty())
        return std::make_unique<StandardOutput>();
    return std::make_unique<FileOutput>(*path);
}

}  // namespace lorvane::buildsteps
