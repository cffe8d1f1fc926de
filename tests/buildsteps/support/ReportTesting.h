#pragma once

#include "activitylog/LogErrors.h"
#include "buildsteps/ReporterOutput.h"
#include "platform/StandardOutput.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lorvane::buildsteps::test {

// Everything printed on standard output while it lives.
class CapturedStandardOutput {
public:
    CapturedStandardOutput() : m_redirect(m_text) {}
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    ScopedStandardOutput m_redirect;
};

// An output that keeps what it is given.
class RecordingOutput : public ReporterOutput {
public:
    void write(const ReportValue& value) override { values.push_back(value); }
    // The bytes of the one write; fails the test unless there was exactly one.
    std::string onlyBytes() const;

    std::vector<ReportValue> values;
};

// The payload of the errorCreatingReport that call throws, or none when it
// throws nothing (another error fails the test).
std::optional<std::string> reportError(const std::function<void()>& call);

// The member names of a JSON object, in their order.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object);

// The names in a folder.
std::set<std::string> namesIn(const std::filesystem::path& folder);

}  // namespace lorvane::buildsteps::test
