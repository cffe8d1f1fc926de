/*
 * Checks URLSet, a set of URL texts, against std::set<std::string>. A seeded random run of batch
 * inserts and erases compares contents, size, emptiness, membership, lower bounds and equality
 * after every round. It also checks that copies taken beforehand keep their contents. A second
 * test checks that equality depends only on the texts held, not on how the set was built.
 */
#include "compiledb/FileItem.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace lorvane::compiledb;

namespace {

std::vector<std::string> contents(const URLSet& set) {
    return {set.begin(), set.end()};
}

std::vector<std::string> contents(const std::set<std::string>& set) {
    return {set.begin(), set.end()};
}

}  // namespace

// Inserting and erasing batches in any order, with repeats, urls that are
// prefixes of others and the empty url, does what a std::set of the texts
// does; copies made on the way keep their own contents.
TEST(URLSet, BatchesChangeItAsASetOfTheTextsChanges) {
    // Covers the empty text, a text that prefixes others, case, a percent escape and non-ASCII
    // bytes, so ordering must match std::string comparison.
    const std::vector<std::string> urls = {"",
                                           "file:///p/a",
                                           "file:///p/a.swift",
                                           "file:///p/a/b.swift",
                                           "file:///p/A.swift",
                                           "file:///p/My%20App/b.swift",
                                           "file:///p/\xC3\xBC.swift",
                                           "file:///q/z.swift"};
    // The fixed seed keeps the 300 rounds reproducible; batches of 0 to 5 urls may repeat an
    // entry.
    std::mt19937 random(7);
    URLSet set;
    std::set<std::string> model;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string_view> batch;
        for (std::size_t n = random() % 6; n > 0; --n)
            batch.push_back(urls[random() % urls.size()]);
        // Copy taken before the change; the checks below prove the change did not alter it.
        const URLSet before = set;
        const std::vector<std::string> beforeContents = contents(model);
        if (random() % 2) {
            set.insert(batch);
            model.insert(batch.begin(), batch.end());
        } else {
            set.erase(batch);
            for (const auto url : batch)
                model.erase(std::string(url));
        }
        ASSERT_EQ(contents(set), contents(model)) << "round " << round;
        ASSERT_EQ(set.size(), model.size());
        ASSERT_EQ(set.empty(), model.empty());
        ASSERT_EQ(contents(before), beforeContents);
        // Equality must follow the texts, e.g. erasing a url that is absent leaves the set equal
        // to its earlier copy.
        ASSERT_EQ(set == before, contents(model) == beforeContents);
        for (const auto& url : urls) {
            ASSERT_EQ(set.contains(url), model.contains(url)) << url;
            // lowerBound must return the first text not less than url, and end exactly when
            // std::set does.
            const auto found = set.lowerBound(url);
            const auto expected = model.lower_bound(url);
            ASSERT_EQ(found == set.end(), expected == model.end());
            if (expected != model.end()) {
                ASSERT_EQ(*found, *expected);
            }
        }
    }
}

TEST(URLSet, EqualSetsCompareEqualHoweverTheyWereMade) {
    URLSet made;
    made.insert({"file:///p/b", "file:///p/c"});
    made.insert({"file:///p/a"});
    made.erase({"file:///p/c", "file:///p/x"});
    EXPECT_EQ(made, (URLSet{"file:///p/a", "file:///p/b"}));
    EXPECT_NE(made, (URLSet{"file:///p/a", "file:///p/bb"}));
    EXPECT_NE(made, (URLSet{"file:///p/ab"}));
    // The same texts one after another, cut in other places.
    EXPECT_NE((URLSet{"x", "yz"}), (URLSet{"xy", "z"}));
    made.erase({"file:///p/a", "file:///p/b"});
    EXPECT_EQ(made, URLSet());
    EXPECT_TRUE(made.empty());
}
