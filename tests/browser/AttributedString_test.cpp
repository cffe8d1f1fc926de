/*
 * Checks how an AttributedString, which is text plus styles laid over ranges, becomes StyledText
 * runs, and how AttributedTextView shows them. The helper described flattens each run into a
 * "text:bold:colour" string, so each table case compares as a plain string vector. The cases cover
 * empty text, no styles, overlapping styles, recolouring inside a range, a later style with the
 * same key, several ranges, a range running past the end and UTF-16 offsets.
 */
#include "browser/AttributedString.h"
#include "browser/AttributedTextView.h"

#include <QFont>

#include <gtest/gtest.h>

using namespace lorvane;
using styled::TextStyle;

namespace {

// Each run as "text:bold:colour" ("-" for what the run does not set).
std::vector<std::string> described(const StyledText& text) {
    std::vector<std::string> runs;
    for (const StyledText::Run& run : text.runs) {
        // A run counts as bold only when it sets a weight and that weight is QFont::Bold; a run
        // with no weight property reads "-".
        const bool bold = run.format.hasProperty(QTextFormat::FontWeight) && run.format.fontWeight() == QFont::Bold;
        const QString colour = run.format.hasProperty(QTextFormat::ForegroundBrush)
                                   ? run.format.foreground().color().name()
                                   : QStringLiteral("-");
        runs.push_back(run.text.toStdString() + ":" + (bold ? "bold" : "-") + ":" + colour.toStdString());
    }
    return runs;
}

AttributedString::Range rangeOf(const QString& string, const QString& part) {
    // QString::indexOf returns -1 when part is absent; every call in this file passes a part that
    // is present.
    return {string.indexOf(part), part.size()};
}

}  // namespace

TEST(StyledText, RendersEachRunWithItsStylesInOrder) {
    const TextStyle red = TextStyle::foregroundColor(Qt::red);
    const TextStyle blue = TextStyle::foregroundColor(Qt::blue);
    // Wrapping the lambda in a std::function that returns a single Range picks that overload of
    // addingStyle rather than the one returning a vector of ranges.
    const auto over = [](const char* part) {
        return std::function<AttributedString::Range(const QString&)>(
            [part](const QString& string) { return rangeOf(string, QString::fromUtf8(part)); });
    };
    struct Case {
        const char* what;
        AttributedString string;
        std::vector<std::string> runs;
    };
    const AttributedString abc(QStringLiteral("abc"));
    const Case cases[] = {
        {"empty", AttributedString(), {}},
        {"no styles", AttributedString(QStringLiteral("plain"), {}), {"plain:-:-"}},
        {"bold over b", abc.addingStyle(TextStyle::bold(), over("b")), {"a:-:-", "b:bold:-", "c:-:-"}},
        {"colour and bold over one range", abc.addingStyle(red, over("bc")).addingStyle(TextStyle::bold(), over("bc")),
         {"a:-:-", "bc:bold:#ff0000"}},
        {"recolouring part of a range", AttributedString(QStringLiteral("abcd"), {red}).addingStyle(blue, over("bc")),
         {"a:-:#ff0000", "bc:-:#0000ff", "d:-:#ff0000"}},
        {"the later style of a key wins", AttributedString(QStringLiteral("ab"), {red, TextStyle::bold(), blue}),
         {"ab:bold:#0000ff"}},
        {"several ranges in order",
         abc.addingStyle(TextStyle::bold(),
                         std::function<std::vector<AttributedString::Range>(const QString&)>(
                             [](const QString&) { return std::vector<AttributedString::Range>{{0, 1}, {2, 5}}; })),
         {"a:bold:-", "b:-:-", "c:bold:-"}},
        {"a range past the end is cut", abc.addingStyle(red, [](const QString&) { return AttributedString::Range{1, 9}; }),
         {"a:-:-", "bc:-:#ff0000"}},
        {"UTF-16 offsets", AttributedString(QStringLiteral("\U0001F600x")).addingStyle(TextStyle::bold(), over("x")),
         {"\xF0\x9F\x98\x80:-:-", "x:bold:-"}},
    };
    // The streamed case name identifies which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(described(StyledText::from(c.string)), c.runs) << c.what;

    // Adding makes a copy.
    EXPECT_EQ(described(StyledText::from(abc)), std::vector<std::string>{"abc:-:-"});
    EXPECT_EQ(TextStyle::bold().key, "TextStyleBold");
    EXPECT_EQ(red.key, "TextStyleForegroundColor");
}

TEST(StyledText, TheViewShowsTheRunsAsPlainText) {
    AttributedTextView view;
    const AttributedString string =
        AttributedString(QStringLiteral("<b>a</b>c")).addingStyle(TextStyle::bold(), [](const QString&) {
            return AttributedString::Range{0, 3};
        });
    view.setAttributedText(StyledText::from(string));
    EXPECT_EQ(view.toPlainText(), "<b>a</b>c");
    EXPECT_EQ(view.attributedText().runs.size(), 2u);
}
