/*
 * Helpers that read a step pane the way a user sees it. Each one walks root's descendants with
 * findChildren and keeps only widgets visible relative to root, so pages the stack is not showing
 * drop out even when the window itself is not on screen. Texts and buttons come out in
 * findChildren order, converted through text::fromQString. PrintTo lets gtest show ShownButton
 * values in failure messages.
 */
#include "compiledb/window/support/WindowProbe.h"

#include "compiledb/window/WizardBlocks.h"
#include "platform/Text.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextDocument>

namespace lorvane::compiledb::test {

// Each flag is written only when it differs from the default, for example {Next step, disabled} or
// {App Tests, checked}.
void PrintTo(const ShownButton& button, std::ostream* out) {
    *out << "{" << button.text << (button.enabled ? "" : ", disabled") << (button.checked ? ", checked" : "") << "}";
}

// Returns whichever page of the stepPane stack is current, so it follows the wizard as steps
// advance.
QWidget* currentPane(CreateSwiftCompilationDatabase& window) {
    return window.findChild<QStackedWidget*>(QStringLiteral("stepPane"))->currentWidget();
}

std::vector<std::string> shownTexts(QWidget* root) {
    std::vector<std::string> texts;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Visibility is checked against root rather than the screen, so a widget on the current
        // pane counts even while the window is hidden.
        if (!widget->isVisibleTo(root))
            continue;
        // A QLabel is kept only with non-empty text; otherwise the widget is tried as an
        // ElidedLabel, whose full text is kept as it stands.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
            texts.push_back(text::fromQString(label->text()));
        else if (auto* elided = qobject_cast<ElidedLabel*>(widget))
            texts.push_back(text::fromQString(elided->text()));
    }
    return texts;
}

std::vector<ShownButton> shownButtons(QWidget* root) {
    std::vector<ShownButton> buttons;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        // Only push buttons and radio buttons count, so other QAbstractButton kinds are left out
        // of the list.
        if (!button->isVisibleTo(root) || !(qobject_cast<QPushButton*>(button) || qobject_cast<QRadioButton*>(button)))
            continue;
        buttons.push_back({text::fromQString(button->text()), button->isEnabled(), button->isChecked()});
    }
    return buttons;
}

// Unlike shownButtons, any button kind matches; the first visible one whose text matches exactly
// is returned.
QAbstractButton* shownButton(QWidget* root, const QString& text) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(root) && button->text() == text)
            return button;
    return nullptr;
}

// Markdown is parsed into a QTextDocument and read back as plain text, so the markup is gone and
// only the rendered words remain.
std::string renderedMarkdown(const QString& markdown) {
    QTextDocument document;
    document.setMarkdown(markdown);
    return text::fromQString(document.toPlainText());
}

std::string renderedHtml(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return text::fromQString(document.toPlainText());
}

}  // namespace lorvane::compiledb::test
