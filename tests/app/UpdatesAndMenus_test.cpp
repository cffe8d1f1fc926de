// The new-version window, the background check's daily gate and the menu
// commands, in the running application with a loopback update server.

#include "app/CheckForNewVersionAction.h"
#include "app/DeveloperModelData.h"
#include "app/FSEventsList.h"
#include "app/FSEventsTableModel.h"
#include "app/NewVersionAvailableView.h"
#include "app/support/AppTest.h"
#include "app/support/LoopbackHttpServer.h"
#include "lsp/support/StandIn.h"
#include "lsp/SystemInfo.h"
#include "project/CustomItemType.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/support/OpenProject.h"
#include "support/LogCapture.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

const QString kNewVersionWindow = QStringLiteral("new-version-available");
const char* kLastRunKey = LorvaneApp::kBackgroundCheckLastRunKey;
const char* kSkippedKey = CheckForNewVersionAction::kSkippedVersionKey;

// The tests read and write the update keys through this store, so it must name the same
// organization and application as the app's own settings for the checks to see the app's writes.
QSettings userSettings() { return QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")); }

// Builds a one-entry manifest list, e.g. manifestOf("999.0") gives `- identifier: "999.0"`, then
// indented notes "Notes" and directDownload lines; the identifier and address are pasted in
// unescaped, so neither may contain a double quote.
std::string manifestOf(const std::string& identifier, const std::string& directDownload = "https://example.com/a.zip") {
    return "- identifier: \"" + identifier + "\"\n  notes: \"Notes\"\n  directDownload: \"" + directDownload + "\"\n";
}

// A release that is always newer than the build's own version.
const VersionDefinition kNewer{"999.0", "Notes", "https://example.com/a.zip"};

// Every window the router has open under this identifier, so an empty result means none is
// showing.
std::vector<QWidget*> windowsOf(TestApp& t, const QString& id) { return t.app.router().openWindows(id); }

// Each background or menu check logs this prefix once as it sends its request, so the count equals
// the number of requests made while the capture was live.
std::size_t updateRequestsLogged(const LogCapture& logs) {
    std::size_t count = 0;
    for (const LogRecord& record : logs.records())
        count += record.message.starts_with("Checking for updates at URL ") ? 1 : 0;
    return count;
}

// Menu titles are compared with their '&' mnemonic markers removed, so "&File" matches "File"; the
// first match wins and nullptr means no such menu.
QMenu* menuNamed(QMainWindow* window, const QString& title) {
    for (QAction* action : window->menuBar()->actions())
        if (action->menu() && action->menu()->title().remove(QLatin1Char('&')) == title)
            return action->menu();
    return nullptr;
}

// Separators are left out, so a title's position here need not match its index in the menu's
// action list.
QStringList entryTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            titles << action->text();
    return titles;
}

