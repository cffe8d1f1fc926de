#pragma once

#include <QFont>

namespace lorvane {

// The text styles the views use, as one table of fonts derived from the
// application's font: largeTitle, title3, headline, body and caption.
enum class TextStyle { largeTitle, title3, headline, body, caption };

QFont fontFor(TextStyle style);

}  // namespace lorvane
