/*
 * Checks the notice layer of build steps. It covers case-insensitive text matchers and the mapping
 * from issue category titles to NoticeType and back through raw names. It covers building a Notice
 * from an activity-log message, which depends on the kind of its location. It also covers value
 * equality and hashing that ignore clang flag, severity and Interface Builder identifier, and
 * strict JSON round trips. Each test builds activity-log objects directly from
 * designated-initializer Fields and checks results through Notice's accessors, without state
 * shared between tests.
 */
#include "buildsteps/Notice.h"
#include "buildsteps/TextMatchers.h"
#include "platform/StrictJson.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

using namespace lorvane::buildsteps;
using namespace lorvane::activitylog;

namespace {

// Largest 64-bit value, used to show that line numbers pass through fromLogMessage and JSON
// without wrapping or narrowing.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Wraps a location in a message of severity 2, the value fromText's severity check expects. A null
// location makes fromLogMessage return null.
IDEActivityLogMessage message(std::shared_ptr<DVTDocumentLocation> location, std::string_view title = "T") {
    return IDEActivityLogMessage({.title = title, .severity = 2, .location = std::move(location)});
}

}  // namespace

// Prefix, Suffix and Contains ignore letter case but compare blanks exactly. The pattern's
// trailing space must be present, and leading spaces in the text defeat a prefix. Empty text
// matches neither a suffix nor a contains pattern. The last check shows that case folding reaches
// non-ASCII letters.
TEST(TextMatchersTest, IgnoreCaseButNotBlanks) {
    const Prefix compileC("CompileC ");
    EXPECT_TRUE(compileC.matches("compilec /tmp/a.o"));
    EXPECT_TRUE(compileC.matches("COMPILEC x"));
    EXPECT_FALSE(compileC.matches("CompileC"));
    EXPECT_FALSE(compileC.matches("  CompileC x"));
    const Suffix error("Error");
    EXPECT_TRUE(error.matches("Build error"));
    EXPECT_TRUE(error.matches("ERROR"));
    EXPECT_FALSE(error.matches("Errors"));
    EXPECT_FALSE(error.matches(""));
    const Contains script("Command PhaseScriptExecution");
    EXPECT_TRUE(script.matches("x COMMAND phasescriptexecution failed"));
    EXPECT_FALSE(script.matches(""));
    EXPECT_TRUE(Prefix("ÄB").matches("äbc"));
}

