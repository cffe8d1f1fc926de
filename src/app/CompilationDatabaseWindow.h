#pragma once

#include <memory>

class QWidget;

namespace lorvane {

class LorvaneApp;

// The content of the "create-swift-compilation-database" window for the open
// project's wizard store: the wizard above a flexible spacer. Its "Close
// current project" returns the main window to the welcome content, then
// closes the window that shows it.
QWidget* makeCompilationDatabaseWindow(const std::shared_ptr<void>& store, LorvaneApp& app);

}  // namespace lorvane
