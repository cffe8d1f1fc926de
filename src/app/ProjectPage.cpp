#include "app/ProjectPage.h"

#include "app/LorvaneApp.h"
#include "app/WelcomeView.h"
#include "browser/TextStyles.h"
#include "browser/VisualEffectBackground.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerStatusIndicator.h"
#include "platform/Text.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace lorvane {

ProjectPage::ProjectPage(LorvaneApp& app, std::string projectID, QWidget* parent)
    : QWidget(parent), m_app(app), m_projectID(std::move(projectID)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(20, 20, 20, 20);
    m_folder = new QLabel(this);
    m_folder->setTextFormat(Qt::PlainText);
    m_folder->setFont(fontFor(TextStyle::headline));
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_folder->setWordWrap(true);
    body->addWidget(m_folder);
    body->addStretch(1);
    layout->addLayout(body, 1);

    // The status line, on a bar as the project window's status row has.
    auto* bar = new VisualEffectBackground(VisualEffectBackground::Material::headerView,
                                           VisualEffectBackground::BlendingMode::withinWindow, false, this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 4, 10, 4);
    m_status = new QLabel(bar);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setObjectName(QStringLiteral("statusText"));
    barLayout->addWidget(m_status);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    if (const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID)) {
        if (tools->languageServerManager)
            connect(tools->languageServerManager.get(), &LanguageServerManager::changed, this, &ProjectPage::refresh);
    }
    connect(&m_app.modelData(), &ModelData::changed, this, &ProjectPage::refresh);
    refresh();
}

QString ProjectPage::folderText() const { return m_folder->text(); }

QString ProjectPage::statusText() const { return m_status->text(); }

void ProjectPage::refresh() {
    m_folder->setText(text::toQString(folderPathOfURL(m_projectID)));
    const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID);
    if (!tools || !tools->languageServerManager) {
        m_status->setText(QString());
        return;
    }
    m_status->setText(
        text::toQString(LanguageServerStatusIndicator::text(m_app.modelData(), *tools->languageServerManager)));
}

}  // namespace lorvane