// Entry titles must match exactly, with no '&' stripping; nullptr comes back for a missing menu or
// entry, and the callers below dereference the result directly, so a renamed entry crashes the
// test rather than failing it.
QAction* entry(QMainWindow* window, const QString& menu, const QString& title) {
    QMenu* found = menuNamed(window, menu);
    if (!found)
        return nullptr;
    for (QAction* action : found->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// Registers a project of folder, as opening it does; returns its identifier.
std::string registerProject(TestApp& t, const fs::path& folder) {
    // The project's identifier is the URL of its folder, the same form the tests later pass to
    // setOpenProjectID and look up in ProjectRegistry.
    const std::string projectID = folderURL(folder);
    // Registers a TypeScript server whose command is /bin/true with no arguments.
    registerOpenProject(projectID,
                        projectConfig(serverConfig(LanguageServer::typescript, "/bin/true", {}, std::nullopt),
                                      folder.string()),
                        t.app.modelData(), nullptr);
    return projectID;
}

// An application whose update server has nothing newer, once its first
// background check has ended.
std::unique_ptr<TestApp> appWithNothingNewer(LoopbackHttpServer& server, const LogCapture& logs) {
    // An empty list gives the first check zero definitions, so nothing is offered and no last-run
    // time is stored.
    server.setBody("[]\n");
    auto t = std::make_unique<TestApp>(server.baseUrl());
    // Waiting for the first check to finish means later log counts and server body changes start
    // from a settled state; EXPECT rather than ASSERT is used because this helper returns a value.
    EXPECT_TRUE(waitUntil([&] { return logs.contains("Received zero version definitions"); }));
    return t;
}

class Updates : public ::testing::Test {
protected:
    ScopedUserSettings settings;
};

// ---------------------------------------------------------------------------
// The new-version window.

TEST_F(Updates, TheWindowShowsTheReleaseAsPlainText) {
    TestApp t;
    // The title and notes hold tags and Markdown so the checks below can prove they are shown
    // literally rather than rendered.
    const VersionDefinition release{"2.0 <b>x</b>", "*x* <b>x</b>\n[link](https://example.com)\n",
                                    "https://example.com/Lorvane-2.0.zip"};
    QWidget* window = t.app.openWindow(kNewVersionWindow, QVariant::fromValue(release));
    auto* view = qobject_cast<NewVersionAvailableView*>(window);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Software Update"));
    EXPECT_EQ(view->minimumWidth(), 400);
    EXPECT_EQ(view->maximumWidth(), 600);
    EXPECT_EQ(view->minimumHeight(), 250);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("A new version of Orrelin Lorvane is available!"));
    EXPECT_TRUE(view->titleLabel()->font().bold());
    EXPECT_EQ(view->messageLabel()->text().toStdString(),
              "Lorvane 2.0 <b>x</b> is now available — you have " + appVersion() + ". Would you like to download it?");
    EXPECT_TRUE(view->messageLabel()->wordWrap());
    ASSERT_NE(labelWithText(view, QStringLiteral("Release notes:")), nullptr);
    EXPECT_TRUE(labelWithText(view, QStringLiteral("Release notes:"))->font().bold());
    // Every label in the view, not only the named ones, must show plain text.
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    QPlainTextEdit* notes = view->notesBox();
    EXPECT_EQ(notes->toPlainText().toStdString(), release.notes);
    EXPECT_TRUE(notes->isReadOnly());
    EXPECT_GE(notes->minimumHeight(), 70);
    EXPECT_EQ(notes->frameShape(), QFrame::Box);
    EXPECT_EQ(notes->lineWidth(), 1);
    EXPECT_EQ(view->skipButton()->text(), QStringLiteral("Skip This Version"));
    EXPECT_EQ(view->downloadButton()->text(), QStringLiteral("Download Update"));
    // Neither button is a default or auto-default button and neither has a shortcut, so no key
    // press alone chooses to skip or download.
    for (QPushButton* button : {view->skipButton(), view->downloadButton()}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
        EXPECT_TRUE(button->shortcut().isEmpty());
    }
    EXPECT_TRUE(view->downloadButton()->isEnabled());
    // An https address with a host leaves out the warning label entirely.
    EXPECT_EQ(view->insecureDownloadLabel(), nullptr);
}

// Windows are keyed by the whole release value: an identical release reuses the open window, while
// one differing only in notes opens a second.
TEST_F(Updates, EqualReleasesShareOneWindowAndNoValueSaysLatest) {
    TestApp t;
    QWidget* first = t.app.openWindow(kNewVersionWindow, QVariant::fromValue(kNewer));
    EXPECT_EQ(t.app.openWindow(kNewVersionWindow, QVariant::fromValue(kNewer)), first);
    VersionDefinition other = kNewer;
    other.notes = "Other notes";
    EXPECT_NE(t.app.openWindow(kNewVersionWindow, QVariant::fromValue(other)), first);
    EXPECT_EQ(windowsOf(t, kNewVersionWindow).size(), 2u);

    // With no release value the router opens a different, fixed 300×62 window instead of a
    // NewVersionAvailableView.
    QWidget* latest = t.app.openWindow(kNewVersionWindow);
    EXPECT_EQ(qobject_cast<NewVersionAvailableView*>(latest), nullptr);
    EXPECT_EQ(latest->size(), QSize(300, 62));
    EXPECT_NE(labelWithText(latest, QStringLiteral("You're running the latest available version.")), nullptr);
}

TEST_F(Updates, SkipRecordsTheReleaseAndDownloadOpensItsAddress) {
    TestApp t;
    // A greater skipped version is stored first, to show that skipping 1.4 overwrites it rather
    // than keeping the larger one.
    userSettings().setValue(kSkippedKey, QStringLiteral("1.6"));
    auto* view = qobject_cast<NewVersionAvailableView*>(
        t.app.openWindow(kNewVersionWindow, QVariant::fromValue(VersionDefinition{"1.4", "", "https://e.com/a"})));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->notesBox()->toPlainText().isEmpty());
    // Skipping closes the window and opens no address.
    view->skipButton()->click();
    drainEvents();
    // A lesser release replaces a greater one.
    EXPECT_EQ(userSettings().value(kSkippedKey).toString(), QStringLiteral("1.4"));
    EXPECT_TRUE(windowsOf(t, kNewVersionWindow).empty());
    EXPECT_TRUE(t.openedUrls.empty());

    // Download opens the release's address, closes the window and leaves the skipped version
    // untouched.
    view = qobject_cast<NewVersionAvailableView*>(t.app.openWindow(kNewVersionWindow, QVariant::fromValue(kNewer)));
    view->downloadButton()->click();
    drainEvents();
    EXPECT_EQ(t.openedUrls, std::vector<QUrl>{QUrl(QStringLiteral("https://example.com/a.zip"))});
    EXPECT_EQ(userSettings().value(kSkippedKey).toString(), QStringLiteral("1.4"));
    EXPECT_TRUE(windowsOf(t, kNewVersionWindow).empty());
}

