/*
 * One-line text widgets that cut their text with "…" to fit the width the layout gives them.
 * ElidedLabel and LinkButton both keep the whole text, work out the shown text from their current
 * width when painting, and report a small minimum width so the layout may shrink them. Each
 * refreshes its tooltip after a text change and after a resize, since either can turn the cut on
 * or off.
 */
#include "browser/ElidedText.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

namespace lorvane {

namespace {

// A title shows "&" as a shortcut mark unless it is doubled.
QString escapedMnemonics(const QString& text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// The narrowest a cut text gets: room for a letter or two and "…".
int minimumTextWidth(const QFontMetrics& metrics, const QString& text) {
    // A text narrower than "Ww…" gives its own width, so a short text is never asked to shrink
    // below itself.
    return std::min(metrics.horizontalAdvance(text), metrics.horizontalAdvance(QStringLiteral("Ww…")));
}

}  // namespace

QString singleLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        // Tabs, newlines and carriage returns are Other_Control; each becomes one blank, so the
        // length is unchanged.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return line;
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(text, parent), m_mode(mode) {
    // Plain text and no wrap: paintEvent draws only the single-line shownText.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Fixed vertically: the label stays one line high while its width may shrink.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateToolTip();
}

void ElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    updateToolTip();
}

QString ElidedLabel::shownText() const {
    // The room for text: contents width less the margin on both sides and the indent, clamped to
    // zero below.
    const int width = contentsRect().width() - 2 * margin() - indent();
    return fontMetrics().elidedText(singleLine(text()), m_mode, std::max(width, 0));
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    // Only the width is lowered; the height stays QLabel's, and std::min keeps a short text from
    // asking for more than QLabel would.
    const int width = minimumTextWidth(fontMetrics(), singleLine(text())) + margins.left() + margins.right() +
                      2 * margin();
    return {std::min(width, full.width()), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Replaces QLabel's drawing with the cut text; TextSingleLine keeps it on one line whatever
    // the alignment.
    style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

// Elision depends on both text and width, hence the calls from setText and resizeEvent.
void ElidedLabel::updateToolTip() { setToolTip(isElided() ? text() : QString()); }

LinkButton::LinkButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LinkButton::setLinkText(const QString& text) {
    m_text = text;
    // The button's own text gets every "&" doubled so none turns into a shortcut mark; m_text
    // keeps the title as given for drawing.
    setText(escapedMnemonics(text));
    updateToolTip();
}

QString LinkButton::shownText() const {
    // The cut uses the whole button width, as paintEvent draws into rect() with no margins.
    return fontMetrics().elidedText(singleLine(m_text), Qt::ElideRight, width());
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // The preferred size is the whole single-line title, one pixel wider, and one line plus two
    // pixels high.
    return {metrics.horizontalAdvance(singleLine(m_text)) + 1, metrics.height() + 2};
}

QSize LinkButton::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {minimumTextWidth(metrics, singleLine(m_text)), metrics.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor color = palette().color(QPalette::Link);
    // Pressed shows the link colour darker (130 means 30% darker).
    if (isDown())
        color = color.darker(130);
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
    // The flat button's style drawing is replaced, so keyboard focus is drawn here as a dotted
    // frame; adjusted(0, 0, -1, -1) keeps its right and bottom lines inside the widget.
    if (hasFocus()) {
        QPen focus(palette().color(QPalette::Highlight));
        focus.setStyle(Qt::DotLine);
        painter.setPen(focus);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void LinkButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    updateToolTip();
}

void LinkButton::updateToolTip() { setToolTip(isElided() ? m_text : QString()); }

}  // namespace lorvane
