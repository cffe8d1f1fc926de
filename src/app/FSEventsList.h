#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QTableView;

namespace lorvane {

class DeveloperModelData;
class FSEventsTableModel;

// The content of the window "fsevents": a filter bar ("Filter for path
// containing:", and a flag operation that is offered but not applied yet)
// over the table of DeveloperModelData's events.
class FSEventsList : public QWidget {
    Q_OBJECT

public:
    // The flag operation of the picker, not applied to the rows.
    enum class FlagFilterOperation { all, any };

    FSEventsList(DeveloperModelData& developerModelData, std::optional<std::string> projectDirectory,
                 QWidget* parent = nullptr);

    // The open project's folder (none without one): paths inside it are shown
    // relative to it.
    void setProjectDirectory(std::optional<std::string> directory);

    FlagFilterOperation selectedFlagFilterOperation() const;

    QLineEdit* pathFilterField() const { return m_pathFilter; }
    QComboBox* flagOperationPicker() const { return m_flagOperation; }
    QTableView* table() const { return m_table; }
    FSEventsTableModel* model() const { return m_model; }

private:
    QLineEdit* m_pathFilter;
    QComboBox* m_flagOperation;
    QTableView* m_table;
    FSEventsTableModel* m_model;
};

}  // namespace lorvane