// The download address is offered only with an https scheme, matched case-insensitively, and a
// non-empty, well-formed host; a port, query or fragment is allowed, while http, other schemes,
// bare paths, scheme-relative forms, an empty host or a space in the host are refused.
TEST_F(Updates, OnlyAnHttpsAddressWithAHostCanBeDownloaded) {
    TestApp t;
    const struct {
        std::string address;
        bool offered;
    } cases[] = {
        {"https://example.com/Lorvane.zip", true},
        {"HTTPS://Example.com/Lorvane.zip", true},
        {"https://example.com:8443/a?b=c#d", true},
        {"http://example.com/Lorvane.zip", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"lorvane-handler://run", false},
        {"/Downloads/Lorvane.zip", false},
        {"//example.com/Lorvane.zip", false},
        {"https://", false},
        {"https:///path", false},
        {"https://exa mple.com/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        LogCapture logs;
        auto* view = qobject_cast<NewVersionAvailableView*>(t.app.openWindow(
            kNewVersionWindow, QVariant::fromValue(VersionDefinition{"9", "n", c.address})));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->downloadButton()->isEnabled(), c.offered);
        // The warning label exists exactly when the download is refused.
        EXPECT_EQ(view->insecureDownloadLabel() != nullptr, !c.offered);
        if (!c.offered) {
            EXPECT_EQ(view->insecureDownloadLabel()->text(),
                      QStringLiteral("This release has no secure download address."));
            EXPECT_TRUE(logs.containsPart("offers no secure download address")) << logs.dump();
            // A disabled button does nothing; skipping still works.
            view->downloadButton()->click();
            EXPECT_TRUE(t.openedUrls.empty());
        }
        // Each case's window is closed and its events drained so that windows from earlier cases
        // do not pile up in the router.
        view->close();
        drainEvents();
    }
}

// ---------------------------------------------------------------------------
// The background check's gate.

// Local noon of 10 March 2026, in seconds since 1970.
double localTime(int day, int hour, int minute = 0) {
    // Builds a local wall-clock time on the given day of one fixed month, e.g. localTime(10, 12)
    // is noon on the tenth, so gate cases can sit on the same or neighbouring local days.
    return static_cast<double>(QDateTime(QDate(2026, 3, day), QTime(hour, minute)).toSecsSinceEpoch());
}

