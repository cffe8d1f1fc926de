// The update check against a loopback HTTP server, and the manifest decoder.

#include "app/CheckForNewVersionAction.h"
#include "app/support/LoopbackHttpServer.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"
#include "support/UserSettings.h"

#include <QDateTime>
#include <QThreadPool>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace lorvane;
using namespace lorvane::test;
using namespace std::chrono_literals;

namespace {

// Only records in this category are kept by the table test; the rest are skipped.
constexpr std::string_view kCategory = "com.orrelin.lorvane.updateCheck.CheckForNewVersionAction";

// Writes a YAML block sequence with one mapping per entry and its three values quoted. With no
// entries it writes an empty flow sequence, because an empty body is an error.
std::string manifest(const std::vector<VersionDefinition>& entries) {
    std::string text;
    for (const auto& entry : entries)
        text += "- identifier: \"" + entry.identifier + "\"\n  notes: \"" + entry.notes + "\"\n  directDownload: \"" +
                entry.directDownload + "\"\n";
    return text.empty() ? "[]\n" : text;
}

// Notes and the download URL are derived from the identifier, so a row's expected definition is
// release(row.identifier).
VersionDefinition release(std::string identifier) {
    return {identifier, "Notes of " + identifier, "https://example.com/Lorvane-" + identifier + ".zip"};
}

// Each row expects exactly one of the three callbacks.
enum class Outcome { newVersion, noNewVersion, error };

// What the callbacks of one check saw.
struct Calls {
    std::vector<VersionDefinition> newVersions;
    int noNewVersion = 0;
    std::vector<CheckForNewVersionAction::Error> errors;
    bool offMainThread = false;
    // The sum of all callback invocations, which the table expects to be exactly one.
    int total() const { return static_cast<int>(newVersions.size()) + noNewVersion + static_cast<int>(errors.size()); }
};

// Starts one check whose callbacks record into calls.
// The timeout is long enough for a loaded machine, except where a row waits
// for it on purpose.
void runCheck(const QString& baseUrl, const std::string& currentVersion, bool userInitiated, Calls& calls,
              QObject* context = nullptr, std::chrono::milliseconds timeout = 30s) {
    // The callbacks outlive this call: they hold what they use.
    const auto mainThread = std::this_thread::get_id();
    // Each test keeps calls alive until its waits are over, so the pointer is valid whenever a
    // callback runs.
    Calls* record = &calls;
    auto onThread = [record, mainThread] {
        // Sticky: once any callback runs off the main thread, the flag stays true.
        record->offMainThread = record->offMainThread || std::this_thread::get_id() != mainThread;
    };
    // The action object is local, yet the tests still receive its callbacks after this function
    // returns.
    CheckForNewVersionAction check(baseUrl, timeout, currentVersion);
    // Takes the context, the user-initiated flag and three callbacks: one for a new version, one
    // for no new version, and one for an error.
    check(
        context, userInitiated,
        [record, onThread](const VersionDefinition& definition) {
            onThread();
            record->newVersions.push_back(definition);
        },
        [record, onThread] {
            onThread();
            ++record->noNewVersion;
        },
        [record, onThread](const CheckForNewVersionAction::Error& error) {
            onThread();
            record->errors.push_back(error);
        });
}

struct Row {
    const char* name;
    std::string currentVersion;
    bool userInitiated;
    // When set, it is written to the skipped-version setting before the check. It is a QVariant so
    // that non-text values can be stored.
    std::optional<QVariant> skipped;
    LoopbackHttpServer::Response response;
    Outcome outcome;
    std::string identifier;                 // of the new version
    std::vector<std::string> logsAfterURL;  // exact; for errors, the start of the one line
};

// Shows only the row's name in gtest output.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Any status other than 200 gets the reason "Not Found". The StatusCodeIsNotRead row sends 500
// with a good manifest and still expects a new version.
LoopbackHttpServer::Response body(std::string text, int status = 200) {
    LoopbackHttpServer::Response response;
    response.status = status;
    response.reason = status == 200 ? "OK" : "Not Found";
    response.body = QByteArray::fromStdString(text);
    return response;
}

// Defaults to a manifest offering 9.0; the mode changes how the server delivers it.
LoopbackHttpServer::Response mode(LoopbackHttpServer::Mode mode, std::string text = manifest({release("9.0")})) {
    LoopbackHttpServer::Response response = body(std::move(text));
    response.mode = mode;
    return response;
}

// These lines follow the URL line. They are compared whole on success and by prefix on error.
const std::string kRequested = "Successfully requested version definitions";
const std::string kFailed = "Error requesting version definitions: ";

std::vector<Row> rows() {
    // One mebibyte of notes plus the surrounding keys puts the body past 1048576 bytes.
    const std::string big = "- identifier: \"9.0\"\n  notes: \"" + std::string(1024 * 1024, 'x') +
                            "\"\n  directDownload: \"https://example.com/a.zip\"\n";
    LoopbackHttpServer::Response bigUnannounced = body(big);
    // Sent without a Content-Length, so the cap must be hit while reading the body.
    bigUnannounced.contentLength = false;
    // Identifiers compare as text: 1.10 is not newer than 1.9, a prefix is lesser, and <Unknown>
    // sorts after digits but before letters. Only the first entry is compared. A skipped setting
    // hides versions up to it only in background checks, and an empty or non-text setting skips
    // nothing.
    return {
        {"OneTenIsNotNewerThanOneNine", "1.9", false, {}, body(manifest({release("1.10")})), Outcome::noNewVersion, "",
         {kRequested, "Most-recent version definition '1.10' is ≤ currentVersion '1.9'"}},
        {"APrefixIsLesser", "1.2", false, {}, body(manifest({release("1.2.1")})), Outcome::newVersion, "1.2.1",
         {kRequested}},
        {"UnknownIsAfterDigits", "<Unknown>", false, {}, body(manifest({release("2.0")})), Outcome::noNewVersion, "",
         {kRequested, "Most-recent version definition '2.0' is ≤ currentVersion '<Unknown>'"}},
        {"UnknownIsBeforeLetters", "<Unknown>", false, {}, body(manifest({release("beta")})), Outcome::newVersion,
         "beta", {kRequested}},
        {"FirstEntryDecidesEvenWhenALaterOneIsGreater", "1.5", true, {},
         body(manifest({release("1.5"), release("9.9")})), Outcome::noNewVersion, "",
         {kRequested, "Most-recent version definition '1.5' is ≤ currentVersion '1.5'"}},
        {"FirstEntryIsOfferedEvenWhenALaterOneIsGreater", "1.0", true, {},
         body(manifest({release("2.0"), release("9.9")})), Outcome::newVersion, "2.0", {kRequested}},
        {"SkippedInBackground", "1.0", false, QVariant(QStringLiteral("1.5")), body(manifest({release("1.5")})),
         Outcome::noNewVersion, "",
         {kRequested, "Most-recent version definition '1.5' is skipped because user preference says to skip up to "
                      "'1.5'"}},
        {"SkippedButAskedFromTheMenu", "1.0", true, QVariant(QStringLiteral("1.5")), body(manifest({release("1.5")})),
         Outcome::newVersion, "1.5", {kRequested}},
        {"SkippedGreaterCoversLesser", "1.0", false, QVariant(QStringLiteral("1.6")),
         body(manifest({release("1.5")})), Outcome::noNewVersion, "",
         {kRequested, "Most-recent version definition '1.5' is skipped because user preference says to skip up to "
                      "'1.6'"}},
        {"SkippedLesserDoesNotCover", "1.0", false, QVariant(QStringLiteral("1.4")), body(manifest({release("1.5")})),
         Outcome::newVersion, "1.5", {kRequested}},
        {"EmptySkippedSuppressesNothing", "1.0", false, QVariant(QString()), body(manifest({release("1.5")})),
         Outcome::newVersion, "1.5", {kRequested}},
        {"SkippedThatIsNotTextCountsAsNone", "1.0", false, QVariant(QStringList{"1.5", "1.6"}),
         body(manifest({release("1.5")})), Outcome::newVersion, "1.5", {kRequested}},
        {"EmptySequence", "1.0", true, {}, body("[]\n"), Outcome::noNewVersion, "",
         {kRequested, "Received zero version definitions"}},
        {"StatusCodeIsNotRead", "1.0", false, {}, body(manifest({release("2.0")}), 500), Outcome::newVersion, "2.0",
         {kRequested}},
        // Bad input.
        {"HtmlNotFoundPage", "1.0", true, {},
         body("<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n<body><h1>Not Found</h1></body>"
              "</html>\n",
              404),
         Outcome::error, "", {kFailed}},
        {"TopLevelMapping", "1.0", true, {}, body("identifier: \"2.0\"\nnotes: n\ndirectDownload: d\n"),
         Outcome::error, "", {kFailed}},
        {"ScalarEntry", "1.0", true, {}, body("- \"2.0\"\n"), Outcome::error, "", {kFailed}},
        {"MissingKey", "1.0", true, {}, body("- identifier: \"2.0\"\n  notes: n\n"), Outcome::error, "", {kFailed}},
        {"NotesAsMapping", "1.0", true, {}, body("- identifier: \"2.0\"\n  notes: {a: b}\n  directDownload: d\n"),
         Outcome::error, "", {kFailed}},
        {"NotesAsSequence", "1.0", true, {}, body("- identifier: \"2.0\"\n  notes: [a, b]\n  directDownload: d\n"),
         Outcome::error, "", {kFailed}},
        {"InvalidUtf8", "1.0", true, {}, body("- identifier: \"2.0\"\n  notes: \"\xff\xfe\"\n  directDownload: d\n"),
         Outcome::error, "", {kFailed}},
        {"EmptyBody", "1.0", true, {}, body(""), Outcome::error, "", {kFailed}},
        {"StalledTransfer", "1.0", true, {}, mode(LoopbackHttpServer::Mode::stall), Outcome::error, "",
         {kFailed + "No response within 200 ms"}},
        {"CutTransfer", "1.0", true, {}, mode(LoopbackHttpServer::Mode::closeEarly), Outcome::error, "", {kFailed}},
        // Refused by its announcement: its body would only keep Qt's HTTP
        // thread reading it after the check, and a process that ends then
        // loses what that thread still had to free.
        {"AnnouncedOverOneMebibyte", "1.0", true, {}, mode(LoopbackHttpServer::Mode::headOnly, big), Outcome::error, "",
         {kFailed + "The version manifest is larger than 1048576 bytes."}},
        {"UnannouncedOverOneMebibyte", "1.0", true, {}, bigUnannounced, Outcome::error, "",
         {kFailed + "The version manifest is larger than 1048576 bytes."}},
    };
}

class UpdateCheckTable : public ::testing::TestWithParam<Row> {
protected:
    // Each row gets its own user settings, so a skipped value cannot leak into the next row.
    ScopedUserSettings settings;
};

TEST_P(UpdateCheckTable, EndsInExactlyOneOutcome) {
    const Row& row = GetParam();
    // Writes under the same organization, application and key that the check reads.
    if (row.skipped)
        QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"))
            .setValue(CheckForNewVersionAction::kSkippedVersionKey, *row.skipped);
    LoopbackHttpServer server;
    server.setResponse(row.response);
    LogCapture logs;
    Calls calls;
    // The timestamps taken around the call bound the cachebust value that the request must carry.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const bool stalls = row.response.mode == LoopbackHttpServer::Mode::stall;
    // A stalling server gets 200 ms so the row ends quickly; all other rows get 30 s.
    runCheck(server.baseUrl(), row.currentVersion, row.userInitiated, calls, nullptr, stalls ? 200ms : 30s);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Nothing is reported synchronously; every outcome arrives through the event loop.
    EXPECT_EQ(calls.total(), 0) << "an outcome before the event loop ran";
    ASSERT_TRUE(waitUntil([&] { return calls.total() > 0; })) << logs.dump();
    // The transfer has ended; nothing may follow.
    ASSERT_TRUE(waitUntil([&] { return server.closedConnections() >= 1; }));
    drainEvents();
    EXPECT_EQ(calls.total(), 1) << logs.dump();
    // Every callback ran on the calling thread.
    EXPECT_FALSE(calls.offMainThread);
    switch (row.outcome) {
    case Outcome::newVersion:
        ASSERT_EQ(calls.newVersions.size(), 1u);
        EXPECT_EQ(calls.newVersions[0], release(row.identifier));
        break;
    case Outcome::noNewVersion:
        EXPECT_EQ(calls.noNewVersion, 1);
        break;
    case Outcome::error:
        ASSERT_EQ(calls.errors.size(), 1u);
        // Only a non-empty description is checked here; its wording is checked through the log
        // below.
        EXPECT_FALSE(calls.errors[0].description.empty());
        break;
    }

    // The request: a GET of the manifest with the time in whole milliseconds.
    // The check sends it once; Qt's HTTP transport may send the very same
    // request again on a new connection when a transfer that the check cut
    // short (a body past the cap) had its connection closed under it.
    ASSERT_FALSE(server.requestLines().empty());
    // Any repeated request must be byte-identical to the first one.
    for (const QByteArray& again : server.requestLines())
        EXPECT_EQ(again, server.requestLines()[0]) << "a second request of the check itself";
    const QString line = QString::fromLatin1(server.requestLines()[0]);
    const QRegularExpression pattern(
        QStringLiteral("^GET /file/orrelin-data/lorvane/versions\\.yaml\\?cachebust=([0-9]+) HTTP/1\\.1$"));
    const auto match = pattern.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const qint64 cachebust = match.captured(1).toLongLong();
    // cachebust must lie within [before, after] in whole milliseconds.
    EXPECT_GE(cachebust, before);
    EXPECT_LE(cachebust, after);

    // The log: every line at the info level, in order.
    std::vector<std::string> lines;
    for (const LogRecord& record : logs.records()) {
        // Other components may log during the check; only this action's category counts.
        if (record.category != kCategory)
            continue;
        EXPECT_EQ(record.level, LogLevel::Info) << record.message;
        lines.push_back(record.message);
    }
    // One URL line plus one line per expected entry.
    ASSERT_EQ(lines.size(), row.logsAfterURL.size() + 1) << logs.dump();
    // mid(4, size - 13) strips "GET " (4 characters) and " HTTP/1.1" (9 characters), leaving the
    // path and query. Prefixed with the base URL, this rebuilds the URL the check logged.
    EXPECT_EQ(lines[0], "Checking for updates at URL " + server.baseUrl().toStdString() + line.mid(4, line.size() - 13).toStdString());
    for (std::size_t i = 0; i < row.logsAfterURL.size(); ++i) {
        // Error lines carry detail from Qt or from the decoder, so only their start is fixed.
        if (row.outcome == Outcome::error)
            EXPECT_TRUE(lines[i + 1].starts_with(row.logsAfterURL[i])) << lines[i + 1];
        else
            EXPECT_EQ(lines[i + 1], row.logsAfterURL[i]);
    }
}

// Each instantiated test is named after its row.
INSTANTIATE_TEST_SUITE_P(Loopback, UpdateCheckTable, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheck, AContextThatGoesEndsTheCheckWithoutAWord) {
    ScopedUserSettings settings;
    LoopbackHttpServer server;
    // Stalling keeps the transfer open, so only the context's destruction can end it before the 30
    // s timeout.
    server.setResponse(mode(LoopbackHttpServer::Mode::stall));
    Calls calls;
    auto context = std::make_unique<QObject>();
    runCheck(server.baseUrl(), "1.0", true, calls, context.get());
    // Makes sure the request has reached the server before the context goes.
    ASSERT_TRUE(waitUntil([&] { return server.requestLines().size() == 1; }));
    // Destroying the context cancels the check, and none of the three callbacks may run.
    context.reset();
    // The transfer is dropped at once, long before its timeout.
    ASSERT_TRUE(waitUntil([&] { return server.closedConnections() >= 1; }));
    drainEvents();
    EXPECT_EQ(calls.total(), 0);
}

TEST(UpdateCheck, AnUnreachableServerFailsOnce) {
    ScopedUserSettings settings;
    // Binds an ephemeral port and then closes it, giving a local address where connections are
    // likely refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    Calls calls;
    runCheck(baseUrl, "1.0", true, calls);
    ASSERT_TRUE(waitUntil([&] { return calls.total() > 0; }));
    drainEvents();
    EXPECT_EQ(calls.errors.size(), 1u);
    // A failed connection gives exactly one error and nothing else.
    EXPECT_EQ(calls.total(), 1);
}

TEST(UpdateCheck, TheManifestAddressCarriesWholeMilliseconds) {
    // 1700000000123.6 ms becomes 1700000000124: the fraction is rounded, not truncated.
    EXPECT_EQ(CheckForNewVersionAction::manifestUrl(QStringLiteral("https://h.example"), 1700000000123.6).toString(),
              QStringLiteral("https://h.example/file/orrelin-data/lorvane/versions.yaml?cachebust=1700000000124"));
}

// ---------------------------------------------------------------------------
// The decoder and the ordering, without a network.

struct DecodeRow {
    const char* name;
    std::string yaml;
    std::optional<std::vector<VersionDefinition>> expected;  // none: fails
};

std::vector<DecodeRow> decodeRows() {
    // Scalars stay text as written: 1.10 keeps its trailing zero, and true and ~ pass through as
    // text. Anything other than a sequence of mappings with all three scalar keys fails the whole
    // manifest. So do duplicate keys, two documents, a mapping used as a value, and an alias with
    // no anchor.
    return {
        {"ScalarsStayTextAsWritten",
         "- identifier: 1.10\n  notes: '  padded  '\n  directDownload: https://e.com/a.zip\n",
         std::vector<VersionDefinition>{{"1.10", "  padded  ", "https://e.com/a.zip"}}},
        {"NumbersBooleansAndNullAreText", "- {identifier: 2.0, notes: true, directDownload: ~}\n",
         std::vector<VersionDefinition>{{"2.0", "true", "~"}}},
        {"BlockScalarNotes", "- identifier: \"3\"\n  notes: |\n    line one\n    *x* <b>x</b>\n  directDownload: d\n",
         std::vector<VersionDefinition>{{"3", "line one\n*x* <b>x</b>\n", "d"}}},
        {"OtherKeysNestedTooAreIgnored",
         "- identifier: a\n  extra: {deep: [1, {x: y}]}\n  notes: n\n  ? [complex, key]\n  : v\n  directDownload: d\n",
         std::vector<VersionDefinition>{{"a", "n", "d"}}},
        {"AnchorsAndAliases",
         "- &first {identifier: &v \"1\", notes: n, directDownload: d}\n- *first\n- {identifier: *v, notes: m, "
         "directDownload: e}\n",
         std::vector<VersionDefinition>{{"1", "n", "d"}, {"1", "n", "d"}, {"1", "m", "e"}}},
        {"EmptySequence", "[]", std::vector<VersionDefinition>{}},
        {"ExplicitDocumentMarkers", "---\n- {identifier: a, notes: n, directDownload: d}\n...\n",
         std::vector<VersionDefinition>{{"a", "n", "d"}}},
        {"EmptyBody", "", std::nullopt},
        {"OnlyAComment", "# nothing\n", std::nullopt},
        {"TopLevelScalar", "1.0\n", std::nullopt},
        {"TopLevelMapping", "identifier: a\n", std::nullopt},
        {"SequenceEntry", "- [a, b]\n", std::nullopt},
        {"MissingDirectDownload", "- {identifier: a, notes: n}\n", std::nullopt},
        {"ALaterEntryFailsAll", "- {identifier: a, notes: n, directDownload: d}\n- {identifier: b}\n", std::nullopt},
        {"AliasOfAMappingAsValue", "- &m {identifier: a, notes: n, directDownload: d}\n- {identifier: *m, notes: n, "
                                   "directDownload: d}\n",
         std::nullopt},
        {"AliasOfNothing", "- *missing\n", std::nullopt},
        {"DuplicateKey", "- {identifier: a, identifier: b, notes: n, directDownload: d}\n", std::nullopt},
        {"TwoDocuments", "--- []\n--- []\n", std::nullopt},
        {"BrokenYaml", "- {identifier: a, notes: [\n", std::nullopt},
    };
}

void PrintTo(const DecodeRow& row, std::ostream* out) { *out << row.name; }

// No shared state; each row stands alone.
class ManifestDecoding : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(ManifestDecoding, DecodesOrFailsWhole) {
    const DecodeRow& row = GetParam();
    std::string error;
    const auto decoded = decodeVersionDefinitions(row.yaml, &error);
    if (row.expected) {
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(*decoded, *row.expected);
    } else {
        EXPECT_FALSE(decoded);
        // A failure always comes with error text.
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestDecoding, ::testing::ValuesIn(decodeRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The parser's cost grows with the square of the nesting depth: a manifest
// nested deeper than any needs is refused, however the nesting is written.
TEST(ManifestDecoding, RefusesNestingDeeperThanTheLimit) {
    // The nested value goes under an extra key. Unknown keys are otherwise ignored, so nesting
    // depth is the only thing that can fail the entry.
    const auto entry = [](const std::string& extra) {
        return "- identifier: a\n  notes: n\n  directDownload: d\n  extra: " + extra + "\n";
    };
    // depth opening brackets followed by depth closing ones nest depth flow sequences.
    const auto flow = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The entry's sequence and mapping are two levels.
    const std::size_t deepest = maximumManifestNestingDepth - 2;
    struct Case {
        const char* what;
        std::string yaml;
        bool decodes;
    };
    const Case cases[] = {
        {"flow sequences at the limit", entry(flow(deepest)), true},
        {"flow sequences one past it", entry(flow(deepest + 1)), false},
        {"flow mappings one past it", entry(std::string(deepest + 1, '{') + std::string(deepest + 1, '}')), false},
        {"an unclosed flood eighty thousand deep", entry(std::string(80000, '[')), false},
        {"block sequences one past it",
         [] {
             // Builds maximumManifestNestingDepth + 1 block sequences: the top "-" plus one more
             // per level, each indented two more spaces than the last.
             std::string yaml = "-";
             for (std::size_t level = 1; level <= maximumManifestNestingDepth; ++level)
                 yaml += "\n" + std::string(2 * level, ' ') + "-";
             return yaml + " x\n";
         }(),
         false},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto decoded = decodeVersionDefinitions(c.yaml, &error);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.what << ": " << error;
        if (!c.decodes) {
            // Every refusal gives this same message, whether the nesting is flow or block, and
            // whether it is closed or unclosed.
            EXPECT_EQ(error, "The manifest is nested more than 64 levels deep.") << c.what;
        }
    }
}

// A manifest is decoded off the main thread; the outcome comes back to it.
TEST(UpdateCheck, DecodesTheManifestOnAWorker) {
    ScopedUserSettings settings;
    LoopbackHttpServer server;
    server.setResponse(body(manifest({release("9.0")})));
    const auto mainThread = std::this_thread::get_id();
    auto decodedOn = std::make_shared<std::optional<std::thread::id>>();
    Calls calls;
    Calls* record = &calls;
    // The injected decoder records the thread it ran on, then hands the text to the real decoder.
    CheckForNewVersionAction check(server.baseUrl(), 30s, "1.0", [decodedOn](std::string_view text, std::string* error) {
        *decodedOn = std::this_thread::get_id();
        return decodeVersionDefinitions(text, error);
    });
    check(nullptr, true, [record, mainThread](const VersionDefinition& definition) {
        record->offMainThread = std::this_thread::get_id() != mainThread;
        record->newVersions.push_back(definition);
    });
    ASSERT_TRUE(waitUntil([&] { return calls.total() > 0; }));
    ASSERT_TRUE(decodedOn->has_value());
    // Decoding happened off the main thread, while the callback came back to it.
    EXPECT_NE(**decodedOn, mainThread);
    EXPECT_FALSE(calls.offMainThread);
    EXPECT_EQ(calls.newVersions, std::vector<VersionDefinition>{release("9.0")});
}

// A check whose context goes while the worker decodes ends without a word.
TEST(UpdateCheck, AContextThatGoesWhileDecodingEndsTheCheckWithoutAWord) {
    ScopedUserSettings settings;
    LoopbackHttpServer server;
    server.setResponse(body(manifest({release("9.0")})));
    auto context = std::make_unique<QObject>();
    QObject* contextPointer = context.get();
    auto decoding = std::make_shared<std::atomic<bool>>(false);
    // Shared pointers let the worker's decoder and the test read and write the same flags.
    auto letGo = std::make_shared<std::atomic<bool>>(false);
    const auto mainThread = std::this_thread::get_id();
    Calls calls;
    Calls* record = &calls;
    CheckForNewVersionAction check(server.baseUrl(), 30s, "1.0",
                                   [decoding, letGo, mainThread](std::string_view text, std::string* error) {
                                       *decoding = true;
                                       // Held until the context is gone (on the main thread it cannot be).
                                       while (!*letGo && std::this_thread::get_id() != mainThread)
                                           std::this_thread::yield();
                                       return decodeVersionDefinitions(text, error);
                                   });
    // Every callback bumps the same counter, so any outcome at all shows up in total().
    check(contextPointer, true, [record](const VersionDefinition&) { ++record->noNewVersion; },
          [record] { ++record->noNewVersion; }, [record](const CheckForNewVersionAction::Error&) { ++record->noNewVersion; });
    // The worker is now inside the decoder; the context goes before the decoder returns.
    ASSERT_TRUE(waitUntil([&] { return decoding->load(); }));
    context.reset();
    *letGo = true;
    // Waits for the worker to finish decoding, then drains events so that any queued outcome would
    // have arrived.
    QThreadPool::globalInstance()->waitForDone();
    drainEvents();
    EXPECT_EQ(calls.total(), 0);
}

TEST(VersionOrdering, ComparesTextNotNumbers) {
    struct Case {
        std::string a, b;
        bool less;
    };
    // Order is by the text alone: "1.10" sorts before "1.9", "" before "1", uppercase before
    // lowercase, and a leading space before a digit. Canonically equal forms are neither less than
    // the other.
    const Case cases[] = {
        {"1.10", "1.9", true},  {"1.9", "1.10", false}, {"10.0", "2.0", true},      {"1.2", "1.2.1", true},
        {"1.2.1", "1.2", false}, {"1.2", "1.2", false}, {"", "1", true},           {"<Unknown>", "2.0", false},
        {"<Unknown>", "beta", true}, {"Beta", "beta", true}, {" 1", "1", true},
        // Canonically equal texts: "é" precomposed and decomposed.
        {"caf\xc3\xa9", "cafe\xcc\x81", false}, {"cafe\xcc\x81", "caf\xc3\xa9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(versionTextLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
