/*
 * Turns the wizard's state and the current palette into the step buttons' modes and fills, and
 * scales its fonts from the application font. It also provides the secondary colour and the
 * bundled icons, plus text helpers that keep a data text from being read as markup, Markdown or a
 * shortcut. Each function is stateless and reads only its arguments, the application font and the
 * system's fixed font.
 */
#include "compiledb/window/WizardStyle.h"

#include "platform/Text.h"

#include <QApplication>
#include <QFontDatabase>

namespace lorvane::compiledb {

StepStyleMode StepStyle::modeFor(CreateSwiftCompilationDatabaseFeature::Step step,
                                 CreateSwiftCompilationDatabaseFeature::Step selectedStep,
                                 std::optional<CreateSwiftCompilationDatabaseFeature::Step> hoveredStep) {
    // Selected is tested first, so a step that is both selected and hovered still gets the
    // selected mode.
    if (step == selectedStep)
        return StepStyleMode::selected;
    // An empty optional never equals a step, so with no hovered step every unselected step falls
    // through to unselected.
    if (hoveredStep == step)
        return StepStyleMode::hovered;
    return StepStyleMode::unselected;
}

QColor StepStyle::fill(const QPalette& palette) const {
    QColor color = palette.color(QPalette::WindowText);
    switch (style) {
    // Returns before the alpha is set, so unselected is fully clear whatever the palette's text
    // colour.
    case StepStyleMode::unselected: return Qt::transparent;
    case StepStyleMode::hovered: color.setAlphaF(0.05f); break;
    case StepStyleMode::selected: color.setAlphaF(0.10f); break;
    }
    return color;
}

QFont wizardFont(WizardFont kind) {
    QFont font = QApplication::font();
    // A font sized in pixels reports no positive point size, so 10 points stands in; with a
    // 10-point application font, title3 is 12, caption 8.5, caption2 7.8 and code about 8.46.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (kind) {
    case WizardFont::title3: font.setPointSizeF(points * 1.2); break;
    case WizardFont::caption: font.setPointSizeF(points * 0.85); break;
    case WizardFont::caption2: font.setPointSizeF(points * 0.78); break;
    case WizardFont::medium: font.setWeight(QFont::Medium); break;
    case WizardFont::code:
        // 11 points beside a 13-point body text.
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The monospaced face comes from the system, but its size is scaled from the application
        // font's points, not its own.
        font.setPointSizeF(points * 11.0 / 13.0);
        break;
    }
    return font;
}

QColor secondaryColor(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

QIcon wizardIcon(const char* name) {
    return QIcon(QStringLiteral(":/compiledbwindow/%1.svg").arg(QLatin1String(name)));
}

QString oneLine(std::string_view text) {
    QString line = text::toQString(text);
    // Each character is replaced in place, so the length is unchanged; tab, CR and LF are in the
    // Other_Control category.
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return line;
}

QString markdownCodeSpan(std::string_view text) {
    const QString line = oneLine(text);
    // A code span is closed only by a run of backticks as long as the one
    // that opened it, so the fence is one longer than the longest run inside.
    qsizetype longest = 0;
    qsizetype run = 0;
    for (QChar c : line) {
        // Any character other than a backtick ends the current run, so only consecutive backticks
        // count.
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // For "a``b" the longest run is 2, so the fence is "```" and the span is "```a``b```".
    const QString fence(longest + 1, QLatin1Char('`'));
    // One blank on each side is dropped again when the content starts or
    // ends with a backtick or a blank.
    const bool pad = !line.isEmpty() && (line.front() == QLatin1Char('`') || line.back() == QLatin1Char('`') ||
                                         line.front() == QLatin1Char(' ') || line.back() == QLatin1Char(' '));
    const QString padding = pad ? QStringLiteral(" ") : QString();
    return fence + padding + line + padding + fence;
}

QString plainToolTip(const QString& text) {
    // toHtmlEscaped turns &, < and > into entities, and pre-wrap keeps runs of blanks and line
    // breaks as written.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString plainButtonText(const QString& text) {
    QString escaped = text;
    // "A&B" becomes "A&&B", which the button draws as "A&B" with no shortcut.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

}  // namespace lorvane::compiledb
