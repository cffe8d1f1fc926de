#include "app/CompilationDatabaseWindow.h"

#include "app/LorvaneApp.h"
#include "compiledb/window/CreateSwiftCompilationDatabase.h"

#include <QPointer>
#include <QVBoxLayout>

namespace lorvane {

QWidget* makeCompilationDatabaseWindow(const std::shared_ptr<void>& store, LorvaneApp& app) {
    auto* window = new QWidget();
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> alive(window);
    QPointer<LorvaneApp> application(&app);
    // The registry's slot holds only wizard stores.
    auto wizard = std::static_pointer_cast<compiledb::CreateSwiftCompilationDatabaseStore>(store);
    layout->addWidget(new compiledb::CreateSwiftCompilationDatabase(
                          [alive] {
                              if (alive)
                                  alive->window()->close();
                          },
                          std::move(wizard),
                          [application] {
                              if (application)
                                  application->returnToWelcome();
                          },
                          {}, window),
                      1, Qt::AlignHCenter);
    // The spacer below takes what the wizard leaves (its step list and
    // panes already fill the height).
    layout->addStretch(0);
    return window;
}

}  // namespace lorvane
