/*
 * These tests check how the exclusions editor turns its text into a list of patterns and back, and
 * when it hands that list to its callback. patternsFromText splits at every kind of line break and
 * keeps empty pieces, and textFromPatterns joins patterns with a single line feed. The view tests
 * show the editor, edit it, and check that only the save button and real focus moves inside the
 * window call the callback.
 */
#include "browser/TypescriptProjectExclusionsView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lorvane;
using Patterns = std::vector<std::string>;

// QTextDocument rewrites CR and U+2029, so splitting is checked on strings.
TEST(TypescriptProjectExclusionsView, TextSplitsAtEveryLineBreakKeepingEmptyPieces) {
    struct Case {
        QString text;
        Patterns patterns;
    };
    // CR and LF each count as a break, so "a\r\nb" gives three pieces, with the empty text between
    // them kept as "". The last case shows that spaces, tabs and backslashes are kept as they
    // stand, with no trimming.
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}},
        {"a\r\nb", {"a", "", "b"}},
        {"a\rb", {"a", "b"}},
        {QString::fromUtf16(u"a\u2028b"), {"a", "b"}},
        {QString::fromUtf16(u"a\u2029b\u0085c"), {"a", "b", "c"}},
        {"a\vb\fc", {"a", "b", "c"}},
        {"\n", {"", ""}},
        {" node_modules\\/ \t", {" node_modules\\/ \t"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypescriptProjectExclusionsView::patternsFromText(c.text), c.patterns) << c.text.toStdString();
}

TEST(TypescriptProjectExclusionsView, PatternsJoinWithOneLineFeedBetweenNeighbours) {
    struct Case {
        Patterns patterns;
        QString text;
    };
    const Case cases[] = {
        {{}, ""}, {{""}, ""}, {{"a"}, "a"}, {{"a", "b"}, "a\nb"}, {{"a", ""}, "a\n"}, {{"", "", ""}, "\n\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypescriptProjectExclusionsView::textFromPatterns(c.patterns), c.text);
        // The empty list is skipped here because splitting its text gives {""}, not an empty list.
        if (!c.patterns.empty()) {
            EXPECT_EQ(TypescriptProjectExclusionsView::patternsFromText(c.text), c.patterns);
        }
    }
}

TEST(TypescriptProjectExclusionsView, SaveHandsOutTheEditedPatterns) {
    std::vector<Patterns> updates;
    const Patterns given = {"^build\\/.*\\.js$", "\\$tmp"};
    TypescriptProjectExclusionsView view(given, [&](const Patterns& p) { updates.push_back(p); });
    view.show();
    // The given patterns are shown joined by one line feed.
    EXPECT_EQ(view.editor()->toPlainText(), "^build\\/.*\\.js$\n\\$tmp");
    view.saveButton()->click();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], given);

    view.editor()->moveCursor(QTextCursor::End);
    // Return at the end adds a trailing empty pattern, which reaches the callback only at the next
    // save.
    QTest::keyClick(view.editor(), Qt::Key_Return);
    EXPECT_EQ(updates.size(), 1u) << "typing alone hands out nothing";
    view.saveButton()->click();
    EXPECT_EQ(updates.back(), (Patterns{"^build\\/.*\\.js$", "\\$tmp", ""}));

    view.editor()->clear();
    view.saveButton()->click();
    // A cleared editor saves {""}, not an empty list, since splitting "" yields one empty piece.
    EXPECT_EQ(updates.back(), Patterns{""});
}

TEST(TypescriptProjectExclusionsView, AnEmptyListShowsAnEmptyEditor) {
    TypescriptProjectExclusionsView view({}, nullptr);
    view.show();
    EXPECT_EQ(view.editor()->toPlainText(), "");
}

TEST(TypescriptProjectExclusionsView, FocusInAndOutSaveButWindowActivationDoesNot) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(other);
    std::vector<Patterns> updates;
    auto* view = new TypescriptProjectExclusionsView({"a", "b"}, [&](const Patterns& p) { updates.push_back(p); },
                                                     {}, &window);
    layout->addWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus is moved to the other field first and the updates are cleared, so saves made while
    // showing the window or setting the first focus don't count.
    other->setFocus(Qt::OtherFocusReason);
    updates.clear();

    view->editor()->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(updates.size(), 1u) << "gaining the focus saves";
    EXPECT_EQ(updates[0], (Patterns{"a", "b"}));
    view->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view->editor(), "c");
    other->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(updates.size(), 2u) << "losing it saves";
    EXPECT_EQ(updates[1], (Patterns{"a", "bc"}));

    // The window going inactive and active again moves no focus inside it.
    view->editor()->setFocus(Qt::MouseFocusReason);
    const auto before = updates.size();
    // Focus events with ActiveWindowFocusReason are sent directly, as happens on window
    // deactivation, and these must not save.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(view->editor(), &out);
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(view->editor(), &in);
    EXPECT_EQ(updates.size(), before);
}
