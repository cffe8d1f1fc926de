#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run with an application object so that queued calls and timers work;
// they spin the event loop themselves (see TestUtil.h).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
