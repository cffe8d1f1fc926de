// The tests' own temporary folders: nothing of them stays after the tests.

#include "support/TestUtil.h"
#include "support/UserSettings.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(TempDir, GoesWhateverBytesTheNamesInsideHold) {
    fs::path path;
    {
        lorvane::test::TempDir dir;
        path = dir.path();
        lorvane::test::writeFile(dir / "p" / "caf\xe9.ts", "x");
        lorvane::test::writeFile(dir / "p" / "caf\xc3\xa9.ts", "x");
    }
    EXPECT_FALSE(fs::exists(path));
}

// Qt reads the settings' location once per process: each test's settings
// land in the folder that it was given, which goes with the process.
TEST(ScopedUserSettings, EachTestOfAProcessWritesWhereItsFolderIs) {
    for (int test = 0; test < 2; ++test) {
        SCOPED_TRACE(test);
        lorvane::test::ScopedUserSettings settings;
        QSettings written(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"));
        EXPECT_TRUE(written.allKeys().isEmpty());
        written.setValue(QStringLiteral("key"), test);
        written.sync();
        EXPECT_TRUE(written.fileName().startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/"))
            << written.fileName().toStdString();
        EXPECT_EQ(written.status(), QSettings::NoError);
    }
}
