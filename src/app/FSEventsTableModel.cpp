/*
 * Turns DeveloperModelData's file-system events into table rows. refilter keeps the indexes of the
 * events whose shown path matches the filter, and data() formats each cell on demand from the
 * event at that index. refilter runs at construction, on every fseventsChanged signal, and
 * whenever the project directory or path filter actually changes; each run resets the whole model.
 * Filtering and display both go through shownEventPath, so a row matches on exactly the path text
 * it shows. Timestamps go through one ICU date formatter, made once per model.
 */
#include "app/FSEventsTableModel.h"

#include "platform/Text.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <array>

namespace lorvane {

namespace {

// The array index is the bit number: entry n names bit 1 << n. Bits 22 to 31 have no entry and
// never appear in the text.
constexpr std::array<const char*, 22> kFlagNames = {
    ".mustScanSubDirs", ".userDropped",       ".kernelDropped",  ".idsWrapped",       ".historyDone",
    ".rootChanged",     ".mount",             ".unmount",        ".itemCreated",      ".itemRemoved",
    ".itemInodeMetaMod", ".itemRenamed",      ".itemModified",   ".itemFinderInfoMod", ".itemChangeOwner",
    ".itemXattrMod",    ".itemIsFile",        ".itemIsDir",      ".itemIsSymlink",    ".ownEvent",
    ".itemIsHardlink",  ".itemIsLastHardlink",
};

}  // namespace

std::string fsEventFlagsText(std::optional<std::uint32_t> flags) {
    if (!flags)
        return {};
    std::string text = "[";
    // Example: flags 0x101 sets bits 0 and 8, which gives "[.mustScanSubDirs,.itemCreated]".
    for (std::size_t bit = 0; bit < kFlagNames.size(); ++bit) {
        if ((*flags & (std::uint32_t(1) << bit)) == 0)
            continue;
        // A size above 1 means a name already follows the opening bracket, so commas go only
        // between names.
        if (text.size() > 1)
            text += ',';
        text += kFlagNames[bit];
    }
    return text + "]";
}

std::string shownEventPath(std::string_view path, const std::optional<std::string>& projectDirectory) {
    // An empty directory must be excluded here: find of an empty string matches at from itself, so
    // from would never advance and the loop would not end.
    if (!projectDirectory || projectDirectory->empty())
        return std::string(path);
    std::string shown;
    std::size_t from = 0;
    for (;;) {
        // Each search resumes after the previous match, so matches never overlap. Example: path
        // "/p/a/p/b" with directory "/p" gives "./a./b".
        const std::size_t found = path.find(*projectDirectory, from);
        if (found == std::string_view::npos)
            break;
        shown.append(path.substr(from, found - from));
        shown += '.';
        from = found + projectDirectory->size();
    }
    shown.append(path.substr(from));
    return shown;
}

// If ICU cannot build the pattern, m_format stays null and format() returns empty strings, which
// leaves the Time column blank.
FSEventTimestampFormatter::FSEventTimestampFormatter() {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("MM/dd HH:mm:ss.SSS z"),
                                                          icu::Locale::getDefault(), status);
    if (U_SUCCESS(status))
        m_format = std::move(format);
}

// Defined here, where SimpleDateFormat is a complete type, so the unique_ptr can delete it; the
// header only forward-declares the class.
FSEventTimestampFormatter::~FSEventTimestampFormatter() = default;

std::string FSEventTimestampFormatter::format(const QDateTime& timestamp) const {
    if (!m_format || !timestamp.isValid())
        return {};
    icu::UnicodeString text;
    // UDate counts milliseconds since 1970 as a double, the same unit as toMSecsSinceEpoch, so no
    // scaling is needed.
    m_format->format(static_cast<UDate>(timestamp.toMSecsSinceEpoch()), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

FSEventsTableModel::FSEventsTableModel(DeveloperModelData& data, QObject* parent)
    : QAbstractTableModel(parent), m_data(&data) {
    // Connected before the first refilter, so no change to the events can be missed between the
    // two.
    connect(&data, &DeveloperModelData::fseventsChanged, this, &FSEventsTableModel::refilter);
    refilter();
}

FSEventsTableModel::~FSEventsTableModel() = default;

void FSEventsTableModel::setProjectDirectory(std::optional<std::string> directory) {
    // Comparing first skips a full model reset when the directory is unchanged.
    if (directory == m_projectDirectory)
        return;
    m_projectDirectory = std::move(directory);
    refilter();
}

void FSEventsTableModel::setPathFilter(const QString& filter) {
    if (filter == m_pathFilter)
        return;
    m_pathFilter = filter;
    refilter();
}

void FSEventsTableModel::refilter() {
    // The reset brackets the whole rebuild, so views drop every index at once; m_rows may change
    // only between these two calls.
    beginResetModel();
    m_rows.clear();
    if (m_data) {
        const auto& events = m_data->fsevents();
        // The filter is lower-cased once, and each event's shown path is lower-cased per event.
        // Example: filter "foo.swift" matches the shown path "./Sources/Foo.swift".
        const std::string filter = text::lowercased(text::fromQString(m_pathFilter));
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (filter.empty() ||
                text::contains(text::lowercased(shownEventPath(events[i].event.path, m_projectDirectory)), filter))
                m_rows.push_back(i);
        }
    }
    endResetModel();
}

// Callers must pass a row in [0, rowCount()); m_rows.at throws std::out_of_range outside that
// range.
const DisplayableFSEvent& FSEventsTableModel::eventAt(int row) const { return m_data->fsevents()[m_rows.at(row)]; }

int FSEventsTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invalid root parent has rows, and any valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FSEventsTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant FSEventsTableModel::data(const QModelIndex& index, int role) const {
    // Rejects every role except DisplayRole, and rejects stale indexes whose row lies beyond the
    // current filtered list.
    if (role != Qt::DisplayRole || !index.isValid() || !m_data || index.row() >= rowCount())
        return {};
    const DisplayableFSEvent& row = eventAt(index.row());
    switch (index.column()) {
    case timeColumn:
        return text::toQString(m_formatter.format(row.timestamp));
    case pathColumn:
        return text::toQString(shownEventPath(row.event.path, m_projectDirectory));
    case flagsColumn:
        return text::toQString(fsEventFlagsText(row.event.flags));
    case idColumn:
        // An event without an id shows an empty cell; otherwise the id is printed as an unsigned
        // 64-bit number.
        if (!row.event.id)
            return QString();
        return QString::number(static_cast<qulonglong>(*row.event.id));
    default:
        return {};
    }
}

QVariant FSEventsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and every role other than DisplayRole fall back to the base class defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case timeColumn:
        return QStringLiteral("Time");
    case pathColumn:
        return QStringLiteral("Path");
    case flagsColumn:
        return QStringLiteral("Flags");
    case idColumn:
        return QStringLiteral("ID");
    default:
        return {};
    }
}

Qt::ItemFlags FSEventsTableModel::flags(const QModelIndex& index) const {
    // Cells are enabled only: not selectable and not editable, which matches the view's
    // NoSelection setting.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace lorvane