// The gate compares local calendar days: a stored time anywhere on the same day, from 00:05 to
// 23:59, blocks the check, while an absent, zero, negative, non-numeric, earlier-day or later-day
// value lets it run.
TEST_F(Updates, TheGateAllowsOneOfferPerLocalDay) {
    const double now = localTime(10, 12);
    const struct {
        const char* name;
        std::optional<QVariant> stored;
        bool checks;
    } cases[] = {
        {"absent", std::nullopt, true},
        {"zero", QVariant(0.0), true},
        {"negative", QVariant(-5.0), true},
        {"yesterday", QVariant(localTime(9, 12)), true},
        {"a later day", QVariant(localTime(11, 8)), true},
        {"earlier today", QVariant(localTime(10, 0, 5)), false},
        {"later today", QVariant(localTime(10, 23, 59)), false},
        {"not a number", QVariant(QStringLiteral("soon")), true},
    };
    LoopbackHttpServer server;
    server.setBody(QByteArray::fromStdString(manifestOf(kNewer.identifier)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        userSettings().remove(kLastRunKey);
        if (c.stored)
            userSettings().setValue(kLastRunKey, *c.stored);
        LogCapture logs;
        // The application is built with a fixed current time, and its construction runs the gate
        // and, when open, sends the request.
        TestApp t(server.baseUrl(), now);
        // The request is logged when it is sent, before the app is back in the event loop.
        EXPECT_EQ(updateRequestsLogged(logs), c.checks ? 1u : 0u);
        if (!c.checks) {
            // A blocked check leaves the stored time exactly as it was.
            EXPECT_EQ(userSettings().value(kLastRunKey).toDouble(), c.stored->toDouble());
            continue;
        }
        // The offer records the time and opens the window.
        ASSERT_TRUE(waitUntil([&] { return !windowsOf(t, kNewVersionWindow).empty(); })) << logs.dump();
        // Only an actual offer stores the current time as the last run.
        EXPECT_EQ(userSettings().value(kLastRunKey).toDouble(), now);
        // The gate is closed for the rest of the day.
        t.app.welcomeContentShown();
        EXPECT_EQ(updateRequestsLogged(logs), 1u);
    }
    // Two times on different local days pass even when only two minutes apart, and an absurdly
    // large stored time of 1e300 does not block a check now.
    EXPECT_TRUE(LorvaneApp::backgroundCheckAllowed(localTime(10, 23, 59), localTime(11, 0, 1)));
    EXPECT_TRUE(LorvaneApp::backgroundCheckAllowed(1e300, now));
}

// Because nothing is offered, no last-run time is written and the gate stays open: the start-up
// check plus three returns to the welcome content give four requests.
TEST_F(Updates, WithoutAnOfferEveryWelcomeAppearanceAsksAgain) {
    LoopbackHttpServer server;
    LogCapture logs;
    auto app = appWithNothingNewer(server, logs);
    TestApp& t = *app;
    const std::string folder = folderURL(fs::temp_directory_path());
    for (int i = 0; i < 3; ++i) {
        // Setting an open project before each return gives returnToWelcome a project to leave, so
        // the welcome content appears again each time.
        t.app.setOpenProjectID(folder);
        t.app.returnToWelcome();
    }
    EXPECT_EQ(updateRequestsLogged(logs), 4u);
    // All four answers are awaited so that no transfer is still running when the application is
    // destroyed.
    ASSERT_TRUE(waitUntil([&] { return logs.count("Received zero version definitions") == 4; }));
    EXPECT_FALSE(userSettings().contains(kLastRunKey));
    EXPECT_TRUE(windowsOf(t, kNewVersionWindow).empty());
}

TEST_F(Updates, AFailedBackgroundCheckLeavesTheGateAsItWas) {
    LoopbackHttpServer server;
    // A 404 with an HTML body makes the background check fail.
    server.setResponse({.status = 404, .reason = "Not Found", .body = "<html><body>Not Found</body></html>"});
    userSettings().setValue(kLastRunKey, localTime(1, 12));
    LogCapture logs;
    TestApp t(server.baseUrl(), localTime(10, 12));
    ASSERT_TRUE(waitUntil([&] { return logs.containsPart("Error requesting version definitions: "); }));
    drainEvents();
    // The failure keeps the earlier stored day, opens no window and shows no alert on the main
    // window.
    EXPECT_EQ(userSettings().value(kLastRunKey).toDouble(), localTime(1, 12));
    EXPECT_TRUE(windowsOf(t, kNewVersionWindow).empty());
    EXPECT_EQ(shownAlert(t.mainWindow()), nullptr);
}

TEST_F(Updates, ASkippedReleaseIsNotOfferedInTheBackground) {
    LoopbackHttpServer server;
    server.setBody(QByteArray::fromStdString(manifestOf(kNewer.identifier)));
    userSettings().setValue(kSkippedKey, QString::fromStdString(kNewer.identifier));
    LogCapture logs;
    TestApp t(server.baseUrl());
    // A release whose identifier equals the skipped value is dropped; since nothing is offered, no
    // last-run time is written either.
    ASSERT_TRUE(waitUntil([&] { return logs.containsPart("is skipped because user preference"); }));
    drainEvents();
    EXPECT_TRUE(windowsOf(t, kNewVersionWindow).empty());
    EXPECT_FALSE(userSettings().contains(kLastRunKey));

    // "Reset NewVersionAvailableLatestSkipped" lets the next appearance offer it.
    entry(t.mainWindow(), QStringLiteral("Devutils"), QStringLiteral("Reset NewVersionAvailableLatestSkipped"))
        ->trigger();
    EXPECT_FALSE(userSettings().contains(kSkippedKey));
    t.app.welcomeContentShown();
    ASSERT_TRUE(waitUntil([&] { return !windowsOf(t, kNewVersionWindow).empty(); }));

    // "Reset NewVersionBackgroundCheckLastRun" opens the gate again the same day.
    ASSERT_TRUE(userSettings().contains(kLastRunKey));
    const std::size_t sent = updateRequestsLogged(logs);
    t.app.welcomeContentShown();
    EXPECT_EQ(updateRequestsLogged(logs), sent);
    entry(t.mainWindow(), QStringLiteral("Devutils"), QStringLiteral("Reset NewVersionBackgroundCheckLastRun"))
        ->trigger();
    EXPECT_FALSE(userSettings().contains(kLastRunKey));
    t.app.welcomeContentShown();
    EXPECT_EQ(updateRequestsLogged(logs), sent + 1);
    // The test ends after its last check does: Qt's network thread can lose
    // the objects of a transfer cut as the application ends.
    ASSERT_TRUE(waitUntil([&] { return logs.count("Successfully requested version definitions") == 3; }));
}

// ---------------------------------------------------------------------------
// The menus.

TEST_F(Updates, TheMenusHoldTheirEntriesInOrder) {
    TestApp t;
    MainWindow* window = t.mainWindow();
    const QStringList file = entryTitles(menuNamed(window, QStringLiteral("File")));
    ASSERT_TRUE(file.contains(QStringLiteral("Open Another Project…")));
    // Open Another Project comes directly after New Window, ignoring separators between them.
    EXPECT_EQ(file.indexOf(QStringLiteral("Open Another Project…")), file.indexOf(QStringLiteral("New Window")) + 1);
    const QStringList help = entryTitles(menuNamed(window, QStringLiteral("Help")));
    EXPECT_EQ(help, (QStringList{QStringLiteral("About Lorvane"), QStringLiteral("Check for Updates…")}));
    QMenu* devutils = menuNamed(window, QStringLiteral("Devutils"));
    ASSERT_NE(devutils, nullptr);
    EXPECT_EQ(entryTitles(devutils), (QStringList{QStringLiteral("Delete All Custom Item Types (Without Confirmation)"),
                                                  QStringLiteral("Open FSEvents Browser"),
                                                  QStringLiteral("Reset NewVersionAvailableLatestSkipped"),
                                                  QStringLiteral("Reset NewVersionBackgroundCheckLastRun"),
                                                  QStringLiteral("Test parse activity log")}));
    // Every Devutils entry is enabled, and only Open FSEvents Browser carries a shortcut,
    // Ctrl+Alt+2.
    for (QAction* action : devutils->actions()) {
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        const bool isFSEvents = action->text() == QStringLiteral("Open FSEvents Browser");
        EXPECT_EQ(action->shortcut(),
                  isFSEvents ? QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2) : QKeySequence());
    }
    // Devutils stands before Help.
    const auto menus = window->menuBar()->actions();
    EXPECT_LT(menus.indexOf(devutils->menuAction()), menus.indexOf(menuNamed(window, QStringLiteral("Help"))->menuAction()));
}

