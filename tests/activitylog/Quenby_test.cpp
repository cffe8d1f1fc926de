#include "activitylog/Quenby.h"

#include <gtest/gtest.h>

#include <set>

using lorvane::activitylog::Quenby;

TEST(Quenby, KnownPathsGiveXcodesFolderLetters) {
    struct Case { std::string path; std::string letters; };
    const Case cases[] = {
        {"/tmp/App/App.xcodeproj", "enacbnisnvkspeblbktqqorcdbit"},
        {"", "geeiplgzvdzvzoguieglldlvndzq"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Quenby::hash(c.path), c.letters) << c.path;
}

TEST(Quenby, HashesTheTextUnchanged) {
    const std::string paths[] = {
        "/tmp/App/App.xcodeproj", "/tmp/App/App.xcodeproj/", "/p/Caf\xC3\xA9.xcodeproj", "/p/Cafe\xCC\x81.xcodeproj",
        std::string(10000, 'x'),
    };
    std::set<std::string> seen;
    for (const auto& path : paths) {
        const std::string letters = Quenby::hash(path);
        ASSERT_EQ(letters.size(), 28u);
        for (char c : letters)
            EXPECT_TRUE(c >= 'a' && c <= 'z') << letters;
        // Each half is a 64-bit value in 14 base-26 digits, so it starts with a..h.
        EXPECT_LE(letters[0], 'h');
        EXPECT_LE(letters[14], 'h');
        seen.insert(letters);
    }
    // A trailing separator and a decomposed accent each give other letters.
    EXPECT_EQ(seen.size(), std::size(paths));
}
