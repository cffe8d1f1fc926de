#pragma once

#include "platform/FileSystemEvent.h"

#include <QDateTime>
#include <QObject>

#include <vector>

namespace lorvane {

// One row of the file-system events window: when the event was recorded,
// and the event. Identified by the event's id, which every event put into
// the list carries.
struct DisplayableFSEvent {
    QDateTime timestamp;
    FileSystemEvent event;

    bool operator==(const DisplayableFSEvent&) const = default;
};

// The file-system events that the developer window lists, for the whole run.
// Nothing in the application adds events; a feeder would append on the main
// thread.
class DeveloperModelData : public QObject {
    Q_OBJECT

public:
    explicit DeveloperModelData(std::vector<DisplayableFSEvent> fsevents = {}, QObject* parent = nullptr);

    const std::vector<DisplayableFSEvent>& fsevents() const { return m_fsevents; }
    void setFsevents(std::vector<DisplayableFSEvent> fsevents);

Q_SIGNALS:
    void fseventsChanged();

private:
    std::vector<DisplayableFSEvent> m_fsevents;
};

}  // namespace lorvane
