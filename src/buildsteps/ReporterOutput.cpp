#include "buildsteps/ReporterOutput.h"

#include "activitylog/LogErrors.h"
#include "platform/MemoryLimit.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/RemovedOnInterrupt.h"
#include "platform/StandardOutput.h"
#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <ostream>
#include <vector>

namespace lorvane::buildsteps {

using activitylog::BrennickError;

namespace {

constexpr std::size_t kTokenBufferBytes = 1 << 16;
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

// The system's reason for an error code, as the middle of a sentence.
std::string reasonOf(int code) {
    std::string reason = std::generic_category().message(code);
    if (!reason.empty())
        reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

}  // namespace

FileOutput::FileOutput(const std::string& path) : m_path(paths::absolutePath(path)) {}

void FileOutput::write(const ReportValue& value) {
    if (const auto* bytes = std::get_if<std::string>(&value))
        writeData(*bytes);
    else if (const auto* tokens = std::get_if<activitylog::TokenList>(&value))
        writeTokens(*tokens);
    else
        throw BrennickError::errorCreatingReport("Can't write the report. Type not supported: " +
                                                 std::get<OtherValue>(value).typeName + ".");
}

BrennickError reportRefused(const std::string& path, const std::string& reason) {
    return BrennickError::errorCreatingReport(path + " can't be created: " + reason + ".");
}

BrennickError reportPathTaken(const std::string& path) {
    struct stat info {};
    const bool found = ::lstat(path.c_str(), &info) == 0;
    const char* what = "a file";
    if (found && S_ISDIR(info.st_mode))
        what = "a folder";
    else if (found && S_ISLNK(info.st_mode))
        what = "a symbolic link";
    return BrennickError::errorCreatingReport(std::string(what) + " already exists at " + path + ".");
}

void requireRoomIn(const std::string& path, const std::string& folder, NewEntry entry) {
    const int code = creationErrorIn(folder, entry);
    if (code == 0)
        return;
    const std::string made = path == folder ? "the report's folder" : path;
    const std::string place = folder == "." ? "the current folder" : folder;
    throw BrennickError::errorCreatingReport(made + " can't be created in " + place + ": " + reasonOf(code) + ".");
}

void requireFittingPath(const std::string& path, std::size_t longest) {
    if (longest >= PATH_MAX)
        throw reportRefused(path, "the report needs a path of " + std::to_string(longest) +
                                      " bytes, and the system takes at most " + std::to_string(PATH_MAX - 1));
    // The parts still to be made, up to the nearest folder that exists (a
    // name too long for its file system is not found there either).
    std::vector<std::string> missing;
    std::filesystem::path at = path;
    for (; !at.empty() && !somethingAt(at.string()) && at != at.parent_path(); at = at.parent_path())
        missing.push_back(at.filename().string());
    const long allowed = ::pathconf(at.empty() ? "." : at.c_str(), _PC_NAME_MAX);
    const std::size_t most = allowed > 0 ? std::size_t(allowed) : std::size_t(NAME_MAX);
    for (const std::string& name : missing)
        if (name.size() > most)
            throw reportRefused(path, "a name in it is " + std::to_string(name.size()) +
                                          " bytes long, and the file system takes at most " + std::to_string(most));
}

void appendInPieces(NewFile& file, std::string_view bytes) {
    while (bytes.size() > kPieceBytes) {
        memory::checkHeap();
        file.append(bytes.substr(0, kPieceBytes));
        bytes.remove_prefix(kPieceBytes);
        interruptTesting::holdAt("piece");
    }
    file.append(bytes);
    // A report that a refused allocation may have spoiled is not let go.
    memory::checkHeap();
}

void FileOutput::checkPlace() const {
    const std::string folder = std::filesystem::path(m_path).parent_path().string();
    requireFittingPath(m_path, std::max(m_path.size(), temporaryPathIn(folder).size()));
    if (somethingAt(m_path))
        throw reportPathTaken(m_path);
    if (!somethingAt(folder))
        throw reportRefused(m_path, "the folder " + folder + " doesn't exist");
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw reportRefused(m_path, folder + " is not a folder");
    requireRoomIn(m_path, folder, NewEntry::file);
}

void FileOutput::publish(NewFile& file) const {
    // false when something took the path while the report was being written
    if (!file.publishAsTheEnd())
        throw reportPathTaken(m_path);
    standardOutput() << "File written to " << m_path << '\n' << std::flush;
}

void FileOutput::writeData(const std::string& bytes) {
    if (somethingAt(m_path))
        throw reportPathTaken(m_path);
    NewFile file(m_path);
    file.reserve(bytes.size());
    appendInPieces(file, bytes);
    publish(file);
}

void FileOutput::writeTokens(const activitylog::TokenList& tokens) {
    if (somethingAt(m_path))
        throw reportPathTaken(m_path);
    std::optional<NewFile> file;
    try {
        file.emplace(m_path);
    } catch (const std::system_error& error) {
        throw reportRefused(m_path, reasonOf(error.code().value()));
    }
    std::string buffer;
    for (const activitylog::Token& token : tokens) {
        const std::string line = token.debugDescription();
        if (!text::isValidUtf8(line))
            throw BrennickError::errorCreatingReport("Can't write the report to " + m_path + "." +
                                                     "Token can't be serialized " + line + ".");
        buffer += line;
        buffer += '\n';
        if (buffer.size() >= kTokenBufferBytes) {
            file->append(buffer);
            buffer.clear();
        }
    }
    file->append(buffer);
    publish(*file);
}

void StandardOutput::write(const ReportValue& value) {
    memory::checkHeap();
    std::ostream& out = standardOutput();
    if (const auto* bytes = std::get_if<std::string>(&value)) {
        // Refused rather than dropped: printing nothing would look like success.
        if (!text::isValidUtf8(*bytes))
            throw BrennickError::errorCreatingReport("Can't write the report. It is not UTF-8 text.");
        out.write(bytes->data(), std::streamsize(bytes->size()));
        out << '\n';
    } else if (const auto* tokens = std::get_if<activitylog::TokenList>(&value)) {
        for (const activitylog::Token& token : *tokens)
            out << token.debugDescription() << '\n';
    } else {
        out << "Type not supported " << std::get<OtherValue>(value).typeName << '\n';
    }
    out.flush();
}

std::unique_ptr<ReporterOutput> ReporterOutputFactory::makeReporterOutput(const std::optional<std::string>& path) {
    if (!path || path->empty())
        return std::make_unique<StandardOutput>();
    return std::make_unique<FileOutput>(*path);
}

}  // namespace lorvane::buildsteps
