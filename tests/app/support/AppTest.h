#pragma once

#include "app/Alerts.h"
#include "app/LorvaneApp.h"
#include "app/MainWindow.h"
#include "app/WelcomeView.h"
#include "platform/FileUrl.h"
#include "project/ProjectConfig.h"
#include "project/ProjectRegistry.h"
#include "project/ServerTrust.h"
#include "app/support/Folders.h"
#include "lsp/support/FakeServer.h"
#include "support/TestUtil.h"
#include "support/UserSettings.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::test {

// Approves a project's server settings for its folder, as "Run Server" does.
inline void approveServerConfig(const ProjectConfig& config) { ServerTrust::approve(config); }

// Writes the folder's settings for typescript-language-server from
// tools/peers and approves them, as "Run Server" does; false when the server
// is missing (run tools/setup).
[[nodiscard]] inline bool approveTypescriptPeerConfig(const std::filesystem::path& folder) {
    const std::string server = peersBinDir() + "/typescript-language-server";
    if (!std::filesystem::exists(server))
        return false;
    const ProjectConfig config =
        projectConfig(serverConfig(LanguageServer::typescript, server, {"--stdio"},
                                   std::map<std::string, std::string>{{"PATH", nodeFolder() + ":/usr/bin:/bin"}}),
                      folder.string());
    writeProjectConfig(folder, config);
    approveServerConfig(config);
    return true;
}

// The first label below root that shows text, or nullptr.
inline QLabel* labelWithText(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

// The folder URL text of a path, as the open routine receives it.
inline std::string folderURL(const std::filesystem::path& path) {
    return fileurl::fileUrlFromPath(path.string(), true);
}

// The application with its outside ties recorded: the URLs it opened, the
// folders a chooser answers (none: cancelled), the trust prompts it asked
// (answered with trustAnswer, or kept for later when it is none). Update
// checks go to updateBaseUrl (none without one), with a clock that reads
// nowSeconds and a transfer timeout long enough for a loaded machine.
class TestApp {
public:
    explicit TestApp(QString updateBaseUrl = QString(), double now = 1765000000.0)
        : nowSeconds(now), app(environment(std::move(updateBaseUrl))) {
        app.start();
    }
    ~TestApp() {
        // The projects end as they do when the application quits: their
        // watchers stop and their servers' endings finish now, not when the
        // last window lets go of them. A watcher thread that still ran when
        // the test's folders are removed would log while the program exits,
        // and an ending under way would outlive the event loop it needs.
        app.endAllProjects();
        ProjectRegistry::shared().reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    MainWindow* mainWindow(std::size_t index = 0) {
        const auto windows = app.router().openWindows(QStringLiteral("main"));
        return index < windows.size() ? qobject_cast<MainWindow*>(windows[index]) : nullptr;
    }
    WelcomeView* welcome() { return mainWindow() ? mainWindow()->welcome() : nullptr; }

    // The alert shown on the first main window now, or nullptr.
    QMessageBox* alert() { return shownAlert(mainWindow()); }

    // Clicks the shown alert's button with that text; false when none.
    bool clickAlertButton(const QString& text) {
        QMessageBox* box = alert();
        if (!box)
            return false;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                drainEvents();
                return true;
            }
        }
        return false;
    }

    std::vector<QUrl> openedUrls;
    std::deque<std::optional<QString>> chooserAnswers;
    int chooserCalls = 0;
    std::optional<bool> trustAnswer = false;
    std::vector<TrustRequest> trustRequests;
    std::vector<std::function<void(bool)>> pendingTrustAnswers;
    int welcomeShownCount = 0;
    std::deque<std::optional<QString>> activityLogAnswers;
    double nowSeconds;
    LorvaneApp app;

private:
    // Takes the first of the answers; none (cancelled) when none is left.
    // The answer is the returned object itself, made empty and then moved
    // into, rather than a copy that is moved out again: g++ can't follow
    // that a copy's string is read only when it holds one, and warns when
    // it optimises.
    static std::optional<QString> takeAnswer(std::deque<std::optional<QString>>& answers) {
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = std::move(answers.front());
            answers.pop_front();
        }
        return answer;
    }

    AppEnvironment environment(QString updateBaseUrl) {
        AppEnvironment environment;
        environment.updateBaseUrl = std::move(updateBaseUrl);
        environment.updateTransferTimeout = std::chrono::seconds(30);
        environment.now = [this] { return nowSeconds; };
        environment.chooseActivityLog = [this](QWidget*) { return takeAnswer(activityLogAnswers); };
        environment.openUrl = [this](const QUrl& url) { openedUrls.push_back(url); };
        environment.chooseFolder = [this](QWidget*) {
            ++chooserCalls;
            return takeAnswer(chooserAnswers);
        };
        environment.trustPrompt = [this](QWidget*, const TrustRequest& request, std::function<void(bool)> answer) {
            trustRequests.push_back(request);
            if (trustAnswer)
                answer(*trustAnswer);
            else
                pendingTrustAnswers.push_back(std::move(answer));
        };
        environment.welcomeShown = [this] { ++welcomeShownCount; };
        return environment;
    }
};

}  // namespace lorvane::test
