#pragma once

#include "support/TestUtil.h"

#include <QSettings>

namespace lorvane::test {

// The user settings of one test, emptied first and last. Qt fixes the
// settings' location once per process, so every test of a process shares one
// folder (removed as the process ends) and emptying is what keeps them apart.
class ScopedUserSettings {
public:
    ScopedUserSettings() {
        static const TempDir dir;
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.path().string()));
        QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).clear();
    }
    ~ScopedUserSettings() { QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).clear(); }
    ScopedUserSettings(const ScopedUserSettings&) = delete;
    ScopedUserSettings& operator=(const ScopedUserSettings&) = delete;
};

}  // namespace lorvane::test
