#pragma once

#include <QMainWindow>
#include <QPointer>

class QStackedWidget;

namespace lorvane {

class LorvaneApp;
class WelcomeView;

// The window "main": the welcome content while no project is open, the
// project page once one is; every main window follows the application's
// open project. Carries the menus and the "No updates available." alert.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(LorvaneApp& app, QWidget* parent = nullptr);

    // The content shown now: a WelcomeView or the project page.
    QWidget* content() const { return m_content; }
    WelcomeView* welcome() const;

protected:
    // Closing the last main window leaves the open project.
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuildContent();
    void buildMenus();
    void presentNoNewVersionAlert();

    LorvaneApp& m_app;
    QStackedWidget* m_stack;
    QPointer<QWidget> m_content;
    bool m_closing = false;
};

}  // namespace lorvane
