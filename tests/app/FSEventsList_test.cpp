// The file-system events window: its model's rows, cells and filter, and the
// window's filter bar.

#include "app/DeveloperModelData.h"
#include "app/FSEventsList.h"
#include "app/FSEventsTableModel.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace lorvane;

namespace {

// Every event built here has time zero in UTC; flags default to none and the id defaults to 1.
DisplayableFSEvent event(std::string path, std::optional<std::uint32_t> flags = std::nullopt, std::uint64_t id = 1) {
    return {QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), {std::move(path), flags, id}};
}

// Reads each row's shown path text, so the results reflect both the filter and the replacement of
// the project directory.
std::vector<std::string> shownPaths(const FSEventsTableModel& model) {
    std::vector<std::string> paths;
    for (int row = 0; row < model.rowCount(); ++row)
        paths.push_back(model.index(row, FSEventsTableModel::pathColumn).data().toString().toStdString());
    return paths;
}

TEST(FSEventsTable, FiltersOnTheShownPathIgnoringCase) {
    DeveloperModelData data({event("/p/app/Src/main.rb", {}, 1), event("/p/app/lib/a.rb", {}, 2),
                             event("/elsewhere/src lib/b.rb", {}, 3), event("/p/app/docs/README", {}, 4)});
    FSEventsTableModel model(data);
    // With directory "/p/app", "/p/app/Src/main.rb" shows as "./Src/main.rb", and the filter
    // matches that shown text: "SRC" finds "Src" and "src lib" ignoring case, while "/p/app" finds
    // nothing. A trailing slash, as in "/p/app/", is replaced too, giving ".Src/main.rb". Without
    // a directory, a single blank matches only the path that contains a space.
    const struct {
        std::optional<std::string> directory;
        QString filter;
        std::vector<std::string> shown;
    } cases[] = {
        {std::nullopt, QString(), {"/p/app/Src/main.rb", "/p/app/lib/a.rb", "/elsewhere/src lib/b.rb", "/p/app/docs/README"}},
        {"/p/app", QStringLiteral("SRC"), {"./Src/main.rb", "/elsewhere/src lib/b.rb"}},
        {"/p/app", QStringLiteral("/p/app"), {}},
        {"/p/app", QStringLiteral("./lib"), {"./lib/a.rb"}},
        {"/p/app/", QString(), {".Src/main.rb", ".lib/a.rb", "/elsewhere/src lib/b.rb", ".docs/README"}},
        {std::nullopt, QStringLiteral("/p/app"), {"/p/app/Src/main.rb", "/p/app/lib/a.rb", "/p/app/docs/README"}},
        // Blanks are a filter like any other.
        {std::nullopt, QStringLiteral(" "), {"/elsewhere/src lib/b.rb"}},
        {std::nullopt, QStringLiteral("  "), {}},
        {std::nullopt, QStringLiteral("readme"), {"/p/app/docs/README"}},
    };
    // The directory is set before the filter in every case, so no case inherits the previous
    // case's directory.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.toStdString() + " in " + c.directory.value_or("(no project)"));
        model.setProjectDirectory(c.directory);
        model.setPathFilter(c.filter);
        EXPECT_EQ(shownPaths(model), c.shown);
    }
}

TEST(FSEventsTable, EveryOccurrenceOfTheFolderIsReplaced) {
    // "/p/x" occurs twice in "/p/x/p/x/a", and each occurrence becomes ".", giving "." + "." +
    // "/a" = "../a".
    EXPECT_EQ(shownEventPath("/p/x/p/x/a", std::string("/p/x")), "../a");
    EXPECT_EQ(shownEventPath("/q/a", std::string("/p")), "/q/a");
    // An empty directory leaves the path as it is.
    EXPECT_EQ(shownEventPath("/q/a", std::string()), "/q/a");
}

TEST(FSEventsTable, FlagsNameBitsZeroToTwentyOne) {
    using namespace fsevent;
    // Absent flags give an empty string, while zero gives "[]", so no flags and no bits set show
    // differently.
    EXPECT_EQ(fsEventFlagsText(std::nullopt), "");
    EXPECT_EQ(fsEventFlagsText(0u), "[]");
    EXPECT_EQ(fsEventFlagsText(kItemCreated | kItemIsFile), "[.itemCreated,.itemIsFile]");
    EXPECT_EQ(fsEventFlagsText(kMustScanSubDirs | kRootChanged | kItemRemoved | kItemRenamed | kItemModified | kItemIsDir),
              "[.mustScanSubDirs,.rootChanged,.itemRemoved,.itemRenamed,.itemModified,.itemIsDir]");
    // A value that sets only bits above 21 names nothing and still shows the brackets.
    EXPECT_EQ(fsEventFlagsText(0xFFC00000u), "[]");
    // Bit 21 is named and bit 22 is dropped.
    EXPECT_EQ(fsEventFlagsText(1u << 21 | 1u << 22), "[.itemIsLastHardlink]");
    const std::string all = fsEventFlagsText(0xFFFFFFFFu);
    // With every bit set there are 21 commas, so 22 names for bits 0 through 21, listed from bit 0
    // upward.
    EXPECT_EQ(std::count(all.begin(), all.end(), ','), 21);
    EXPECT_TRUE(all.starts_with("[.mustScanSubDirs,.userDropped,.kernelDropped,.idsWrapped,.historyDone,"));
}