TEST_F(Updates, OpenAnotherProjectIsEnabledWhileAProjectIsOpen) {
    TestApp t;
    TempDir dir;
    QAction* openAnother = entry(t.mainWindow(), QStringLiteral("File"), QStringLiteral("Open Another Project…"));
    ASSERT_NE(openAnother, nullptr);
    // With no open project the entry starts disabled.
    EXPECT_FALSE(openAnother->isEnabled());

    const std::string projectID = registerProject(t, dir.path());
    t.app.setOpenProjectID(projectID);
    drainEvents();
    EXPECT_TRUE(openAnother->isEnabled());
    const int shown = t.welcomeShownCount;

    // Triggering it clears the open project, shows the welcome content exactly once more, disables
    // the entry again and unregisters the project.
    openAnother->trigger();
    drainEvents();
    EXPECT_FALSE(t.app.openProjectID());
    EXPECT_NE(t.welcome(), nullptr);
    EXPECT_EQ(t.welcomeShownCount, shown + 1);
    EXPECT_FALSE(openAnother->isEnabled());
    // The project's services are ended and unregistered.
    EXPECT_EQ(ProjectRegistry::shared().find(projectID), nullptr);
}

TEST_F(Updates, DeleteAllCustomItemTypesEmptiesTheOpenProjectsTypes) {
    TestApp t;
    TempDir dir;
    QAction* remove = entry(t.mainWindow(), QStringLiteral("Devutils"),
                            QStringLiteral("Delete All Custom Item Types (Without Confirmation)"));
    // The action's result is not checked here; the call only has to run without a project open.
    remove->trigger();  // no project: nothing happens

    const std::string projectID = registerProject(t, dir.path());
    const auto manager = ProjectRegistry::shared().find(projectID)->projectManager;
    manager->setCustomItemTypes({CustomItemType::create("Views"), CustomItemType::create("Models")});
    // The types are saved to disk first so that the reload below proves the deletion was
    // persisted, not merely made in memory.
    ASSERT_TRUE(manager->saveCustomItemTypes());
    t.app.setOpenProjectID(projectID);
    remove->trigger();
    EXPECT_TRUE(manager->customItemTypes().empty());
    // The project is read back from its folder to check that the stored custom item types are now
    // empty.
    const auto reread = ProjectManager::load(dir.path().string(), nullptr);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->customItemTypes().empty());
}

