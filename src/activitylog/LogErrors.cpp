/*
 * Turns an error's case and payloads into the English message for the two log error types. Each
 * constructor renders description() once into m_text, so what() can return a pointer that stays
 * valid for as long as the error object lives.
 */
#include "activitylog/LogErrors.h"

namespace lorvane::activitylog {

BrennickError::BrennickError(Case c, std::string payload, std::string second)
    : m_case(c), m_payload(std::move(payload)), m_second(std::move(second)), m_text(description()) {}

std::string BrennickError::description() const {
    switch (m_case) {
    case Case::invalidLogHeader:
        return "The file in " + m_payload + " is not a valid SLF log";
    case Case::invalidLine:
        return "The line " + m_payload + " doesn't seem like a valid SLF line";
    case Case::errorCreatingReport:
        return "Can't create the report: " + m_payload;
    case Case::wrongLogManifestFile:
        // Only this case uses the second payload: the file name goes in the first, the reading
        // error in the second.
        return "There was an error reading the latest build time " + std::string(" from the file ") + m_payload +
               ". Error: " + m_second;
    case Case::parseError:
        return "Error parsing the log: " + m_payload;
    }
    // Reached only for a value outside the listed cases, which then gives an empty message.
    return {};
}

LogError::LogError(Case c, std::string payload)
    : m_case(c), m_payload(std::move(payload)), m_text(description()) {}

std::string LogError::description() const {
    switch (m_case) {
    case Case::noLogFound:
        return "We couldn't find a log in the directory " + m_payload + ". " +
               "If the log is in a custom derivedData dir, use the --derivedData option. " +
               "You can also pass the full path to the xcactivity log with the --file option";
    case Case::xcodeBuildError:
        // The payload is shown as it stands, since callers pass a complete message.
        return m_payload;
    case Case::readingFile:
        return "Can't read file " + m_payload;
    case Case::invalidFile:
        return m_payload + " is not a valid xcactivitylog file";
    case Case::noLogManifestFound:
        return "We couldn't find a logManifest in the path " + m_payload + ". " +
               "If the LogManifest is in a custom derivedData directory, use the --derivedData option.";
    case Case::invalidLogManifest:
        return m_payload + " is not a valid LogManifest file";
    case Case::noDerivedDataFound:
        // This case has no payload; its factory passes an empty one.
        return "We couldn't find the derivedData directory. If you use a custom derivedData directory, "
               "use the --derivedData option to pass it. ";
    }
    return {};
}

}  // namespace lorvane::activitylog