TEST(FSEventsTable, CellsShowTimeFlagsAndUnsignedId) {
    // The ICU default locale and time zone are fixed, so the time text does not depend on the
    // machine; the status is not checked.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    // The largest 64-bit id must show as its unsigned digits, not as a negative number.
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    DisplayableFSEvent row{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC),
                           {"/a", fsevent::kItemModified, largest}};
    DeveloperModelData data({row, event("/b")});
    FSEventsTableModel model(data);
    ASSERT_EQ(model.rowCount(), 2);
    // The time shows month, day, time with milliseconds and the zone, and leaves out the year.
    EXPECT_EQ(model.index(0, FSEventsTableModel::timeColumn).data().toString(), QStringLiteral("03/04 05:06:07.089 UTC"));
    EXPECT_EQ(model.index(0, FSEventsTableModel::flagsColumn).data().toString(), QStringLiteral("[.itemModified]"));
    EXPECT_EQ(model.index(0, FSEventsTableModel::idColumn).data().toString(), QStringLiteral("18446744073709551615"));
    // A row without flags has an empty flags cell, not "[]".
    EXPECT_EQ(model.index(1, FSEventsTableModel::flagsColumn).data().toString(), QString());
    const QStringList titles{QStringLiteral("Time"), QStringLiteral("Path"), QStringLiteral("Flags"), QStringLiteral("ID")};
    for (int column = 0; column < model.columnCount(); ++column)
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), titles[column]);

    // The list follows the model.
    data.setFsevents({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(FSEventsWindow, ShowsTheFilterBarAndAnEmptyTable) {
    DeveloperModelData data;
    FSEventsList list(data, std::nullopt);
    QStringList labels;
    // Each label is also checked to show its text as plain text.
    for (QLabel* label : list.findChildren<QLabel*>()) {
        labels << label->text();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    for (const char* text : {"Filter for path containing:", "AND", "of the selected flags:", "TK"})
        EXPECT_TRUE(labels.contains(QLatin1String(text))) << text;
    EXPECT_EQ(list.pathFilterField()->placeholderText(), QStringLiteral("Foobar.swift"));
    QComboBox* picker = list.flagOperationPicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("All"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Any"));
    // The picker has a fixed width of 70.
    EXPECT_EQ(picker->width(), 70);
    EXPECT_EQ(list.selectedFlagFilterOperation(), FSEventsList::FlagFilterOperation::all);
    QTableView* table = list.table();
    EXPECT_EQ(table->model()->rowCount(), 0);
    EXPECT_EQ(table->model()->columnCount(), 4);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_FALSE(table->isSortingEnabled());
    EXPECT_EQ(table->columnWidth(FSEventsTableModel::timeColumn), 160);
    EXPECT_EQ(table->columnWidth(FSEventsTableModel::idColumn), 100);
}

// Only the path field narrows the rows; switching the flag operation between All and Any leaves
// them as they are.
TEST(FSEventsWindow, TheFieldFiltersAndThePickerChangesNothing) {
    DeveloperModelData data({event("/p/one.swift", {}, 1), event("/p/Foobar.swift", {}, 2), event("/p/two.swift", {}, 3)});
    FSEventsList list(data, std::nullopt);
    auto ids = [&] {
        std::vector<QString> result;
        for (int row = 0; row < list.table()->model()->rowCount(); ++row)
            result.push_back(list.table()->model()->index(row, FSEventsTableModel::idColumn).data().toString());
        return result;
    };
    const std::vector<QString> all{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    EXPECT_EQ(ids(), all);
    // Index 1 is "Any".
    list.flagOperationPicker()->setCurrentIndex(1);
    EXPECT_EQ(list.selectedFlagFilterOperation(), FSEventsList::FlagFilterOperation::any);
    EXPECT_EQ(ids(), all);
    // setText alone refilters the rows, and "FOOBAR" matches "Foobar.swift" ignoring case.
    list.pathFilterField()->setText(QStringLiteral("FOOBAR"));
    EXPECT_EQ(ids(), std::vector<QString>{QStringLiteral("2")});
    list.flagOperationPicker()->setCurrentIndex(0);
    EXPECT_EQ(ids(), std::vector<QString>{QStringLiteral("2")});
    // Clearing the field brings every event back.
    list.pathFilterField()->clear();
    EXPECT_EQ(ids(), all);
}

}  // namespace