// A menu check offers a newer release even though its identifier is the skipped value, and it
// neither writes the last-run time nor shows an alert.
TEST_F(Updates, CheckForUpdatesOffersANewerReleaseEvenWhenSkipped) {
    LoopbackHttpServer server;
    LogCapture logs;
    auto app = appWithNothingNewer(server, logs);
    TestApp& t = *app;

    server.setBody(QByteArray::fromStdString(manifestOf(kNewer.identifier)));
    // The skip is stored after the first check has finished, so only the menu check below sees it.
    userSettings().setValue(kSkippedKey, QString::fromStdString(kNewer.identifier));
    entry(t.mainWindow(), QStringLiteral("Help"), QStringLiteral("Check for Updates…"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return !windowsOf(t, kNewVersionWindow).empty(); }));
    auto* view = qobject_cast<NewVersionAvailableView*>(windowsOf(t, kNewVersionWindow).front());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->notesBox()->toPlainText(), QStringLiteral("Notes"));
    // The menu check leaves the gate alone.
    EXPECT_FALSE(userSettings().contains(kLastRunKey));
    EXPECT_EQ(shownAlert(t.mainWindow()), nullptr);
}

TEST_F(Updates, CheckForUpdatesWithNothingNewerShowsTheAlertAndAFailureShowsNothing) {
    LoopbackHttpServer server;
    // A release of 0.0.1 is no newer than the build, so the start-up check logs the comparison and
    // shows nothing.
    server.setBody(QByteArray::fromStdString(manifestOf("0.0.1")));
    LogCapture logs;
    TestApp t(server.baseUrl());
    ASSERT_TRUE(waitUntil([&] { return logs.containsPart("is ≤ currentVersion"); }));
    drainEvents();
    EXPECT_EQ(t.alert(), nullptr);  // the background check shows nothing

    QAction* check = entry(t.mainWindow(), QStringLiteral("Help"), QStringLiteral("Check for Updates…"));
    // From the menu, the same answer shows the "No updates available." alert, and
    // showNoNewVersionAlert stays true until OK is clicked.
    check->trigger();
    ASSERT_TRUE(waitUntil([&] { return t.alert() != nullptr; }));
    EXPECT_EQ(t.alert()->text(), QStringLiteral("No updates available."));
    EXPECT_EQ(t.alert()->informativeText(), QStringLiteral("You're running the latest available version."));
    EXPECT_TRUE(t.app.showNoNewVersionAlert());
    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("OK")));
    EXPECT_FALSE(t.app.showNoNewVersionAlert());

    logs.clear();
    // From the menu, a failed request shows neither the alert nor a window.
    server.setResponse({.status = 404, .reason = "Not Found", .body = "<html>Not Found</html>"});
    check->trigger();
    ASSERT_TRUE(waitUntil([&] { return logs.containsPart("Error requesting version definitions: "); }));
    drainEvents();
    EXPECT_EQ(t.alert(), nullptr);
    EXPECT_FALSE(t.app.showNoNewVersionAlert());
    EXPECT_TRUE(windowsOf(t, kNewVersionWindow).empty());
}

