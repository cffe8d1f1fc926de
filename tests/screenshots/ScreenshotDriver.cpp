// Starts the application as main does, on copies of the fixtures, walks it
// through its windows and states and saves each as <window-id>-<state>.png in
// the folder given as the only argument. Run by tools/screenshots under Xvfb.

#include "app/Alerts.h"
#include "app/CompilationDatabaseWindow.h"
#include "app/LorvaneApp.h"
#include "app/MainWindow.h"
#include "app/ProjectPage.h"
#include "app/RecentProjects.h"
#include "app/WelcomeView.h"
#include "compiledb/CreateSwiftCompilationDatabaseStore.h"
#include "platform/FileUrl.h"
#include "project/ProjectConfig.h"
#include "project/ServerTrust.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

QString outDir;
int failures = 0;

bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(const QPixmap& pixmap, const QString& name) {
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!pixmap.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

void saveWindow(QWidget* window, const QString& name) {
    settle();
    save(window->grab(), name);
}

// The window with its alert drawn over it where a sheet would be.
void saveAlert(QWidget* window, const QString& name) {
    if (!waitFor([&] { return shownAlert(window) != nullptr; }, 3000)) {
        std::fprintf(stderr, "no alert for %s\n", qPrintable(name));
        ++failures;
        return;
    }
    settle();
    QMessageBox* box = shownAlert(window);
    QPixmap composed = window->grab();
    const QPixmap sheet = box->grab();
    QPainter painter(&composed);
    painter.fillRect(composed.rect(), QColor(0, 0, 0, 60));
    painter.drawPixmap((composed.width() - sheet.width()) / 2, 30, sheet);
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawRect((composed.width() - sheet.width()) / 2, 30, sheet.width() - 1, sheet.height() - 1);
    painter.end();
    save(composed, name);
}

void clickAlert(QWidget* window, const QString& text) {
    QMessageBox* box = shownAlert(window);
    if (!box)
        return;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            button->click();
    settle();
}

std::string url(const fs::path& path) { return fileurl::fileUrlFromPath(path.string(), true); }

void writeConfig(const fs::path& folder, const ProjectConfig& config) {
    fs::create_directories(folder / "ProjectConfig.orrelinlorvproj");
    FILE* file = std::fopen((folder / "ProjectConfig.orrelinlorvproj/config.json").c_str(), "w");
    const std::string text = config.toJsonText();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}


// The wizard's four steps, their states set through the store's own actions
// (there is no xcodebuild here to produce them).
void saveCompilationDatabaseSteps(LorvaneApp& app, const fs::path& root) {
    using Feature = compiledb::CreateSwiftCompilationDatabaseFeature;
    using namespace compiledb;
    const fs::path folder = root / "Weather App";
    fs::create_directories(folder);
    Feature feature;
    feature.projectConfig.directory = folder.string();
    feature.projectConfig.language = ProjectConfig::CodeLanguage::swift;
    feature.projectConfig.languageServerConfig.serverType = ProjectConfig::LanguageServer::sourceKitLSP;
    auto store = makeCreateSwiftCompilationDatabaseStore(feature, EffectRunner::synchronous);
    QWidget* window = makeCompilationDatabaseWindow(store, app);
    window->setWindowTitle(QStringLiteral("Create Swift Compilation Database"));
    window->setFixedSize(680, 500);
    store->send(Feature::Reset{});
    window->show();
    store->send(Feature::Reset{});  // the empty folder's failed search, undone
    saveWindow(window, QStringLiteral("create-swift-compilation-database-1-start"));

    const auto fileUrl = [](const fs::path& path) { return fileurl::fileUrlFromPath(path.string()); };
    const URL projectFile = url(folder / "Weather.xcodeproj");
    store->send(Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::found(projectFile)});
    store->send(Feature::SetLoadXcodeSchemesStatus{
        LoadXcodeSchemesStatus::loaded({{"Weather"}, {"Weather Widget"}, {"Weather Tests"}})});
    store->send(Feature::Binding{"Weather"});
    store->send(Feature::HoverStep{Feature::Step::buildProject});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-1-scheme"));

    store->send(Feature::HoverStep{std::nullopt});
    store->send(Feature::SetBuildID{"1765670400"});
    store->send(Feature::SelectStep{Feature::Step::buildProject});
    store->send(Feature::ShowBuildCommandCopied{});
    waitFor([] { return false; }, 300);  // the fade
    saveWindow(window, QStringLiteral("create-swift-compilation-database-2-build"));

    store->send(Feature::HideBuildCommandCopied{});
    store->send(Feature::SelectStep{Feature::Step::findBuildLog});
    store->send(Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::found(
        fileUrl(folder / ".orrelin/xcodebuild/derived-data-1765670400/Logs/Build/5F3A1C2E.xcactivitylog"))});
    std::vector<FileItem> files;
    for (const char* name : {"Sources/App/WeatherApp.swift", "Sources/App/ContentView.swift",
                             "Sources/Forecast/ForecastService.swift", "Sources/Forecast/Models/DailyForecast.swift",
                             "Sources/Forecast/Models/HourlyForecast.swift", "Sources/Location/LocationProvider.swift",
                             "Sources/Widgets/Views/A Rather Long File Name For The Large Widget Timeline.swift",
                             "Sources/Settings/SettingsView.swift"})
        files.push_back({url(folder), fileUrl(folder / name), "swiftc -module-name Weather"});
    store->send(Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loaded(files)});
    store->send(Feature::ToggleSelectFileItems{{files[0], files[1], files[2], files[5]}, true});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-3-files"));

    store->send(Feature::SelectStep{Feature::Step::writeCompilationDatabase});
    store->send(Feature::SetWriteCompilationDatabaseStatus{
        WriteCompilationDatabaseStatus::done(fileUrl(folder / "compile_commands.json"))});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-4-written"));

    store->send(Feature::SetWriteCompilationDatabaseStatus{
        WriteCompilationDatabaseStatus::error("The file “compile_commands.json” couldn’t be saved because you don’t "
                                              "have permission.")});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-4-error"));
    window->close();
    delete window;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", QDir(work.path()).filePath(QStringLiteral("config")).toUtf8());
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orrelin"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvane"));
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);
    const fs::path root = work.path().toStdString();

    // Fixture copies.
    const fs::path project = root / "typescript-project";
    fs::copy(fs::path(LORVANE_FIXTURES) / "typescript-project", project, fs::copy_options::recursive);
    const fs::path unsupported = root / "notes";
    fs::create_directories(unsupported);
    const fs::path broken = root / "web client";
    fs::copy(fs::path(LORVANE_FIXTURES) / "typescript-project", broken, fs::copy_options::recursive);

    auto app = std::make_unique<LorvaneApp>();
    qint64 firstPaint = -1;
    QObject::connect(app.get(), &LorvaneApp::welcomeFirstPainted, [&](qint64 ms) { firstPaint = ms; });
    app->start();
    auto mainWindow = [&] { return app->router().openWindows(QStringLiteral("main")).back(); };
    waitFor([&] { return firstPaint >= 0; });
    std::printf("first paint of the welcome content: %lld ms after LorvaneApp's construction\n",
                static_cast<long long>(firstPaint));
    saveWindow(mainWindow(), QStringLiteral("main-welcome-empty"));

    // Recents: a fresh main window reads them.
    storeRecentProjects({{"Typescript Project", url(project)},
                         {"Web Client", url(broken)},
                         {"A Project With A Rather Long Name That Does Not Fit",
                          "file:///home/developer/work/clients/northwind/archive/2024/a%20project%20with%20a%20rather"
                          "%20long%20name%20that%20does%20not%20fit/"},
                         {"Notes", url(unsupported)}});
    QWidget* first = mainWindow();
    app->openWindow(QStringLiteral("main"));
    first->close();
    settle();
    saveWindow(mainWindow(), QStringLiteral("main-welcome-recents"));
    auto* welcome = qobject_cast<MainWindow*>(mainWindow())->welcome();

    // The alerts.
    welcome->openProject(url(unsupported));
    saveAlert(mainWindow(), QStringLiteral("main-alert-unsupported-project"));
    clickAlert(mainWindow(), QStringLiteral("OK"));

    welcome->openProject(url(root / "moved away"));
    saveAlert(mainWindow(), QStringLiteral("main-alert-project-folder-not-found"));
    clickAlert(mainWindow(), QStringLiteral("OK"));

    // Cloned settings: the trust prompt, declined.
    ProjectConfig cloned;
    cloned.directory = broken.string();
    cloned.language = ProjectConfig::CodeLanguage::typescript;
    cloned.languageServerConfig.serverType = ProjectConfig::LanguageServer::typescript;
    cloned.languageServerConfig.executablePath = (root / "tools/typescript-language-server").string();
    cloned.languageServerConfig.launchArguments = {"--stdio"};
    cloned.languageServerConfig.environment =
        std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"NODE_OPTIONS", "--require ./setup.js"}};
    writeConfig(broken, cloned);
    welcome->openProject(url(broken));
    saveAlert(mainWindow(), QStringLiteral("main-trust-prompt"));
    clickAlert(mainWindow(), QStringLiteral("Don't Run"));
    saveAlert(mainWindow(), QStringLiteral("main-alert-server-not-started"));
    clickAlert(mainWindow(), QStringLiteral("Ok"));

    // Approved, but the program is missing.
    ServerTrust::approve(cloned);
    welcome->openProject(url(broken));
    saveAlert(mainWindow(), QStringLiteral("main-alert-error-running-language-server"));
    clickAlert(mainWindow(), QStringLiteral("Edit Server Settings…"));
    if (auto windows = app->router().openWindows(QStringLiteral("typescript-server-config")); !windows.empty()) {
        saveWindow(windows.front(), QStringLiteral("typescript-server-config-project"));
        windows.front()->close();
    }
    QWidget* defaults = app->openWindow(QStringLiteral("typescript-server-config"));
    saveWindow(defaults, QStringLiteral("typescript-server-config-defaults"));
    defaults->close();

    // Settings that cannot be read, and a settings folder that cannot be made.
    fs::create_directories(project / "ProjectConfig.orrelinlorvproj");
    {
        FILE* file = std::fopen((project / "ProjectConfig.orrelinlorvproj/config.json").c_str(), "w");
        std::fputs("{\"version\": 1,", file);
        std::fclose(file);
    }
    const fs::path blocked = root / "blocked";
    fs::copy(fs::path(LORVANE_FIXTURES) / "typescript-project", blocked, fs::copy_options::recursive);
    FILE* file = std::fopen((blocked / "ProjectConfig.orrelinlorvproj").c_str(), "w");
    std::fclose(file);
    welcome->openProject(url(blocked));
    saveAlert(mainWindow(), QStringLiteral("main-alert-settings-not-saved"));
    clickAlert(mainWindow(), QStringLiteral("OK"));
    if (app->openProjectID()) {
        app->returnToWelcome();
        settle();
    }
    welcome = qobject_cast<MainWindow*>(mainWindow())->welcome();

    // The project page: the fixture with the defaults (the pinned server is
    // first on PATH), after its unreadable settings were moved aside.
    welcome->openProject(url(project));
    saveAlert(mainWindow(), QStringLiteral("main-alert-settings-moved-aside"));
    clickAlert(mainWindow(), QStringLiteral("OK"));
    auto* page = qobject_cast<ProjectPage*>(qobject_cast<MainWindow*>(mainWindow())->content());
    if (!page) {
        std::fprintf(stderr, "the project did not open\n");
        ++failures;
    } else {
        if (!waitFor([&] { return page->statusText().endsWith(QStringLiteral("Ready")); }, 90000))
            std::fprintf(stderr, "the server did not become ready: %s\n", qPrintable(page->statusText()));
        saveWindow(mainWindow(), QStringLiteral("main-project"));
    }

    app->setShowNoNewVersionAlert(true);
    saveAlert(mainWindow(), QStringLiteral("main-alert-no-updates"));
    clickAlert(mainWindow(), QStringLiteral("OK"));

    saveWindow(app->openWindow(QStringLiteral("create-swift-compilation-database")),
               QStringLiteral("create-swift-compilation-database-empty"));

    saveCompilationDatabaseSteps(*app, root);

    app.reset();
    QSettings().clear();
    return failures == 0 ? 0 : 1;
}
