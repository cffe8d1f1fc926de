#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace lorvane::activitylog {

// Failures of the SLF text itself (header, lines, parsing) and of reports.
class BrennickError : public std::exception {
public:
    enum class Case { invalidLogHeader, invalidLine, errorCreatingReport, wrongLogManifestFile, parseError };

    static BrennickError invalidLogHeader(std::string path) { return {Case::invalidLogHeader, std::move(path)}; }
    static BrennickError invalidLine(std::string sample) { return {Case::invalidLine, std::move(sample)}; }
    static BrennickError errorCreatingReport(std::string what) { return {Case::errorCreatingReport, std::move(what)}; }
    static BrennickError wrongLogManifestFile(std::string fileName, std::string error) {
        return {Case::wrongLogManifestFile, std::move(fileName), std::move(error)};
    }
    static BrennickError parseError(std::string message) { return {Case::parseError, std::move(message)}; }

    Case kind() const { return m_case; }
    const std::string& payload() const { return m_payload; }
    const std::string& secondPayload() const { return m_second; }

    // The fixed English sentence of the case; also the localized description.
    std::string description() const;
    std::string errorDescription() const { return description(); }
    const char* what() const noexcept override { return m_text.c_str(); }

    bool operator==(const BrennickError& other) const {
        return m_case == other.m_case && m_payload == other.m_payload && m_second == other.m_second;
    }

private:
    BrennickError(Case c, std::string payload, std::string second = {});
    Case m_case;
    std::string m_payload;
    std::string m_second;
    std::string m_text;
};

// Failures of finding and loading logs and the log manifest.
class LogError : public std::exception {
public:
    enum class Case {
        noLogFound, xcodeBuildError, readingFile, invalidFile, noLogManifestFound, invalidLogManifest,
        noDerivedDataFound
    };

    static LogError noLogFound(std::string dir) { return {Case::noLogFound, std::move(dir)}; }
    static LogError xcodeBuildError(std::string message) { return {Case::xcodeBuildError, std::move(message)}; }
    static LogError readingFile(std::string path) { return {Case::readingFile, std::move(path)}; }
    static LogError invalidFile(std::string path) { return {Case::invalidFile, std::move(path)}; }
    static LogError noLogManifestFound(std::string dir) { return {Case::noLogManifestFound, std::move(dir)}; }
    static LogError invalidLogManifest(std::string path) { return {Case::invalidLogManifest, std::move(path)}; }
    static LogError noDerivedDataFound() { return {Case::noDerivedDataFound, {}}; }

    Case kind() const { return m_case; }
    const std::string& payload() const { return m_payload; }

    std::string description() const;
    std::string errorDescription() const { return description(); }
    const char* what() const noexcept override { return m_text.c_str(); }

    bool operator==(const LogError& other) const { return m_case == other.m_case && m_payload == other.m_payload; }

private:
    LogError(Case c, std::string payload);
    Case m_case;
    std::string m_payload;
    std::string m_text;
};

// A log or log manifest that is valid but larger than a fixed bound of its
// reader, which holds where no memory limit does (in the application): "<path>
// is too large: it inflates to more than 4 GiB". Under a memory limit, the
// limit bounds what reading takes instead.
class TooLargeToRead : public std::runtime_error {
public:
    TooLargeToRead(const std::string& path, const std::string& passed)
        : std::runtime_error(path + " is too large: " + passed) {}
};

}  // namespace lorvane::activitylog
