#include "buildsteps/ReporterOutput.h"

#include "activitylog/LogErrors.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/StandardOutput.h"
#include "platform/Text.h"

#include <cctype>
#include <filesystem>
#include <ostream>

namespace lorvane::buildsteps {

using activitylog::BrennickError;

namespace {

constexpr std::size_t kTokenBufferBytes = 1 << 16;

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
    return BrennickError::errorCreatingReport("Can't write the report to " + path + ". " + reason);
}

BrennickError reportPathTaken(const std::string& path) {
    return reportRefused(path, "A file already exists.");
}

void requireRoomIn(const std::string& path, const std::string& folder, NewEntry entry) {
    const int code = creationErrorIn(folder, entry);
    if (code == 0)
        return;
    std::string reason = std::generic_category().message(code);
    if (!reason.empty())
        reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
    throw reportRefused(path, std::string(entry == NewEntry::folder ? "A folder" : "A file") + " can't be created in " +
                                  folder + ": " + reason + ".");
}

void FileOutput::checkPlace() const {
    if (somethingAt(m_path))
        throw reportPathTaken(m_path);
    const std::string folder = std::filesystem::path(m_path).parent_path().string();
    if (!somethingAt(folder))
        throw reportRefused(m_path, "The folder " + folder + " doesn't exist.");
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw reportRefused(m_path, folder + " is not a folder.");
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
    file.append(bytes);
    publish(file);
}

void FileOutput::writeTokens(const activitylog::TokenList& tokens) {
    if (somethingAt(m_path))
        throw reportPathTaken(m_path);
    std::optional<NewFile> file;
    try {
        file.emplace(m_path);
    } catch (const std::system_error&) {
        throw BrennickError::errorCreatingReport("Can't write the report to " + m_path + ". File can't be created.");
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
