/*
 * Builds the file-system events window: a filter bar made of a path field and an All/Any picker,
 * above a read-only table backed by an FSEventsTableModel. Text typed in the path field goes
 * straight to the model through a signal connection, and the model then filters its rows again.
 * The project directory reaches the model at construction and again through setProjectDirectory.
 * The picker's choice is only read back through selectedFlagFilterOperation.
 */
#include "app/FSEventsList.h"

#include "app/FSEventsTableModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// Plain-text format keeps Qt from taking label text that looks like markup as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

FSEventsList::FSEventsList(DeveloperModelData& developerModelData, std::optional<std::string> projectDirectory,
                           QWidget* parent)
    : QWidget(parent) {
    // Passing this installs the vertical layout on the widget. The nested layouts added to it
    // become its children through addLayout, so none of them is deleted by hand.
    auto* layout = new QVBoxLayout(this);

    auto* filterBar = new QHBoxLayout();
    auto* pathGroup = new QVBoxLayout();
    pathGroup->addWidget(plainLabel(QStringLiteral("Filter for path containing:"), this));
    m_pathFilter = new QLineEdit(this);
    m_pathFilter->setPlaceholderText(QStringLiteral("Foobar.swift"));
    pathGroup->addWidget(m_pathFilter);
    filterBar->addLayout(pathGroup);
    filterBar->addWidget(plainLabel(QStringLiteral("AND"), this));
    auto* flagGroup = new QVBoxLayout();
    auto* flagRow = new QHBoxLayout();
    m_flagOperation = new QComboBox(this);
    // Each item carries a data value beside its label, but selectedFlagFilterOperation reads the
    // current index instead. Reordering these items therefore changes which enum value comes out.
    m_flagOperation->addItem(QStringLiteral("All"), QStringLiteral("all"));
    m_flagOperation->addItem(QStringLiteral("Any"), QStringLiteral("any"));
    m_flagOperation->setFixedWidth(70);
    flagRow->addWidget(m_flagOperation);
    flagRow->addWidget(plainLabel(QStringLiteral("of the selected flags:"), this));
    flagGroup->addLayout(flagRow);
    flagGroup->addWidget(plainLabel(QStringLiteral("TK"), this));
    filterBar->addLayout(flagGroup);
    layout->addLayout(filterBar);

    // The model is parented to this widget and lives as long as it does. Its constructor already
    // filters once with no project directory, and setProjectDirectory filters again only if the
    // moved-in directory differs from none.
    m_model = new FSEventsTableModel(developerModelData, this);
    m_model->setProjectDirectory(std::move(projectDirectory));
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    // No selection, sorting or editing: rows stay in the model's order, and the model's flags
    // offer only ItemIsEnabled.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setSortingEnabled(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    QHeaderView* header = m_table->horizontalHeader();
    // Time and ID keep the fixed widths set below (160 and 100 pixels), while Path and Flags share
    // the remaining width.
    header->setSectionResizeMode(FSEventsTableModel::timeColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(FSEventsTableModel::pathColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FSEventsTableModel::flagsColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FSEventsTableModel::idColumn, QHeaderView::Fixed);
    m_table->setColumnWidth(FSEventsTableModel::timeColumn, 160);
    m_table->setColumnWidth(FSEventsTableModel::idColumn, 100);
    layout->addWidget(m_table, 1);

    // Every edit reaches setPathFilter. It ignores text that has not changed; otherwise it resets
    // the whole model.
    connect(m_pathFilter, &QLineEdit::textChanged, m_model, &FSEventsTableModel::setPathFilter);
}

void FSEventsList::setProjectDirectory(std::optional<std::string> directory) {
    m_model->setProjectDirectory(std::move(directory));
}

FSEventsList::FlagFilterOperation FSEventsList::selectedFlagFilterOperation() const {
    // Index 1 is the "Any" item. Any other index, including -1 for an empty picker, gives all.
    return m_flagOperation->currentIndex() == 1 ? FlagFilterOperation::any : FlagFilterOperation::all;
}

}  // namespace lorvane
