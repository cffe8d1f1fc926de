/*
 * StyledText turns an AttributedString's runs into text pieces, each with one character format.
 * The view is a read-only, non-wrapping, transparent QTextEdit that rebuilds its document from
 * those pieces and can cap its height at a number of lines plus its insets and margins.
 */
#include "browser/AttributedTextView.h"

#include "browser/AttributedString.h"

#include <QTextCursor>
#include <QTextDocument>

namespace lorvane {

StyledText StyledText::from(const AttributedString& string) {
    StyledText text;
    for (const AttributedString::Run& run : string.runs()) {
        QTextCharFormat format;
        for (const auto& [key, style] : run.styles) {
            // Styles apply in key order, starting from an empty format; a style without an apply
            // function is skipped.
            if (style.apply)
                format = style.apply(format);
        }
        text.runs.push_back({string.string().mid(run.start, run.length), format});
    }
    return text;
}

QString StyledText::plainText() const {
    QString all;
    for (const Run& run : runs)
        all += run.text;
    return all;
}

AttributedTextView::AttributedTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No background of its own: what lies behind shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setSelectable(true);
}

void AttributedTextView::setAttributedText(const std::optional<StyledText>& text) {
    // An empty optional or an equal text leaves the document as it is, since rebuilding clears it.
    if (!text || *text == m_text)
        return;
    m_text = *text;
    document()->clear();
    QTextCursor cursor(document());
    for (const StyledText::Run& run : m_text.runs)
        cursor.insertText(run.text, run.format);
}

void AttributedTextView::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
}

bool AttributedTextView::isSelectable() const {
    // Only the mouse flag is checked; setSelectable sets the mouse and keyboard flags together.
    return textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
}

void AttributedTextView::setInsetSize(QSize inset) {
    m_inset = inset;
    // The inset pads all four sides, so the height cap, which counts it, is computed again.
    setViewportMargins(inset.width(), inset.height(), inset.width(), inset.height());
    applyHeightCap();
}

void AttributedTextView::setLineLimit(std::optional<int> lines) {
    // A zero or negative limit means no limit.
    m_lineLimit = lines && *lines > 0 ? lines : std::nullopt;
    applyHeightCap();
}

void AttributedTextView::applyHeightCap() {
    if (!m_lineLimit) {
        setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    // Example: line spacing 16, limit 3, inset height 4, document margin 4, frame width 0
    // (NoFrame): 48 + 2 × (4 + 4) = 64 pixels at most.
    const int lines = fontMetrics().lineSpacing() * *m_lineLimit;
    const int margins = 2 * (m_inset.height() + int(document()->documentMargin())) + 2 * frameWidth();
    setMaximumHeight(lines + margins);
}

}  // namespace lorvane
