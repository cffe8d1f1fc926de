#pragma once

#include "platform/Regex.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane::activitylog {

// Rewrites the user's home folder in the strings of one log.
class LogRedactor {
public:
    virtual ~LogRedactor() = default;
    // The user-folder text found so far.
    virtual const std::optional<std::string>& userDirToRedact() const = 0;
    virtual void setUserDirToRedact(std::optional<std::string> userDir) = 0;
    // The text with the user folder replaced by "/Users/<redacted>/".
    virtual std::string redactUserDir(std::string_view text) = 0;
};

// Remembers the first user folder ("/Users/" and a name, with the slash after
// it when there is one) met in the log and replaces that text, and only that
// one, in every later value.
class LexRedactor : public LogRedactor {
public:
    LexRedactor() = default;

    // "/Users/([^/]+)/?", made on first use; absent for good when it cannot be made.
    virtual const std::optional<Regex>& userDirRegex();

    const std::optional<std::string>& userDirToRedact() const override { return m_userDirToRedact; }
    void setUserDirToRedact(std::optional<std::string> userDir) override { m_userDirToRedact = std::move(userDir); }
    std::string redactUserDir(std::string_view text) override;

private:
    std::optional<Regex> m_userDirRegex;
    bool m_userDirRegexMade = false;
    std::optional<std::string> m_userDirToRedact;
};

// Removes what differs from build to build in one value: the hash suffix of a
// derived-data folder name ("/DerivedData/App-<hash>/Build/") and hexadecimal
// numbers ("0x..." becomes "<hexadecimal_number>").
std::string removeBuildSpecificInformation(std::string_view value);

}  // namespace lorvane::activitylog
