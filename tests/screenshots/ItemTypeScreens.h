#pragma once

#include <QString>

#include <functional>

class QPixmap;

// The item-type editor, its preview, the delete confirmation and the project
// settings panes, on a small project of their own; save stores a picture
// as <name>.png.
void saveItemTypeScreens(const std::function<void(const QPixmap& picture, const QString& name)>& save);
