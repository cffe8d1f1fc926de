#pragma once

#include <string>

namespace lorvane::activitylog {

// What the log finder and the log manifest look for. An empty text means the
// option is not given.
class LogOptions {
public:
    struct ActivityLog { std::string path; };
    struct Manifest { std::string path; };

    // The wizard's form: one log file instead of the newest; no manifest path.
    LogOptions(std::string projectName, std::string xcworkspacePath, std::string xcodeprojPath,
               std::string derivedDataPath, ActivityLog xcactivitylog, bool strictProjectName)
        : m_projectName(std::move(projectName)), m_xcworkspacePath(std::move(xcworkspacePath)),
          m_xcodeprojPath(std::move(xcodeprojPath)), m_derivedDataPath(std::move(derivedDataPath)),
          m_xcactivitylogPath(std::move(xcactivitylog.path)), m_strictProjectName(strictProjectName) {}

    // One manifest file instead of the logs folder's; no log path.
    LogOptions(std::string projectName, std::string xcworkspacePath, std::string xcodeprojPath,
               std::string derivedDataPath, Manifest logManifest, bool strictProjectName)
        : m_projectName(std::move(projectName)), m_xcworkspacePath(std::move(xcworkspacePath)),
          m_xcodeprojPath(std::move(xcodeprojPath)), m_derivedDataPath(std::move(derivedDataPath)),
          m_logManifestPath(std::move(logManifest.path)), m_strictProjectName(strictProjectName) {}

    const std::string& projectName() const { return m_projectName; }
    const std::string& xcworkspacePath() const { return m_xcworkspacePath; }
    const std::string& xcodeprojPath() const { return m_xcodeprojPath; }
    const std::string& derivedDataPath() const { return m_derivedDataPath; }
    const std::string& xcactivitylogPath() const { return m_xcactivitylogPath; }
    const std::string& logManifestPath() const { return m_logManifestPath; }
    bool strictProjectName() const { return m_strictProjectName; }

private:
    std::string m_projectName;
    std::string m_xcworkspacePath;
    std::string m_xcodeprojPath;
    std::string m_derivedDataPath;
    std::string m_xcactivitylogPath;
    std::string m_logManifestPath;
    bool m_strictProjectName = false;
};

}  // namespace lorvane::activitylog
