#pragma once

#include <QIcon>
#include <QString>

namespace lorvane {

// The icon of the desktop theme called themeName, else the bundled drawing
// ":/icons/<fallback>.svg" (a display without a theme, Xvfb for one, has
// no icons of its own).
QIcon themedIcon(const QString& themeName, const QString& fallback);

}  // namespace lorvane
