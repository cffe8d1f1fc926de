/*
 * Shows the recent projects as a fixed-width list beside the welcome content. RecentProjectsModel
 * holds the entries and gives each row its name and folder path, RecentProjectDelegate paints a
 * row from those roles, and RecentProjectsList owns both with the QListView. fromStoredData
 * decodes only the first rows on the calling thread. When more remain, readRestOf decodes the
 * whole data on a pool thread and posts back to the main thread either the rows beyond those
 * already shown or, when the data proves unusable, the empty state. A shared cancel flag, set by
 * the destructor, ends that decode early, and double-click and unmodified Return both go through
 * activateSelection to the callback.
 */
#include "app/RecentProjectsList.h"

#include "app/WelcomeView.h"
#include "browser/Icons.h"
#include "browser/TextStyles.h"
#include "browser/VisualEffectBackground.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// Widget width (also the fallback row width), row height, icon size, the gap between icon and
// text, and the gap between the name and path lines.
constexpr int kWidth = 250;
constexpr int kRowHeight = 40;
constexpr QSize kIconSize(24, 29);
constexpr int kSpacing = 12;
constexpr int kLineSpacing = 4;

// One icon for every list: its engine keeps what it drew, so a new welcome
// content does not look the theme up and draw the image again.
const QIcon& documentIcon() {
    static const QIcon icon = themedIcon(QStringLiteral("text-x-generic"), QStringLiteral("doc"));
    return icon;
}

// Callers test the event type first, since the cast to QKeyEvent holds only for key events; true
// just for Return or Enter pressed with no modifier.
bool isReturn(const QEvent* event) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier;
}

}  // namespace

RecentProjectsModel::RecentProjectsModel(RecentProjects projects, QObject* parent)
    : QAbstractListModel(parent), m_projects(std::move(projects)) {}

void RecentProjectsModel::appendProjects(RecentProjects more) {
    // An empty batch returns early, since beginInsertRows would otherwise be given a last row
    // below its first.
    if (more.empty())
        return;
    // The new rows take positions size through size+count−1: with 100 shown and 30 more, rows 100
    // to 129. The begin/end pair around the insert lets attached views add the rows.
    beginInsertRows(QModelIndex(), int(m_projects.size()), int(m_projects.size() + more.size()) - 1);
    m_projects.insert(m_projects.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    endInsertRows();
}

// A flat list: only the invisible root has children.
int RecentProjectsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_projects.size());
}

// Out-of-range rows and unknown roles yield an invalid QVariant; the tooltip asks data again for
// PathRole, so it always matches the path line.
QVariant RecentProjectsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_projects.size()))
        return {};
    const RecentProject& project = m_projects[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return text::toQString(project.name);
    case PathRole:
        return text::toQString(folderPathOfURL(project.url));
    case Qt::ToolTipRole:
        return data(index, PathRole);
    default:
        return {};
    }
}

// Icon, fonts and their metrics are fixed here, so each paint call reuses them instead of
// rebuilding them per row.
RecentProjectDelegate::RecentProjectDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      m_icon(documentIcon()),
      m_nameFont(fontFor(TextStyle::body)),
      m_pathFont(fontFor(TextStyle::caption)),
      m_nameMetrics(m_nameFont),
      m_pathMetrics(m_pathFont) {}

QSize RecentProjectDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Rows take the view's width when the option has one, else 250; the height is always 40, which
    // the list's uniform item sizes rely on.
    return QSize(option.rect.width() > 0 ? option.rect.width() : kWidth, kRowHeight);
}

void RecentProjectDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // Only a selected row has a background of its own: the style's full
    // item drawing is not needed for the others.
    if (selected) {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    }

    // Insets of 8 on both sides. For a 250-wide row at x 0, the area spans 8 to 241, the 24×29
    // icon sits at top+5 ((40−29)/2), and the text starts at 8+23+1+12 = 44 with a width of 241−44
    // = 197; a row too narrow clamps the width at 0.
    const QRect area = option.rect.adjusted(8, 0, -8, 0);
    const QRect iconRect(area.left(), area.top() + (area.height() - kIconSize.height()) / 2, kIconSize.width(),
                         kIconSize.height());
    m_icon.paint(painter, iconRect);

    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    const int textLeft = iconRect.right() + 1 + kSpacing;
    const int textWidth = std::max(0, area.right() - textLeft);
    // The name line, the 4-point gap and the path line are centred as one block in the row.
    const int textHeight = m_nameMetrics.height() + kLineSpacing + m_pathMetrics.height();
    const int top = area.top() + (area.height() - textHeight) / 2;

    painter->save();
    QColor color = option.palette.color(textRole);
    painter->setPen(color);
    painter->setFont(m_nameFont);
    // The name is cut at its end; the path below is cut at its head, so its last folders stay
    // visible.
    const QString name = m_nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth);
    painter->drawText(QRect(textLeft, top, textWidth, m_nameMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, name);
    // The path uses the name's colour at 80% opacity; save and restore keep these pen and font
    // changes out of later painting.
    color.setAlphaF(0.8f);
    painter->setPen(color);
    painter->setFont(m_pathFont);
    const QString path =
        m_pathMetrics.elidedText(index.data(RecentProjectsModel::PathRole).toString(), Qt::ElideLeft, textWidth);
    painter->drawText(QRect(textLeft, top + m_nameMetrics.height() + kLineSpacing, textWidth, m_pathMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, path);
    painter->restore();
}

// With no projects the view is never created: only the empty state is built and m_list stays null,
// which selectedProjectID and eventFilter check. Otherwise the list allows single selection
// without editing, and the first row whose id equals selectedProjectID becomes current.
RecentProjectsList::RecentProjectsList(RecentProjects projects, std::optional<std::string> selectedProjectID,
                                       DoubleClick didDoubleClick, QWidget* parent)
    : QWidget(parent), m_didDoubleClick(std::move(didDoubleClick)) {
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_model = new RecentProjectsModel(std::move(projects), this);
    if (m_model->projects().empty()) {
        showEmptyState();
        return;
    }
    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RecentProjectDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideLeft);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::NoContextMenu);
    m_list->setAutoFillBackground(true);
    m_list->setBackgroundRole(QPalette::AlternateBase);
    // The filter lets this widget see Return in the list before any shortcut does.
    m_list->installEventFilter(this);
    layout->addWidget(m_list);
    if (selectedProjectID) {
        const RecentProjects& all = m_model->projects();
        for (std::size_t row = 0; row < all.size(); ++row) {
            if (all[row].id() == *selectedProjectID) {
                m_list->setCurrentIndex(m_model->index(int(row)));
                break;
            }
        }
    }
    // The clicked index is ignored: activateSelection acts on the current selection.
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex&) { activateSelection(); });
}