// Each row pairs a category title with the type noticeTypeFromTitle must give. Titles that no rule
// matches, including the empty one, fall back to note.
TEST(NoticeTypeTest, KindFromCategory) {
    const struct {
        const char* category;
        NoticeType kind;
    } cases[] = {
        {"Swift Compiler Warning", NoticeType::swiftWarning},
        {"Notice", NoticeType::note},
        {"Swift Compiler Error", NoticeType::swiftError},
        {"Lexical or Preprocessor Issue", NoticeType::clangError},
        {"ARC Semantic Issue", NoticeType::clangError},
        {"Parse Issue", NoticeType::clangError},
        {"Uncategorized", NoticeType::clangError},
        {"Deprecations", NoticeType::deprecatedWarning},
        {"Warning", NoticeType::projectWarning},
        {"Apple Mach-O Linker Warning", NoticeType::projectWarning},
        {"Target Integrity", NoticeType::projectWarning},
        {"Apple Mach-O Linker Error", NoticeType::error},
        {"some ERROR", NoticeType::error},
        {"Build Notice", NoticeType::note},
        {"/* com.apple.ibtool.document.warnings */ Main.storyboard", NoticeType::interfaceBuilderWarning},
        {"Package Loading", NoticeType::packageLoadingError},
        {"Command PhaseScriptExecution failed with a nonzero exit code", NoticeType::scriptPhaseError},
        {"error: Swiftc failed", NoticeType::swiftError},
        {"Command CompileSwift failed with a nonzero exit code", NoticeType::failedCommandError},
        {"whatever", NoticeType::note},
        {"", NoticeType::note},
        {"warning", NoticeType::note},  // equality is case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(noticeTypeFromTitle(c.category), c.kind) << c.category;
    // Every enumerator from 0 through failedCommandError must survive rawValue followed by
    // noticeTypeFromRawValue unchanged.
    for (int i = 0; i <= int(NoticeType::failedCommandError); ++i)
        EXPECT_EQ(noticeTypeFromRawValue(rawValue(NoticeType(i))), NoticeType(i));
    // Raw names match exactly, so a capitalized spelling of note gives an empty optional rather
    // than a type.
    EXPECT_FALSE(noticeTypeFromRawValue("Note"));
}

// A message without a location gives no notice. A text location's zero-based line and column
// become one-based, for example 0 to 1 and 4 to 5. kMax stays kMax instead of wrapping, and the
// character range passes through unchanged. A plain document location leaves every position at
// zero. A member location supplies the Interface Builder identifier, and an analyzer step message
// takes its title from the event description.
TEST(NoticeTest, FromLogMessageByLocationKind) {
    EXPECT_EQ(Notice::fromLogMessage(std::nullopt, message(nullptr), std::nullopt, std::nullopt), nullptr);

    auto text = std::make_shared<DVTTextDocumentLocation>(
        DVTDocumentLocation::Fields{.documentURLString = "file:///a.swift"},
        DVTTextDocumentLocation::Fields{.startingLineNumber = 0, .startingColumnNumber = 0, .endingLineNumber = kMax,
                                        .endingColumnNumber = 4, .characterRangeEnd = 9, .characterRangeStart = 8});
    // Type, clang flag and detail come from the arguments, and the position and severity come from
    // the message.
    NoticePtr fromText = Notice::fromLogMessage(NoticeType::error, message(text), "[-Wx]", SharedText("d"));
    ASSERT_TRUE(fromText);
    EXPECT_EQ(fromText->documentURL(), "file:///a.swift");
    EXPECT_EQ(fromText->startingLineNumber(), 1u);
    EXPECT_EQ(fromText->startingColumnNumber(), 1u);
    EXPECT_EQ(fromText->endingLineNumber(), kMax);
    EXPECT_EQ(fromText->endingColumnNumber(), 5u);
    EXPECT_EQ(fromText->characterRangeEnd(), 9u);
    EXPECT_EQ(fromText->characterRangeStart(), 8u);
    EXPECT_EQ(fromText->severity(), 2);
    EXPECT_EQ(fromText->clangFlag(), "[-Wx]");
    EXPECT_EQ(fromText->detail()->view(), "d");
    EXPECT_FALSE(fromText->interfaceBuilderIdentifier());

    auto plain = std::make_shared<DVTDocumentLocation>(DVTDocumentLocation::Fields{.documentURLString = "file:///b"});
    NoticePtr fromPlain = Notice::fromLogMessage(NoticeType::note, message(plain), std::nullopt, std::nullopt);
    EXPECT_EQ(fromPlain->startingLineNumber(), 0u);
    EXPECT_EQ(fromPlain->characterRangeStart(), 0u);

    auto member = std::make_shared<IBDocumentMemberLocation>(
        DVTDocumentLocation::Fields{.documentURLString = "file:///M.storyboard"},
        IBDocumentMemberLocation::Fields{.memberIdentifier = std::make_shared<IBMemberID>(IBMemberID::Fields{"abc-12"})});
    NoticePtr fromMember = Notice::fromLogMessage(NoticeType::interfaceBuilderWarning, message(member), std::nullopt,
                                                  std::nullopt);
    EXPECT_EQ(fromMember->interfaceBuilderIdentifier(), "abc-12");

    IDEActivityLogAnalyzerEventStepMessage step({.title = "ignored"}, {.description = "Null dereference"});
    EXPECT_EQ(Notice::fromLogMessage(NoticeType::analyzerWarning, step, std::nullopt, std::nullopt)->title(),
              "Null dereference");
}

// Notices that differ only in clangFlag, severity and interfaceBuilderIdentifier are equal, hash
// alike and collapse to one set entry. Each later change of another field, including dropping or
// changing detail, must break equality.
TEST(NoticeTest, EqualityIgnoresFlagSeverityAndInterfaceBuilderIdentifier) {
    const Notice::Fields base{.type = NoticeType::clangWarning, .title = "t", .documentURL = "file:///a",
                              .startingLineNumber = 3, .detail = SharedText("out")};
    Notice::Fields other = base;
    other.clangFlag = "[-Wall]";
    other.severity = 9;
    other.interfaceBuilderIdentifier = "id";
    const auto a = std::make_shared<const Notice>(base);
    const auto b = std::make_shared<const Notice>(other);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->hash(), b->hash());
    // The value hash and value equality make the set compare the notices pointed to, not the
    // pointers, so two distinct objects count once.
    std::unordered_set<NoticePtr, NoticeValueHash, NoticeValueEqual> set{a, b};
    EXPECT_EQ(set.size(), 1u);

    // Copies base, applies one change and reports whether the result no longer equals a.
    const auto differs = [&](auto change) {
        Notice::Fields fields = base;
        change(fields);
        return !(Notice(fields) == *a);
    };
    EXPECT_TRUE(differs([](Notice::Fields& f) { f.detail.reset(); }));
    EXPECT_TRUE(differs([](Notice::Fields& f) { f.detail = SharedText("other"); }));
    EXPECT_TRUE(differs([](Notice::Fields& f) { f.type = NoticeType::clangError; }));
    EXPECT_TRUE(differs([](Notice::Fields& f) { f.characterRangeEnd = 1; }));
    EXPECT_TRUE(differs([](Notice::Fields& f) { f.endingColumnNumber = 1; }));
    EXPECT_TRUE(differs([](Notice::Fields& f) { f.title = "u"; }));
    // The shared and the owned form of one text are equal.
    auto owner = std::make_shared<const std::string>("xoutx");
    Notice::Fields shared = base;
    // Characters 1 to 3 of "xoutx", that is "out", held by a separate owner. Equality and hash
    // must match base's owned "out", so detail is compared by content.
    shared.detail = SharedText(owner, std::string_view(*owner).substr(1, 3));
    EXPECT_EQ(Notice(shared), *a);
    EXPECT_EQ(Notice(shared).hash(), a->hash());
}

