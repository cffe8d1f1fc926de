/*
 * Looks up a desktop theme icon, falling back to a bundled SVG.
 */
#include "browser/Icons.h"

namespace lorvane {

QIcon themedIcon(const QString& themeName, const QString& fallback) {
    return QIcon::fromTheme(themeName, QIcon(QStringLiteral(":/icons/") + fallback + QStringLiteral(".svg")));
}

}  // namespace lorvane