// Stops a decode that readRestOf may still be running. The flag is shared, so the pool task keeps
// it alive after this widget is gone.
RecentProjectsList::~RecentProjectsList() { m_cancelled->store(true); }

RecentProjectsList* RecentProjectsList::fromStoredData(const QByteArray& data, DoubleClick didDoubleClick,
                                                       QWidget* parent) {
    // Enough rows for any window; the rest does not delay the first paint.
    constexpr std::size_t kFirstRows = 100;
    // Only a first batch of up to 100 entries is decoded here, synchronously, and no row is
    // preselected.
    RecentProjectsFront front = decodeRecentProjectsFront(data, kFirstRows);
    auto* list = new RecentProjectsList(std::move(front.projects), std::nullopt, std::move(didDoubleClick), parent);
    // Any remaining entries arrive later from readRestOf.
    if (!front.complete)
        list->readRestOf(data);
    return list;
}

void RecentProjectsList::readRestOf(const QByteArray& data) {
    // The worker decodes from the start of data with no limit and keeps the entries from index
    // known onward, so rows already shown are not added twice: with known 100 and 250 stored, 150
    // are appended.
    const std::size_t known = m_model->projects().size();
    QPointer<RecentProjectsList> self(this);
    // data, the count and the cancel flag are captured by value; self is a QPointer and is read
    // only on the main thread, where the widget may by then be gone.
    QThreadPool::globalInstance()->start([data, known, self, cancelled = m_cancelled] {
        RecentProjectsFront all = decodeRecentProjectsFront(data, std::size_t(-1), cancelled.get());
        if (!all.complete)
            return;  // cancelled: the view is gone
        // Held through a shared pointer so the posted task captures it without copying the rows.
        auto rest = std::make_shared<RecentProjects>();
        if (all.projects.size() > known)
            rest->assign(std::make_move_iterator(all.projects.begin() + std::ptrdiff_t(known)),
                         std::make_move_iterator(all.projects.end()));
        // A full decode that yields nothing means the stored data as a whole is unusable, even
        // though its front was read; the list is then replaced by the empty state.
        const bool usable = !all.projects.empty();
        postToMain(applicationContext(), [self, rest, usable] {
            if (!self)
                return;
            if (!usable) {
                self->showEmptyState();
                return;
            }
            self->m_model->appendProjects(std::move(*rest));
        });
    });
}

// Replaces the list, if there is one, with a centred plain-text label on a sidebar background;
// deleteLater lets events already queued for the view finish first. Used both at construction and
// after a failed full decode.
void RecentProjectsList::showEmptyState() {
    if (m_list) {
        m_list->hide();
        m_list->deleteLater();
        m_list = nullptr;
    }
    auto* background = new VisualEffectBackground(VisualEffectBackground::Material::sidebar,
                                                  VisualEffectBackground::BlendingMode::behindWindow, false, this);
    auto* inner = new QVBoxLayout(background);
    auto* empty = new QLabel(QStringLiteral("No recent projects"), background);
    empty->setObjectName(QStringLiteral("noRecentProjects"));
    empty->setTextFormat(Qt::PlainText);
    empty->setFont(fontFor(TextStyle::title3));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    inner->addStretch(1);
    inner->addWidget(empty);
    inner->addStretch(1);
    layout()->addWidget(background);
}

// None while the empty state shows or nothing is selected; with single selection, the first
// selected index is the only one.
std::optional<std::string> RecentProjectsList::selectedProjectID() const {
    if (!m_list)
        return std::nullopt;
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return std::nullopt;
    return m_model->projects()[std::size_t(selected.first().row())].id();
}

void RecentProjectsList::activateSelection() {
    // Does nothing without a callback or a selection. The selected id is looked up again in the
    // model, and the matching entry is copied before the call.
    if (!m_didDoubleClick)
        return;
    const auto selected = selectedProjectID();
    if (!selected)
        return;
    for (const RecentProject& project : m_model->projects()) {
        if (project.id() == *selected) {
            // The callback may replace this view: keep the project.
            const RecentProject chosen = project;
            m_didDoubleClick(chosen);
            return;
        }
    }
}

bool RecentProjectsList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list) {
        // Return in the list opens its row, not the welcome's default action.
        if (event->type() == QEvent::ShortcutOverride && isReturn(event)) {
            event->accept();
            return true;
        }
        // Accepting ShortcutOverride above keeps the welcome's Return shortcut from firing; the
        // key press that follows then reaches this branch and opens the selection.
        if (event->type() == QEvent::KeyPress && isReturn(event)) {
            activateSelection();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lorvane
