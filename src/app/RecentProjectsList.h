#pragma once

#include "app/RecentProjects.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace lorvane {

// The recent projects as list rows: the display role is the name, the
// path role the folder's path.
class RecentProjectsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { PathRole = Qt::UserRole + 1 };

    explicit RecentProjectsModel(RecentProjects projects, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const RecentProjects& projects() const { return m_projects; }
    // Adds rows at the end.
    void appendProjects(RecentProjects more);

private:
    RecentProjects m_projects;
};

// One row: the document icon (24×29), the name and under it the path in
// the caption font, cut at its head when it does not fit; 40 points high.
class RecentProjectDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit RecentProjectDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QIcon m_icon;
    QFont m_nameFont;
    QFont m_pathFont;
    QFontMetrics m_nameMetrics;
    QFontMetrics m_pathMetrics;
};

// The recent projects on the right of the welcome content, 250 points
// wide: "No recent projects" when there are none, else the list, whose
// double-click or Return calls didDoubleClick with the selected project.
class RecentProjectsList : public QWidget {
    Q_OBJECT

public:
    using DoubleClick = std::function<void(const RecentProject& project)>;

    RecentProjectsList(RecentProjects projects, std::optional<std::string> selectedProjectID,
                       DoubleClick didDoubleClick, QWidget* parent = nullptr);

    ~RecentProjectsList() override;

    // Shows the stored list: its front at once, the rest once read on a
    // background thread (unusable data then shows "No recent projects").
    static RecentProjectsList* fromStoredData(const QByteArray& data, DoubleClick didDoubleClick,
                                              QWidget* parent = nullptr);

    // The list, or nullptr when there are no projects.
    QListView* listView() const { return m_list; }
    const RecentProjects& projects() const { return m_model->projects(); }
    std::optional<std::string> selectedProjectID() const;

    // The primary action: the selected project, if any, to didDoubleClick.
    void activateSelection();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showEmptyState();
    void readRestOf(const QByteArray& data);

    DoubleClick m_didDoubleClick;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    QListView* m_list = nullptr;
    RecentProjectsModel* m_model = nullptr;
};

}  // namespace lorvane
