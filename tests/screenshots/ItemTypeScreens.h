#pragma once

#include <QString>

#include <functional>

class QPixmap;

// The item-type editor, its preview, the delete confirmation and the project
// settings panes, on a small project of their own; save stores a picture
// as <name>.png.
void saveItemTypeScreens(const std::function<void(const QPixmap& picture, const QString& name)>& save);

namespace lorvane {
class ProjectPage;
}

// The same parts in the open project window: the TypeScript settings pane
// as the content column shows it, the editor sheet and the delete
// confirmation over the window.
void saveItemTypeWindowScreens(lorvane::ProjectPage* page,
                               const std::function<void(const QPixmap& picture, const QString& name)>& save);
