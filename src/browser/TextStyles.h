#pragma once

#include <QFont>

class QFrame;
class QLabel;
class QString;
class QWidget;

namespace lorvane {

// The text styles the views use, as one table of fonts derived from the
// application's font: largeTitle, title2, title3, headline, body, callout and
// caption. (A style of a run of styled text is styled::TextStyle.)
enum class TextStyle { largeTitle, title2, title3, headline, body, callout, caption };

QFont fontFor(TextStyle style);

// How strongly a text stands out: the palette's text colour, or fainter for
// secondary and tertiary texts (captions, hints).
enum class TextTone { primary, secondary, tertiary };

// Gives the widget's text (its window and button text) the tone's colour.
void applyTone(QWidget* widget, TextTone tone);

// A label that shows text as it stands (never as markup), in the style's
// font and the tone's colour.
QLabel* plainTextLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent);

// A thin horizontal line between the parts of a column or pane.
QFrame* divider(QWidget* parent);

}  // namespace lorvane
