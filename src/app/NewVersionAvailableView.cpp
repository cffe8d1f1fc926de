/*
 * Builds the content that offers a newer release: a title, a message naming the new and current
 * versions, read-only release notes, and Skip and Download buttons. The download address is
 * checked once in the initializer list through secureDownloadUrl. When the check fails, a notice
 * label is added, the address is logged after sanitizing, and Download is disabled. Skip stores
 * the version identifier under the skipped-version key, and both buttons end in dismiss, which
 * closes the enclosing window.
 */
#include "app/NewVersionAvailableView.h"

#include "app/CheckForNewVersionAction.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// Plain-text format shows any markup in the text literally. The font is touched only for bold or a
// scale other than 1.0; a scale of 1.25 turns 12pt into 15pt.
QLabel* plainLabel(const QString& text, QWidget* parent, bool bold = false, qreal scale = 1.0) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (bold || scale != 1.0) {
        QFont font = label->font();
        font.setBold(bold);
        if (scale != 1.0)
            font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    return label;
}

}  // namespace

std::optional<QUrl> NewVersionAvailableView::secureDownloadUrl(const std::string& directDownload) {
    const QUrl url(text::toQString(directDownload), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

NewVersionAvailableView::NewVersionAvailableView(const std::string& versionIdentifier, const std::string& notes,
                                                 const std::string& directDownload, const std::string& currentVersion,
                                                 std::function<void(const QUrl&)> openUrl, QWidget* parent)
    : QWidget(parent),
      m_versionIdentifier(versionIdentifier),
      m_downloadUrl(secureDownloadUrl(directDownload)),
      m_openUrl(std::move(openUrl)) {
    setMinimumSize(400, 250);
    setMaximumWidth(600);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    m_title = plainLabel(QStringLiteral("A new version of Orrelin Lorvane is available!"), this, true, 1.25);
    layout->addWidget(m_title);
    m_message = plainLabel(text::toQString("Lorvane " + versionIdentifier + " is now available — you have " +
                                           currentVersion + ". Would you like to download it?"),
                           this);
    layout->addWidget(m_message);
    layout->addWidget(plainLabel(QStringLiteral("Release notes:"), this, true));

    m_notes = new QPlainTextEdit(this);
    m_notes->setReadOnly(true);
    m_notes->setPlainText(text::toQString(notes));
    m_notes->setMinimumHeight(70);
    m_notes->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_notes->setLineWidth(1);
    m_notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(m_notes, 1);

    if (!m_downloadUrl) {
        m_insecureDownload = plainLabel(QStringLiteral("This release has no secure download address."), this);
        layout->addWidget(m_insecureDownload);
        // The address comes from the network, so it passes through sanitizeUtf8 before it reaches
        // the log.
        CheckForNewVersionAction::logger().info("Release '" + versionIdentifier +
                                                "' offers no secure download address: '" +
                                                text::sanitizeUtf8(directDownload) + "'");
    }

    auto* buttons = new QHBoxLayout();
    m_skip = new QPushButton(QStringLiteral("Skip This Version"), this);
    m_download = new QPushButton(QStringLiteral("Download Update"), this);
    // Neither button is default or auto-default, so pressing Enter presses neither one.
    for (QPushButton* button : {m_skip, m_download}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_download->setEnabled(m_downloadUrl.has_value());
    buttons->addWidget(m_skip);
    buttons->addStretch(1);
    buttons->addWidget(m_download);
    layout->addLayout(buttons);

    connect(m_skip, &QPushButton::clicked, this, [this] {
        // The same organization and application pair that the recent projects store uses.
        QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"))
            .setValue(CheckForNewVersionAction::kSkippedVersionKey, text::toQString(m_versionIdentifier));
        dismiss();
    });
    connect(m_download, &QPushButton::clicked, this, [this] {
        // Without an address or an opener nothing is opened, but the window still closes.
        if (m_downloadUrl && m_openUrl)
            m_openUrl(*m_downloadUrl);
        dismiss();
    });
}

// window() is the top-level widget; for a view without a parent, that is the view itself.
void NewVersionAvailableView::dismiss() { window()->close(); }

}  // namespace lorvane
