/*
 * Swaps this main window's central content between a welcome view and a project page as the
 * application's open project changes, and builds the File, Devutils and Help menus. The
 * constructor builds the menus and the first content, then connects rebuildContent to
 * openProjectIDChanged. Each rebuild replaces the old content inside the stacked widget.
 * closeEvent sets m_closing before asking the application to return to welcome, so any rebuild of
 * this window after that point returns early. The "No updates available." alert is presented by at
 * most one main window, picked from the router's list of open "main" windows.
 */
#include "app/MainWindow.h"

#include "app/Alerts.h"
#include "app/CheckForNewVersionAction.h"
#include "app/LorvaneApp.h"
#include "app/ProjectPage.h"
#include "app/WelcomeView.h"
#include "lsp/SystemInfo.h"
#include "platform/Text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStackedWidget>

#include <algorithm>

namespace lorvane {

MainWindow::MainWindow(LorvaneApp& app, QWidget* parent) : QMainWindow(parent), m_app(app) {
    setWindowTitle(QStringLiteral("Orrelin"));
    m_stack = new QStackedWidget(this);
    setCentralWidget(m_stack);
    resize(900, 520);
    buildMenus();
    // The first content comes from the open project as it stands now, before any change signal is
    // connected.
    rebuildContent();
    connect(&m_app, &LorvaneApp::openProjectIDChanged, this, &MainWindow::rebuildContent);
    connect(&m_app, &LorvaneApp::showNoNewVersionAlertChanged, this, [this](bool show) {
        // One alert: on the active main window, else on the oldest.
        if (!show)
            return;
        const auto windows = m_app.router().openWindows(QStringLiteral("main"));
        const bool anyActive =
            std::any_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isActiveWindow(); });
        // With windows A (front of the list) and B: if B is active, only B presents the alert; if
        // neither is active, only A does. With no windows listed, none presents it.
        if (anyActive ? isActiveWindow() : (!windows.empty() && windows.front() == this))
            presentNoNewVersionAlert();
    });
}

// Null when the content is a project page or has already been deleted, because qobject_cast fails
// and the QPointer clears itself.
WelcomeView* MainWindow::welcome() const { return qobject_cast<WelcomeView*>(m_content.data()); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // The base handler runs first. Only an accepted close with a project open goes on to decide
    // whether this is the last main window.
    QMainWindow::closeEvent(event);
    if (!event->isAccepted() || !m_app.openProjectID())
        return;
    const auto windows = m_app.router().openWindows(QStringLiteral("main"));
    // This window is still in the router's list while it closes, so it is excluded by identity.
    // Hidden main windows do not count.
    const bool last = std::none_of(windows.begin(), windows.end(),
                                   [this](QWidget* window) { return window != this && window->isVisible(); });
    if (!last)
        return;
    // This window shows no welcome content on its way out.
    m_closing = true;
    m_app.returnToWelcome();
}

void MainWindow::rebuildContent() {
    // Set by closeEvent so a window on its way out is not refilled with new content.
    if (m_closing)
        return;
    // The old content may be the caller (the welcome content's open routine
    // sets the open project): it goes once control is back in the event loop.
    if (m_content) {
        // Taken out of the stack and hidden at once, so the stack switches cleanly to the new
        // content while the deletion waits.
        m_stack->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    // A set open project ID gives a ProjectPage for that ID. An unset one gives a WelcomeView.
    if (m_app.openProjectID())
        m_content = new ProjectPage(m_app, *m_app.openProjectID(), m_stack);
    else
        m_content = new WelcomeView(m_app, m_stack);
    m_stack->addWidget(m_content);
    m_stack->setCurrentWidget(m_content);
    // The application hears of the welcome content only after it is the current widget, and only
    // on the welcome path.
    if (!m_app.openProjectID())
        m_app.welcomeContentShown();
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newWindow = file->addAction(QStringLiteral("New Window"));
    newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(newWindow, &QAction::triggered, this, [this] { m_app.openWindow(QStringLiteral("main")); });
    QAction* openAnother = file->addAction(QStringLiteral("Open Another Project…"));
    // The action is enabled only while a project is open. The connection uses the action as its
    // context, so it is dropped together with the action.
    openAnother->setEnabled(m_app.openProjectID().has_value());
    connect(&m_app, &LorvaneApp::openProjectIDChanged, openAnother,
            [this, openAnother] { openAnother->setEnabled(m_app.openProjectID().has_value()); });
    connect(openAnother, &QAction::triggered, this, [this] { m_app.returnToWelcome(); });
    QAction* close = file->addAction(QStringLiteral("Close Window"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, this, &QWidget::close);
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Queued, so the quit runs once the menu's trigger has returned to the event loop.
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("About Lorvane"));
    connect(about, &QAction::triggered, this, [this] {
        Alert alert;
        alert.icon = QMessageBox::Information;
        alert.title = QStringLiteral("Orrelin");
        alert.message = text::toQString("Version " + appVersion());
        presentAlert(this, std::move(alert));
    });
    QAction* checkForUpdates = help->addAction(QStringLiteral("Check for Updates…"));
    connect(checkForUpdates, &QAction::triggered, this, [this] { m_app.checkForUpdates(); });

    // A menu of its own, before Help.
    auto* devutils = new QMenu(QStringLiteral("Devutils"), this);
    // Inserted before Help's menu action, so Devutils sits just left of Help.
    menuBar()->insertMenu(help->menuAction(), devutils);
    connect(devutils->addAction(QStringLiteral("Delete All Custom Item Types (Without Confirmation)")),
            &QAction::triggered, this, [this] { m_app.deleteAllCustomItemTypes(); });
    QAction* fsevents = devutils->addAction(QStringLiteral("Open FSEvents Browser"));
    fsevents->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2));
    connect(fsevents, &QAction::triggered, this, [this] { m_app.openFSEventsBrowser(); });
    // Each stored key gets a "Reset <key>" action that removes that setting. The name is captured
    // by value for each pass of the loop.
    for (const char* key : {CheckForNewVersionAction::kSkippedVersionKey, LorvaneApp::kBackgroundCheckLastRunKey}) {
        const QString name = QString::fromLatin1(key);
        connect(devutils->addAction(QStringLiteral("Reset ") + name), &QAction::triggered, this,
                [name] { LorvaneApp::removeUserDefault(name); });
    }
    connect(devutils->addAction(QStringLiteral("Test parse activity log")), &QAction::triggered, this,
            [this] { m_app.testParseActivityLog(this); });
}

void MainWindow::presentNoNewVersionAlert() {
    Alert alert;
    alert.icon = QMessageBox::Information;
    alert.title = QStringLiteral("No updates available.");
    alert.message = QStringLiteral("You're running the latest available version.");
    // The application is held through a QPointer, so dismissing after it is destroyed does
    // nothing. Otherwise dismissing sets the flag back to false.
    alert.onDismiss = [app = QPointer<LorvaneApp>(&m_app)] {
        if (app)
            app->setShowNoNewVersionAlert(false);
    };
    presentAlert(this, std::move(alert));
}

}  // namespace lorvane
