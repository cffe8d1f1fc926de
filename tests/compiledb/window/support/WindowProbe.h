#pragma once

// Reads what the wizard's window shows: the texts and buttons of the pane on
// screen, as a user would see them.

#include "compiledb/window/CreateSwiftCompilationDatabase.h"

#include <QAbstractButton>
#include <QString>

#include <ostream>
#include <string>
#include <vector>

namespace lorvane::compiledb::test {

struct ShownButton {
    std::string text;
    bool enabled = true;
    bool checked = false;
    bool operator==(const ShownButton&) const = default;
};
void PrintTo(const ShownButton& button, std::ostream* out);

// The pane of the selected step.
QWidget* currentPane(CreateSwiftCompilationDatabase& window);
// The texts of the labels shown in root, in order, as their source text
// (Markdown for the fixed texts); elided labels give their full text.
std::vector<std::string> shownTexts(QWidget* root);
// The push buttons and radio buttons shown in root, in order.
std::vector<ShownButton> shownButtons(QWidget* root);
// The shown button with that text, or nullptr.
QAbstractButton* shownButton(QWidget* root, const QString& text);
// A Markdown or rich text as the reader sees it.
std::string renderedMarkdown(const QString& markdown);
std::string renderedHtml(const QString& html);

}  // namespace lorvane::compiledb::test
