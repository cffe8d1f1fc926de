#pragma once

#include "support/TestUtil.h"

#include <QSettings>

namespace lorvane::test {

// The user settings of one test: in a folder of its own, emptied first and
// last (the settings' location is fixed once per process, so emptying is
// what keeps tests of one process apart).
class ScopedUserSettings {
public:
    ScopedUserSettings() {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_dir.path().string()));
        QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).clear();
    }
    ~ScopedUserSettings() { QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).clear(); }
    ScopedUserSettings(const ScopedUserSettings&) = delete;
    ScopedUserSettings& operator=(const ScopedUserSettings&) = delete;

private:
    TempDir m_dir;
};

}  // namespace lorvane::test
