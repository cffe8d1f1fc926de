/*
 * Tests the recent-projects list: how opening a project reorders it, how it round-trips through
 * its stored byte form, how the user setting holds it, and how names are capitalized. Entries are
 * built from a single letter with a matching file URL, and names() joins the entries' names in
 * order, so a whole list reads as one string such as "CBA". Each test builds its expected list
 * directly and compares it with what the functions return.
 */
#include "app/RecentProjects.h"
#include "app/support/AppTest.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

// Entries with the same letter share a URL. The tests below treat the URL as the entry's identity,
// so the name can change while the entry stays the same.
RecentProject entry(const std::string& letter) { return {letter, "file:///p/" + letter + "/"}; }

std::string names(const RecentProjects& projects) {
    std::string out;
    for (const auto& project : projects)
        out += project.name;
    return out;
}

}  // namespace

TEST(RecentProjects, OpeningMovesAnEntryToTheFrontOrAddsIt) {
    struct Step {
        std::string opened;
        std::string expected;
    };
    // Reopening moves an entry to the front without duplicating it. After A, B and C the list is
    // CBA; opening B gives BCA; opening the entry already at the front leaves the order as it was.
    const Step steps[] = {
        {"A", "A"}, {"B", "BA"}, {"C", "CBA"}, {"B", "BCA"}, {"C", "CBA"}, {"C", "CBA"}, {"A", "ACB"},
    };
    RecentProjects projects;
    for (const Step& step : steps) {
        projects = updatedRecentProjects(projects, entry(step.opened));
        EXPECT_EQ(names(projects), step.expected) << "after opening " << step.opened;
    }
}

TEST(RecentProjects, AnEntryKeepsTheNameItWasFirstRecordedWith) {
    RecentProjects projects = {entry("A"), {"Old Name", "file:///p/B/"}};
    // Same URL with a new name: the entry moves to the front but keeps the name "Old Name".
    projects = updatedRecentProjects(projects, {"New Name", "file:///p/B/"});
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0], (RecentProject{"Old Name", "file:///p/B/"}));
}

TEST(RecentProjects, TheStoredFormReadsBackAndJunkReadsAsEmpty) {
    const RecentProjects projects = {{"My App", "file:///p/my%20app/"}, {"Ünïcode “x”", "file:///p/u/"}};
    EXPECT_EQ(decodeRecentProjects(encodeRecentProjects(projects)), projects);
    // An empty list also survives the round trip.
    EXPECT_TRUE(decodeRecentProjects(encodeRecentProjects({})).empty());

    // Each of these is rejected whole: an empty input, non-JSON bytes, a top-level object, an
    // entry with no url, a non-string name, a non-object element after a good one, and an array
    // that is never closed.
    const char* junk[] = {
        "",
        "bplist00\x01\x02",
        "{\"name\": \"a\", \"url\": \"b\"}",
        "[{\"name\": \"a\"}]",
        "[{\"name\": 1, \"url\": \"b\"}]",
        "[{\"name\": \"a\", \"url\": \"b\"}, 3]",
        "[{\"name\": \"a\", \"url\": \"b\"}",
    };
    for (const char* data : junk)
        EXPECT_TRUE(decodeRecentProjects(QByteArray(data)).empty()) << data;
}

TEST(RecentProjects, TheUserSettingHoldsTheList) {
    test::ScopedUserSettings settings;
    EXPECT_TRUE(readRecentProjects().empty());
    storeRecentProjects({entry("A"), entry("B")});
    EXPECT_EQ(names(readRecentProjects()), "AB");
    // Junk is written straight into the same setting key, and it must read back as an empty list
    // rather than as an error.
    QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).setValue(kRecentProjectsKey, QByteArray("junk"));
    EXPECT_TRUE(readRecentProjects().empty());
}

TEST(RecentProjects, NamesAreCapitalizedWordByWord) {
    // Only the first letter of each space- or tab-separated word is upper-cased, and the rest of
    // the word is lower-cased. A hyphen does not start a word, runs of spaces are kept, and a word
    // that starts with a digit keeps it.
    const std::pair<const char*, const char*> cases[] = {
        {"my app", "My App"},       {"myApp", "Myapp"},         {"MY APP", "My App"},
        {"my-app", "My-app"},       {"  two  spaces", "  Two  Spaces"}, {"élan vital", "Élan Vital"},
        {"tab\tseparated", "Tab\tSeparated"}, {"", ""},         {"42 things", "42 Things"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(capitalized(input), expected) << input;
}
