/*
 * Implements the report-test helpers: checking that one write of bytes was recorded, catching a
 * report error, and listing JSON keys and folder entries.
 */
#include "ReportTesting.h"

#include <gtest/gtest.h>

namespace lorvane::buildsteps::test {

std::string RecordingOutput::onlyBytes() const {
    EXPECT_EQ(values.size(), 1u);
    // Returns an empty string after failing, so the caller's own checks still run.
    if (values.size() != 1 || !std::holds_alternative<std::string>(values.front())) {
        ADD_FAILURE() << "expected one write of bytes";
        return {};
    }
    return std::get<std::string>(values.front());
}

std::optional<std::string> reportError(const std::function<void()>& call) {
    try {
        call();
    } catch (const activitylog::BrennickError& error) {
        EXPECT_EQ(error.kind(), activitylog::BrennickError::Case::errorCreatingReport);
        return error.payload();
    }
    return std::nullopt;
}

std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Lists direct entries only, without descending, and the set keeps names sorted.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace lorvane::buildsteps::test
