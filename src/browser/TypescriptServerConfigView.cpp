/*
 * Builds a settings form with two editable texts, the server executable path and a PATH override,
 * plus reset and save buttons and two caption lines. The constructor fills the fields from the
 * strings it is given. initialServerPath and initialEnvPath work out those strings from an
 * optional project configuration and fall back to defaultTypescriptServerSettings. The line edits
 * are the form's only state: resetToDefaults overwrites them without saving, and save reads them
 * at click time and passes them to the stored callback, which setOnSave can replace later.
 */
#include "browser/TypescriptServerConfigView.h"

#include "browser/TextStyles.h"
#include "platform/Text.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lorvane {

namespace {

// The label is owned by parent and drawn as plain text, so characters such as '<' in a message are
// never read as markup.
QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fontFor(TextStyle::caption));
    // A narrow column wraps it rather than scroll it out of sight; a wide
    // one keeps it on as few lines as its room allows.
    label->setWordWrap(true);
    // An expanding horizontal policy lets the label take the whole width of its row, so wrapping
    // happens at the column's edge and not at the label's own hint width.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    label->setSizePolicy(policy);
    return label;
}

// A path field that asks for room for a whole path (the settings window
// opens that wide) but takes what a narrow column has.
class PathField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    static constexpr int preferredWidth = 360;
    // Only the hint changes, so the layout may still shrink the field. A base hint of 200 becomes
    // 360, and a base hint of 400 stays 400.
    QSize sizeHint() const override {
        QSize hint = QLineEdit::sizeHint();
        hint.setWidth(std::max(hint.width(), preferredWidth));
        return hint;
    }
};

}  // namespace

TypescriptServerConfigView::TypescriptServerConfigView(const std::string& typescriptServerPath,
                                                       const std::string& envPathPath, OnSave onSave,
                                                       QWidget* parent)
    : QWidget(parent), m_onSave(std::move(onSave)) {
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    // Fields stretch to the full row width, so as much of a long path as fits stays visible.
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Too narrow for label and field side by side: the field goes below.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    outer->addLayout(form);

    // Only the server path uses PathField and its wide hint; the PATH field keeps QLineEdit's own
    // hint.
    m_serverPath = new PathField(text::toQString(typescriptServerPath), this);
    m_serverPath->setPlaceholderText(QStringLiteral("/path/to/typescript-language-server"));
    form->addRow(QStringLiteral("Typescript Server Path:"), m_serverPath);

    m_envPath = new QLineEdit(text::toQString(envPathPath), this);
    m_envPath->setPlaceholderText(QStringLiteral("/directories:/in/PATH"));
    form->addRow(QStringLiteral("$PATH Env Override:"), m_envPath);

    // An empty label text puts the caption in the field column, directly under the PATH field it
    // explains.
    form->addRow(QString(), captionLabel(
        QStringLiteral("typescript-language-server uses $PATH in its environment to find a node executable."), this));

    auto* buttons = new QHBoxLayout();
    m_reset = new QPushButton(QStringLiteral("Reset to defaults"), this);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    buttons->addWidget(m_reset);
    // The stretch pushes Reset to the left edge and Save to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    outer->addLayout(buttons);
    auto* notice = captionLabel(QStringLiteral("Quit and restart Orrelin to apply this change."), this);
    notice->setAlignment(Qt::AlignRight);
    outer->addWidget(notice);
    // The trailing stretch keeps everything at the top when the view is taller than its content.
    outer->addStretch(1);

    // Clicks run the same public methods that callers can invoke directly, so a click and a direct
    // call behave the same.
    connect(m_reset, &QPushButton::clicked, this, &TypescriptServerConfigView::resetToDefaults);
    connect(m_save, &QPushButton::clicked, this, &TypescriptServerConfigView::save);
}

// A present configuration wins even when its executablePath is empty; only a null config falls
// back to the default.
std::string TypescriptServerConfigView::initialServerPath(const ProjectConfig* config) {
    if (config)
        return config->languageServerConfig.executablePath;
    return defaultTypescriptServerSettings().newExecutablePath;
}

std::string TypescriptServerConfigView::initialEnvPath(const ProjectConfig* config) {
    if (config) {
        const auto& environment = config->languageServerConfig.environment;
        // A missing or empty environment, or one without a "PATH" key, falls through to the
        // default. A "PATH" entry with an empty value is returned as it is.
        if (environment && !environment->empty()) {
            if (auto path = environment->find("PATH"); path != environment->end())
                return path->second;
        }
    }
    return defaultTypescriptServerSettings().newPathPath;
}

QString TypescriptServerConfigView::typescriptServerPath() const { return m_serverPath->text(); }

QString TypescriptServerConfigView::envPathPath() const { return m_envPath->text(); }

void TypescriptServerConfigView::resetToDefaults() {
    const ServerSettingsChange defaults = defaultTypescriptServerSettings();
    m_serverPath->setText(text::toQString(defaults.newExecutablePath));
    m_envPath->setText(text::toQString(defaults.newPathPath));
}

// Without a callback a click does nothing. The texts are read at the moment of the click, so edits
// made after construction are what get saved.
void TypescriptServerConfigView::save() {
    if (m_onSave)
        m_onSave(Result{text::fromQString(m_serverPath->text()), text::fromQString(m_envPath->text())});
}

}  // namespace lorvane
