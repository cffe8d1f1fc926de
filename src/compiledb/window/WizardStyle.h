#pragma once

// The look of the compilation-database wizard's window, as pure functions of
// the state and the palette: the step buttons' modes and fills, the text
// styles, the icons, and the helpers that keep data texts plain.

#include "compiledb/CreateSwiftCompilationDatabaseFeature.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

#include <optional>
#include <string_view>

namespace lorvane::compiledb {

enum class StepStyleMode { unselected, hovered, selected };

// The look of one step button.
struct StepStyle {
    StepStyleMode style = StepStyleMode::unselected;

    static constexpr int kCornerRadius = 10;

    // Selected wins over hovered; a step neither selected nor hovered is unselected.
    static StepStyleMode modeFor(CreateSwiftCompilationDatabaseFeature::Step step,
                                 CreateSwiftCompilationDatabaseFeature::Step selectedStep,
                                 std::optional<CreateSwiftCompilationDatabaseFeature::Step> hoveredStep);
    // The fill behind the label: none, or the palette's text colour at 5 %
    // (hovered) or 10 % (selected), so it follows a dark or light palette.
    QColor fill(const QPalette& palette) const;

    bool operator==(const StepStyle&) const = default;
};

enum class WizardFont { title3, caption, caption2, medium, code };

// Sizes derived from the application font; code is the monospaced face,
// as 11 points are beside a 13-point body text.
QFont wizardFont(WizardFont font);

// The secondary text colour: the palette's text colour at 55 %.
QColor secondaryColor(const QPalette& palette);

// The bundled drawings: "doc", "folder", "arrow", "checkmark".
QIcon wizardIcon(const char* name);

// A name shown on one line: line breaks, tabs and other control characters become blanks.
QString oneLine(std::string_view text);

// The text as a Markdown code span that shows every character as it is,
// backticks, brackets and angle brackets included, on one line.
QString markdownCodeSpan(std::string_view text);

// A tooltip that shows text as it is: Qt would take a tooltip that looks
// like HTML for rich text.
QString plainToolTip(const QString& text);

// A button or radio label that shows text as it is ("&" would mark a shortcut).
QString plainButtonText(const QString& text);

}  // namespace lorvane::compiledb
