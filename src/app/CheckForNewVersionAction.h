#pragma once

#include "app/VersionDefinition.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QObject;

namespace lorvane {

class Logger;

// Asks the update server whether a newer release exists: a GET of
// "<base>/file/orrelin-data/lorvane/versions.yaml?cachebust=<ms>", whose body
// is decoded as a manifest, newest release first. Only the first release is
// looked at. Shows nothing itself. Main thread only.
class CheckForNewVersionAction {
public:
    using VersionDefinition = lorvane::VersionDefinition;

    // Why a check failed: the transfer's or the decoder's reason.
    struct Error {
        std::string description;
    };
    using Outcome = std::variant<std::vector<VersionDefinition>, Error>;

    using OnNewVersion = std::function<void(const VersionDefinition&)>;
    using OnNoNewVersion = std::function<void()>;
    using OnError = std::function<void(const Error&)>;
    // Decodes a manifest body, as decodeVersionDefinitions does; runs on a
    // worker thread.
    using Decoder = std::function<std::optional<std::vector<VersionDefinition>>(std::string_view body,
                                                                                std::string* error)>;

    // A check without progress for this long fails.
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{60000};
    // A manifest larger than this fails.
    static constexpr std::int64_t kMaximumManifestSize = 1024 * 1024;
    static constexpr const char* kSkippedVersionKey = "NewVersionAvailableLatestSkipped";

    // baseUrl: the update server, "https://host" (tests: a loopback
    // "http://127.0.0.1:<port>"). currentVersion: the running version.
    // decoder: decodeVersionDefinitions unless a test replaces it.
    explicit CheckForNewVersionAction(QString baseUrl,
                                      std::chrono::milliseconds transferTimeout = kDefaultTransferTimeout,
                                      std::string currentVersion = std::string(),
                                      Decoder decoder = decodeVersionDefinitions);

    // Starts one check and returns at once. The body is decoded on a worker
    // thread. Exactly one outcome is reported,
    // once, on the main thread, through its callback (an absent callback is
    // not called); given a context, only while it lives: a check whose
    // context is gone ends without a word. userInitiated leaves out the
    // skipped-release rule.
    void operator()(QObject* context, bool userInitiated, OnNewVersion onNewVersion,
                    OnNoNewVersion onNoNewVersion = {}, OnError onError = {}) const;

    // The manifest's address for a time in milliseconds since 1970.
    static QUrl manifestUrl(const QString& baseUrl, double millisecondsSince1970);

    // The result handler: logs, applies the ordering and the skipped-release
    // rule (the skipped text read from the user settings), and calls one
    // callback.
    static void handleVersionDefinitions(const Outcome& outcome, bool userInitiated, const std::string& currentVersion,
                                         const OnNewVersion& onNewVersion, const OnNoNewVersion& onNoNewVersion,
                                         const OnError& onError);

    static const Logger& logger();

private:
    QString m_baseUrl;
    std::chrono::milliseconds m_transferTimeout;
    std::string m_currentVersion;
    Decoder m_decoder;
};

// The skipped release's identifier from the user settings; none when the
// key is absent or does not hold text.
std::optional<std::string> skippedVersionIdentifier();

}  // namespace lorvane
