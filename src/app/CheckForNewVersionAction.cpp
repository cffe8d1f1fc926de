/*
 * Checks for a newer release. Each call of operator() builds a cache-busting manifest URL, creates
 * a PendingCheck that deletes itself, and starts a GET on a shared network manager. The check
 * gathers the body, fails when the declared or received size passes the cap, turns cancellation
 * and timeouts into errors, and hands the body to a worker thread for decoding. The outcome is
 * posted back to the main thread and passed through handleVersionDefinitions, which picks one
 * callback. The m_done flag lets only the first delivery count, and end() detaches and aborts the
 * reply and then deletes the check.
 */
#include "app/CheckForNewVersionAction.h"

#include "lsp/SystemInfo.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>

#include <cstdio>

namespace lorvane {

namespace {

// The client's one instance; it goes with the application object.
QNetworkAccessManager& networkManager() {
    // The QPointer goes null if the application deletes the manager, so the next call makes a new
    // one.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// Errors that only restate the response's status code: the code is not
// looked at, so the body is decoded as with any other code.
bool isStatusError(QNetworkReply::NetworkError error) {
    // The enum values are compared by range, so a 404 (ContentNotFoundError) or a 500
    // (InternalServerError) still has its body decoded.
    const int code = static_cast<int>(error);
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
           (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

// One pending check: reads the body (up to the cap), then hands the outcome
// to the handler, once, and goes.
class PendingCheck : public QObject {
public:
    // m_hasContext records whether a context was given at all. This lets deliver tell "no context"
    // apart from "context destroyed" once the QPointer has gone null.
    PendingCheck(QObject* context, bool userInitiated, std::string currentVersion,
                 CheckForNewVersionAction::Decoder decoder, CheckForNewVersionAction::OnNewVersion onNewVersion,
                 CheckForNewVersionAction::OnNoNewVersion onNoNewVersion, CheckForNewVersionAction::OnError onError)
        : m_context(context),
          m_hasContext(context != nullptr),
          m_userInitiated(userInitiated),
          m_currentVersion(std::move(currentVersion)),
          m_decoder(std::move(decoder)),
          m_onNewVersion(std::move(onNewVersion)),
          m_onNoNewVersion(std::move(onNoNewVersion)),
          m_onError(std::move(onError)) {}

    void start(const QUrl& url, std::chrono::milliseconds timeout) {
        m_timeout = timeout;
        QNetworkRequest request(url);
        request.setTransferTimeout(static_cast<int>(timeout.count()));
        m_reply = networkManager().get(request);
        // The declared length is checked as soon as the headers arrive, so an oversized manifest
        // fails before its body downloads. When the header is absent, readBody enforces the cap.
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > CheckForNewVersionAction::kMaximumManifestSize)
                failTooLarge();
        });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { readBody(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { finish(); });
        // Destruction of the context ends the check without calling any callback.
        if (m_context)
            connect(m_context.data(), &QObject::destroyed, this, [this] { end(); });
    }

private:
    void readBody() {
        if (m_done)
            return;
        m_body += m_reply->readAll();
        // The cap applies to the running total, so a reply with no length header still cannot grow
        // past it.
        if (m_body.size() > CheckForNewVersionAction::kMaximumManifestSize)
            failTooLarge();
    }

    void failTooLarge() {
        deliver(CheckForNewVersionAction::Error{"The version manifest is larger than " +
                                                std::to_string(CheckForNewVersionAction::kMaximumManifestSize) +
                                                " bytes."});
    }

    // finished may arrive after a failure has already been delivered, or while the worker is
    // decoding. These guards keep the check from reporting twice.
    void finish() {
        if (m_done || m_decoding)
            return;
        // A last read collects bytes that came without a readyRead. It may trip the size cap,
        // which is why m_done is tested again.
        readBody();
        if (m_done)
            return;
        const QNetworkReply::NetworkError error = m_reply->error();
        // This covers the abort caused by the transfer timeout, and the message quotes the
        // configured timeout.
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
            deliver(CheckForNewVersionAction::Error{"No response within " + std::to_string(m_timeout.count()) +
                                                    " ms (" + text::fromQString(m_reply->errorString()) + ")."});
            return;
        }
        if (error != QNetworkReply::NoError && !isStatusError(error)) {
            deliver(CheckForNewVersionAction::Error{text::fromQString(m_reply->errorString())});
            return;
        }
        // Decoding may take a while: a worker does it, and the outcome comes
        // back here unless the check ended meanwhile.
        m_decoding = true;
        QPointer<PendingCheck> self(this);
        // The worker gets copies of the decoder and the body and touches no member of the check.
        // self is only read later, on the main thread.
        QThreadPool::globalInstance()->start([self, decoder = m_decoder, body = std::move(m_body)] {
            std::string reason;
            auto entries = decoder(std::string_view(body.constData(), std::size_t(body.size())), &reason);
            auto outcome = std::make_shared<CheckForNewVersionAction::Outcome>(
                entries ? CheckForNewVersionAction::Outcome(std::move(*entries))
                        : CheckForNewVersionAction::Outcome(CheckForNewVersionAction::Error{reason}));
            // self is tested on the main thread, so when a check has ended meanwhile and been
            // deleted, its result is dropped.
            postToMain(applicationContext(), [self, outcome] {
                if (self)
                    self->deliver(*outcome);
            });
        });
    }

    // The first delivery wins, whether it is a size failure, a transfer error or the decoded
    // result.
    void deliver(const CheckForNewVersionAction::Outcome& outcome) {
        if (m_done)
            return;
        m_done = true;
        // Without a context the handler always runs. With a context, it runs only while the
        // context still lives.
        if (!m_hasContext || m_context)
            CheckForNewVersionAction::handleVersionDefinitions(outcome, m_userInitiated, m_currentVersion,
                                                               m_onNewVersion, m_onNoNewVersion, m_onError);
        end();
    }

    // Stops the transfer (a context that went ends the check silently).
    void end() {
        m_done = true;
        if (m_reply) {
            // Disconnecting before the abort keeps the abort's own signals from re-entering finish
            // or readBody.
            m_reply->disconnect(this);
            if (m_reply->isRunning())
                m_reply->abort();
            m_reply->deleteLater();
            m_reply = nullptr;
        }
        // deleteLater is used because end runs from within this object's own slots.
        deleteLater();
    }

    QPointer<QObject> m_context;
    bool m_hasContext;
    bool m_userInitiated;
    std::string m_currentVersion;
    CheckForNewVersionAction::Decoder m_decoder;
    CheckForNewVersionAction::OnNewVersion m_onNewVersion;
    CheckForNewVersionAction::OnNoNewVersion m_onNoNewVersion;
    CheckForNewVersionAction::OnError m_onError;
    std::chrono::milliseconds m_timeout{};
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_done = false;
    bool m_decoding = false;
};

}  // namespace

const Logger& CheckForNewVersionAction::logger() {
    static const Logger instance("com.orrelin.lorvane.updateCheck", "CheckForNewVersionAction");
    return instance;
}

std::optional<std::string> skippedVersionIdentifier() {
    const QVariant value =
        QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).value(CheckForNewVersionAction::kSkippedVersionKey);
    // A stored value that is not text, such as a number, counts as no skipped version.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return text::fromQString(value.toString());
}

