#pragma once

#include "app/DeveloperModelData.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class SimpleDateFormat;
U_NAMESPACE_END

namespace lorvane {

// The names of the FSEvents item flags present in flags, by bit number
// (bits 0 to 21; the others have no name): "[.itemCreated,.itemIsFile]",
// "[]" for none named, "" when there is no flag set.
std::string fsEventFlagsText(std::optional<std::uint32_t> flags);

// The path as the table shows it: every occurrence of the project's folder
// (its configured directory exactly as stored) replaced by ".", or the path
// unchanged without a project.
std::string shownEventPath(std::string_view path, const std::optional<std::string>& projectDirectory);

// Formats the Time column with "MM/dd HH:mm:ss.SSS z" in the user's locale
// and time zone.
class FSEventTimestampFormatter {
public:
    FSEventTimestampFormatter();
    ~FSEventTimestampFormatter();
    std::string format(const QDateTime& timestamp) const;

private:
    std::unique_ptr<icu::SimpleDateFormat> m_format;
};

// The event table of the file-system events window over DeveloperModelData:
// columns "Time", "Path", "Flags" and "ID"; the rows are the events whose
// shown path contains the path filter, both lower-cased (all of them for an
// empty filter), in the model's order.
class FSEventsTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { timeColumn, pathColumn, flagsColumn, idColumn, columnCount_ };

    explicit FSEventsTableModel(DeveloperModelData& data, QObject* parent = nullptr);
    ~FSEventsTableModel() override;

    // The open project's folder; none while no project is open.
    void setProjectDirectory(std::optional<std::string> directory);
    void setPathFilter(const QString& filter);
    const QString& pathFilter() const { return m_pathFilter; }

    // The event shown in a row.
    const DisplayableFSEvent& eventAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void refilter();

    QPointer<DeveloperModelData> m_data;
    std::optional<std::string> m_projectDirectory;
    QString m_pathFilter;
    std::vector<std::size_t> m_rows;  // indexes into the model's events
    FSEventTimestampFormatter m_formatter;
};

}  // namespace lorvane