// encode writes keys in declaration order and adds clangFlag, interfaceBuilderIdentifier and
// detail only when set, which gives 10 keys for plain and 13 for full. readJson ignores unknown
// keys. It throws DecodeError for a missing title, a type given by a wrong name or as a number, a
// severity given as a string or a fraction, a negative or fractional line number, a numeric
// detail, or a document that is not an object.
TEST(NoticeTest, JsonWritesDeclarationOrderAndReadsStrictly) {
    const Notice plain(Notice::Fields{.type = NoticeType::linkerError, .title = "undefined symbol",
                                      .documentURL = "", .severity = -1, .startingLineNumber = kMax});
    Json json;
    // The severity -1 and the kMax line number are written as exact integers.
    plain.encode(json);
    EXPECT_EQ(json.size(), 10u);
    EXPECT_EQ(json.dump(),
              R"({"type":"linkerError","title":"undefined symbol","documentURL":"","severity":-1,)"
              R"("startingLineNumber":18446744073709551615,"endingLineNumber":0,"startingColumnNumber":0,)"
              R"("endingColumnNumber":0,"characterRangeEnd":0,"characterRangeStart":0})");

    const Notice full(Notice::Fields{.type = NoticeType::clangWarning, .title = "t", .clangFlag = "[-Wunused]",
                                     .documentURL = "file:///a.c", .interfaceBuilderIdentifier = "m",
                                     .detail = SharedText("x\ry")});
    full.encode(json);
    EXPECT_EQ(json.size(), 13u);
    // The carriage return in detail must survive the round trip, because equality compares detail.
    NoticePtr read = Notice::readJson(json.dump());
    EXPECT_EQ(*read, full);
    EXPECT_EQ(read->clangFlag(), "[-Wunused]");
    EXPECT_EQ(read->interfaceBuilderIdentifier(), "m");
    // An unknown key with an array value is ignored, and the largest uint64 line number reads back
    // exactly.
    EXPECT_EQ(Notice::readJson(R"({"type":"note","title":"","documentURL":"","severity":0,"startingLineNumber":18446744073709551615,)"
                             R"("endingLineNumber":0,"startingColumnNumber":0,"endingColumnNumber":0,)"
                             R"("characterRangeEnd":0,"characterRangeStart":0,"extra":[1]})")
                  ->startingLineNumber(),
              kMax);

    Json valid;
    plain.encode(valid);
    const struct {
        const char* key;
        Json value;  // null: removed
    } bad[] = {
        {"title", nullptr},
        {"type", "Note"},
        {"type", 1},
        {"severity", "1"},
        {"severity", 1.5},
        {"startingLineNumber", -1},
        {"startingLineNumber", 1.0},
        {"detail", 3},
    };
    // Each case starts from plain's valid encoding and removes or overwrites one key, so the throw
    // is due to that key alone.
    for (const auto& b : bad) {
        Json changed = valid;
        if (b.value.is_null())
            changed.erase(b.key);
        else
            changed[b.key] = b.value;
        EXPECT_THROW(Notice::readJson(changed.dump()), lorvane::strictjson::DecodeError) << changed.dump();
    }
    // A top-level array is rejected because it is not a notice object.
    EXPECT_THROW(Notice::readJson("[1]"), lorvane::strictjson::DecodeError);
}