CheckForNewVersionAction::CheckForNewVersionAction(QString baseUrl, std::chrono::milliseconds transferTimeout,
                                                   std::string currentVersion, Decoder decoder)
    : m_baseUrl(std::move(baseUrl)),
      m_transferTimeout(transferTimeout),
      m_currentVersion(currentVersion.empty() ? appVersion() : std::move(currentVersion)),
      m_decoder(decoder ? std::move(decoder) : Decoder(decodeVersionDefinitions)) {}

QUrl CheckForNewVersionAction::manifestUrl(const QString& baseUrl, double millisecondsSince1970) {
    char cachebust[64];
    // "%.0f" writes the time rounded to whole units with no exponent; for example, 12345.6 becomes
    // "12346".
    std::snprintf(cachebust, sizeof cachebust, "%.0f", millisecondsSince1970);
    return QUrl(baseUrl + QStringLiteral("/file/orrelin-data/lorvane/versions.yaml?cachebust=") +
                QString::fromLatin1(cachebust));
}

void CheckForNewVersionAction::operator()(QObject* context, bool userInitiated, OnNewVersion onNewVersion,
                                          OnNoNewVersion onNoNewVersion, OnError onError) const {
    // Each check gets a new query value, so no cache serves an earlier manifest.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    const QUrl url = manifestUrl(m_baseUrl, now);
    logger().info("Checking for updates at URL " + text::fromQString(url.toString(QUrl::FullyEncoded)));
    // Nothing keeps this pointer: the check deletes itself through end.
    auto* check = new PendingCheck(context, userInitiated, m_currentVersion, m_decoder, std::move(onNewVersion),
                                   std::move(onNoNewVersion), std::move(onError));
    check->start(url, m_transferTimeout);
}

void CheckForNewVersionAction::handleVersionDefinitions(const Outcome& outcome, bool userInitiated,
                                                        const std::string& currentVersion,
                                                        const OnNewVersion& onNewVersion,
                                                        const OnNoNewVersion& onNoNewVersion, const OnError& onError) {
    if (const auto* error = std::get_if<Error>(&outcome)) {
        logger().info("Error requesting version definitions: " + error->description);
        if (onError)
            onError(*error);
        return;
    }
    logger().info("Successfully requested version definitions");
    const auto& entries = std::get<std::vector<VersionDefinition>>(outcome);
    // A manifest with no entries counts as no new version, not as an error.
    if (entries.empty()) {
        logger().info("Received zero version definitions");
        if (onNoNewVersion)
            onNoNewVersion();
        return;
    }
    const VersionDefinition& candidate = entries.front();
    // A candidate that is not strictly newer means no update; for example, current "2.1" against
    // candidate "2.1" reports no new version.
    if (!versionTextLess(currentVersion, candidate.identifier)) {
        logger().info("Most-recent version definition '" + candidate.identifier + "' is ≤ currentVersion '" +
                      currentVersion + "'");
        if (onNoNewVersion)
            onNoNewVersion();
        return;
    }
    if (!userInitiated) {
        // A skipped identifier equal to the candidate hides it, but a candidate newer than the
        // skipped identifier is still offered.
        if (const auto skipped = skippedVersionIdentifier(); skipped && !versionTextLess(*skipped, candidate.identifier)) {
            logger().info("Most-recent version definition '" + candidate.identifier +
                          "' is skipped because user preference says to skip up to '" + *skipped + "'");
            if (onNoNewVersion)
                onNoNewVersion();
            return;
        }
    }
    if (onNewVersion)
        onNewVersion(candidate);
}

}  // namespace lorvane
