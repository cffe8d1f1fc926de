#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lorvane {

// The content of the window "Software Update" for a newer release: what it
// is, its release notes, "Skip This Version" (remembered, so background
// checks stop offering it) and "Download Update" (hands the download address
// to the desktop). Either button closes the window. The download is offered
// only for an absolute https address with a host: the address comes from the
// network, and the desktop would open any other scheme with whatever handles
// it.
class NewVersionAvailableView : public QWidget {
    Q_OBJECT

public:
    // directDownload: the release's download address as the manifest gives it.
    // openUrl: the desktop's URL opener.
    NewVersionAvailableView(const std::string& versionIdentifier, const std::string& notes,
                            const std::string& directDownload, const std::string& currentVersion,
                            std::function<void(const QUrl&)> openUrl, QWidget* parent = nullptr);

    // The download address when it is an absolute https URL with a host.
    static std::optional<QUrl> secureDownloadUrl(const std::string& directDownload);

    // Closes the view's window.
    void dismiss();

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* insecureDownloadLabel() const { return m_insecureDownload; }
    QPlainTextEdit* notesBox() const { return m_notes; }
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* downloadButton() const { return m_download; }

private:
    std::string m_versionIdentifier;
    std::optional<QUrl> m_downloadUrl;
    std::function<void(const QUrl&)> m_openUrl;
    QLabel* m_title;
    QLabel* m_message;
    QLabel* m_insecureDownload = nullptr;
    QPlainTextEdit* m_notes;
    QPushButton* m_skip;
    QPushButton* m_download;
};

}  // namespace lorvane
