/*
 * Names the application, sets its window icon, starts the app object, then runs the Qt event loop
 * until it quits.
 */
#include "app/LorvaneApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orrelin"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvane"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/AppIcon.svg")));
    lorvane::LorvaneApp app;
    app.start();
    return application.exec();
}