TEST_F(Updates, AnAnswerAfterTheAppIsGoneDoesNothing) {
    LoopbackHttpServer server;
    // In stall mode the server accepts the request but never answers, so the application is
    // destroyed while the request is still pending.
    server.setResponse({.body = "[]\n", .mode = LoopbackHttpServer::Mode::stall});
    auto t = std::make_unique<TestApp>(server.baseUrl());
    ASSERT_TRUE(waitUntil([&] { return server.requestLines().size() == 1; }));
    t.reset();
    // Once the server sees the connection closed, drainEvents runs any late events, and the test
    // passes only if none of them fails.
    ASSERT_TRUE(waitUntil([&] { return server.closedConnections() == 1; }));
    drainEvents();
}

TEST_F(Updates, CtrlAlt2OpensOneFSEventsWindow) {
    TestApp t;
    MainWindow* window = t.mainWindow();
    // The main window must be shown and active for the Ctrl+Alt+2 key click to reach its shortcut.
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    drainEvents();
    ASSERT_EQ(windowsOf(t, QStringLiteral("fsevents")).size(), 1u);
    QWidget* fsevents = windowsOf(t, QStringLiteral("fsevents")).front();
    EXPECT_EQ(fsevents->windowTitle(), QStringLiteral("FSEvents"));
    EXPECT_EQ(fsevents->minimumSize(), QSize(1100, 480));

    // A second key press and the menu entry both reuse the FSEvents window already open rather
    // than opening another.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    entry(window, QStringLiteral("Devutils"), QStringLiteral("Open FSEvents Browser"))->trigger();
    drainEvents();
    ASSERT_EQ(windowsOf(t, QStringLiteral("fsevents")).size(), 1u);
    EXPECT_EQ(windowsOf(t, QStringLiteral("fsevents")).front(), fsevents);
}

TEST_F(Updates, TheFSEventsWindowFollowsTheOpenProject) {
    TestApp t;
    TempDir dir;
    auto* list = qobject_cast<FSEventsList*>(t.app.openWindow(QStringLiteral("fsevents")));
    ASSERT_NE(list, nullptr);
    const std::string folder = (dir.path() / "app").string();
    // Stores one event whose path lies inside a folder that is not yet a project.
    t.app.developerModelData().setFsevents({{QDateTime::currentDateTime(), {folder + "/lib/a.rb", std::nullopt, 1}}});
    // Column 1 of the first row is the event's path as the table shows it.
    const auto shownPath = [&] { return list->model()->index(0, 1).data().toString().toStdString(); };
    EXPECT_EQ(shownPath(), folder + "/lib/a.rb");

    // The folder is created before it is registered as the open project.
    fs::create_directories(folder);
    t.app.setOpenProjectID(registerProject(t, folder));
    // While the project is open, paths under its folder are shown relative to it with a leading
    // "./"; after returning to the welcome content the full path is shown again.
    EXPECT_EQ(shownPath(), "./lib/a.rb");
    t.app.returnToWelcome();
    EXPECT_EQ(shownPath(), folder + "/lib/a.rb");
}

}  // namespace
