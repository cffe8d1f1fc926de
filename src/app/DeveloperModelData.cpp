/*
 * Holds the developer window's event list. setFsevents always emits fseventsChanged, even when the
 * new list equals the old one.
 */
#include "app/DeveloperModelData.h"

namespace lorvane {

DeveloperModelData::DeveloperModelData(std::vector<DisplayableFSEvent> fsevents, QObject* parent)
    : QObject(parent), m_fsevents(std::move(fsevents)) {}

void DeveloperModelData::setFsevents(std::vector<DisplayableFSEvent> fsevents) {
    m_fsevents = std::move(fsevents);
    Q_EMIT fseventsChanged();
}

}  // namespace lorvane
