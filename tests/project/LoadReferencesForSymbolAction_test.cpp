/*
 * Tests how a reference loader matches a language server's call hierarchy items to the model's
 * symbols, and how it steps through its stages. The free functions enclosingSymbol and
 * matchCallHierarchyItem are checked directly against tables of ranges, names and file URIs
 * written with different escapes. The ReferenceLoad fixture drives the incoming and outgoing
 * loaders through a RecordingClient. start sends prepareCallHierarchy, a first answer replies to
 * it and triggers the calls request, and a second answer completes the load, whose handler records
 * the list. Later tests use a TypeScript client whose document read is held open, and check that
 * stored lists release their items when the model lets go of them.
 */
#include "project/LoadReferencesForSymbolAction.h"

#include "lsp/SymbolInformation.h"
#include "lsp/TypescriptLSPClient.h"
#include "lsp/support/FakeByteSink.h"
#include "project/ModelData.h"
#include "project/ProjectWindowStore.h"
#include "project/support/Items.h"
#include "project/support/RecordingClient.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

using namespace lorvane;
using nlohmann::json;
using Stage = LoadReferencesForSymbolAction::Stage;

namespace {

// Default URI for the symbols and items the helpers make. Tests that need another file pass it
// explicitly, and a differing URI decides whether an item can match at all.
const std::string kFile = "file:///p/a.swift";

LSPRange span(std::uint64_t startLine, std::uint64_t startCharacter, std::uint64_t endLine,
              std::uint64_t endCharacter) {
    return LSPRange{{startLine, startCharacter}, {endLine, endCharacter}};
}

// Makes a model symbol with this project's provenance at the given location and leaves every
// optional field empty. The kind defaults to a method.
std::shared_ptr<SymbolInformation> symbolAt(const std::string& name, const LSPRange& range,
                                            const std::string& uri = kFile, SymbolKind kind = SymbolKind::Method) {
    return std::make_shared<SymbolInformation>(std::nullopt, SymbolInformation::Provenance::thisProject(), name, kind,
                                               std::nullopt, Location{uri, range, std::nullopt}, std::nullopt);
}

// Makes an item as a server would send it, using one range as both the item's range and its
// selection range, so matching by selection or by range sees the same span.
CallHierarchyItem hierarchyItem(const std::string& name, const LSPRange& range, const std::string& uri = kFile,
                                std::optional<std::string> detail = std::nullopt) {
    return CallHierarchyItem{name, SymbolKind::Function, std::move(detail), uri, range, range, std::nullopt};
}

}  // namespace

// Each case gives candidate symbols and the call's range. The expected result is the enclosing
// candidate in the same file with the smallest gap to the call, under the rules the case names
// state.
TEST(EnclosingSymbol, PicksTheTightestEnclosingItemOfTheSameFile) {
    const LSPRange call = span(3, 8, 3, 20);
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<SymbolInformation>> candidates;
        LSPRange range;
        const char* expected;  // "" for none
    };
    // Marked removed and shared by several cases, to show that it counts only when no live symbol
    // encloses the call.
    auto removed = symbolAt("removedMethod", span(2, 4, 5, 5));
    removed->removed = true;
    // Worked example for the 100-per-line rule: twoLinesAbove starts two lines before the call and
    // ends exactly on it, giving 200. sameLineFarLeft starts 8 characters left on the same line
    // and ends one line below, giving 8 + 100 = 108, so it wins. The enclosure cases are off by
    // one character: late starts at 9 against the call's 8, and short ends at 19 against the
    // call's 20.
    const Case cases[] = {
        {"a method inside a class beats the class",
         {symbolAt("Shape", span(0, 0, 20, 1), kFile, SymbolKind::Class), symbolAt("area", span(2, 4, 5, 5)),
          symbolAt("other", span(6, 0, 8, 0))},
         call, "area"},
        {"of equal gaps the earlier wins",
         {symbolAt("first", span(2, 0, 4, 0)), symbolAt("second", span(2, 0, 4, 0))}, call, "first"},
        {"an exact range scores nothing", {symbolAt("wide", span(0, 0, 9, 0)), symbolAt("exact", call)}, call,
         "exact"},
        {"gaps count 100 per line, characters on one line",
         {symbolAt("twoLinesAbove", span(1, 8, 3, 20)), symbolAt("sameLineFarLeft", span(3, 0, 4, 0))}, call,
         "sameLineFarLeft"},
        {"a start on the same line further right does not enclose", {symbolAt("late", span(3, 9, 3, 30))}, call, ""},
        {"an end on the same line further left does not enclose", {symbolAt("short", span(3, 0, 3, 19))}, call, ""},
        {"another file's item does not count", {symbolAt("elsewhere", span(0, 0, 20, 0), "file:///p/b.swift")},
         call, ""},
        {"a removed item still counts", {removed}, call, "removedMethod"},
        {"a live item of the same range beats a removed one stored before it",
         {removed, symbolAt("renamedMethod", span(2, 4, 5, 5))}, call, "renamedMethod"},
        {"a live item beats a tighter removed one",
         {removed, symbolAt("wider", span(1, 0, 9, 0))}, call, "wider"},
        {"a removed item beats no live one enclosing",
         {symbolAt("late", span(3, 9, 3, 30)), removed}, call, "removedMethod"},
        {"no items", {}, call, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto match = enclosingSymbol(hierarchyItem("call", c.range), c.candidates);
        // A null match compares as the empty string, which is the table's value for no match.
        EXPECT_EQ(match ? match->name : "", c.expected);
    }
}

// Each case pairs the URI the model builds from a path with the one the server sends. matches says
// whether the two spellings are taken to name the same file.
TEST(EnclosingSymbol, FindsTheFileWhateverCharactersTheServerEscapes) {
    const LSPRange call = span(3, 8, 3, 20);
    struct Case {
        const char* modelURI;   // as we make it from the path
        const char* serverURI;  // as the server wrote it
        bool matches;
    };
    // "%28app%29" and the other escapes decode to the model's characters, so they match. A
    // different letter case, a trailing slash or the invalid escape "%ZZ" does not match. In the
    // last case, "%2525E9" decodes once to "%25E9", which is neither the byte's escape nor that
    // escape kept as text.
    const Case cases[] = {
        // typescript-language-server escapes all but letters, digits, "-._~" and "/".
        {"file:///p/(app)/a+b@c,d.ts", "file:///p/%28app%29/a%2Bb%40c%2Cd.ts", true},
        {"file:///p/my%20file.ts", "file:///p/my%20file.ts", true},
        {"file:///p/a.ts", "file:///p/a.ts", true},
        {"file:///p/a.ts", "file:///p/A.ts", false},
        {"file:///p/a.ts", "file:///p/a.ts/", false},
        {"file:///p/a.ts", "file:///p/%ZZ.ts", false},
        // A name that is not UTF-8 ("caf\xE9.ts"): typescript-language-server
        // keeps the escapes as text and escapes their percent signs.
        {"file:///p/caf%E9.ts", "file:///p/caf%25E9.ts", true},
        {"file:///p/caf%E9.ts", "file:///p/caf%25e9.ts", true},
        {"file:///p/caf%E9.ts", "file:///p/caf%E9.ts", true},
        {"file:///p/%C3%A9%E9.ts", "file:///p/%25C3%25A9%25E9.ts", true},
        {"file:///p/%C3%A9%E9.ts", "file:///p/%C3%A9%25E9.ts", true},
        // A UTF-8 name is never kept so: that is a name with percent signs.
        {"file:///p/caf%C3%A9.ts", "file:///p/caf%25C3%25A9.ts", false},
        {"file:///p/caf%E9.ts", "file:///p/caf%2525E9.ts", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.modelURI) + " and " + c.serverURI);
        // The candidate's range always encloses the call, so only the two URIs decide whether a
        // symbol comes back.
        const auto match =
            enclosingSymbol(hierarchyItem("call", call, c.serverURI), {symbolAt("method", span(2, 4, 5, 5), c.modelURI)});
        EXPECT_EQ(match != nullptr, c.matches);
    }
}

// matchCallHierarchyItem reports the matched symbol, the file URI to use, and whether several
// model files fit the server's name.
TEST(EnclosingSymbol, AServersNameThatFitsTwoFilesMatchesNeither) {
    // "caf\xE9.ts" and a file named "caf%E9.ts" as it is written: a server
    // that keeps the escapes of the first as text names both alike.
    const std::string notUtf8 = "file:///p/caf%E9.ts";
    // withPercent is also how the server writes notUtf8. A server URI equal to it can therefore
    // name either model file.
    const std::string withPercent = "file:///p/caf%25E9.ts";
    const LSPRange call = span(3, 8, 3, 20);
    struct Case {
        const char* what;
        std::vector<std::string> modelFiles;
        std::string serverURI;
        const char* expected;  // "" for none
        // The model's URI when exactly one model file fits. Otherwise the server's URI is left as
        // it came.
        std::string fileURI;
        // True only when more than one model file fits. In those cases no symbol is matched, as
        // the expected names show.
        bool ambiguous;
    };
    const Case cases[] = {
        {"both files", {notUtf8, withPercent}, withPercent, "", withPercent, true},
        {"both files, the other order", {withPercent, notUtf8}, withPercent, "", withPercent, true},
        {"a name that escapes the byte itself names one", {notUtf8, withPercent}, notUtf8, notUtf8.c_str(), notUtf8,
         false},
        {"only the name that is not UTF-8", {notUtf8}, withPercent, notUtf8.c_str(), notUtf8, false},
        {"only the name with percent signs", {withPercent}, withPercent, withPercent.c_str(), withPercent, false},
        {"neither: the server's name stays", {"file:///p/b.ts"}, withPercent, "", withPercent, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::shared_ptr<SymbolInformation>> model;
        // Each symbol is named after its file's URI, so the matched name also tells which file was
        // chosen.
        for (const auto& file : c.modelFiles)
            model.push_back(symbolAt(file, span(2, 4, 5, 5), file));
        const CallHierarchyItemMatch match = matchCallHierarchyItem(hierarchyItem("call", call, c.serverURI), model);
        EXPECT_EQ(match.symbol ? match.symbol->name : "", c.expected);
        EXPECT_EQ(match.fileURI, c.fileURI);
        EXPECT_EQ(match.fileIsAmbiguous, c.ambiguous);
    }
}

TEST(EnclosingSymbol, MatchesTheItemsNameRatherThanItsRange) {
    // typescript-language-server's items start at a documentation comment
    // before the declaration, where the model's items start; a whole file's
    // item selects nothing at the file's start.
    struct Case {
        const char* what;
        CallHierarchyItem item;
        const char* expected;  // "" for none
    };
    // Builds an item whose range and selection differ, as a server gives them for a declaration
    // with documentation before it.
    const auto withSelection = [](const char* name, SymbolKind kind, LSPRange range, LSPRange selection) {
        return CallHierarchyItem{name, kind, std::nullopt, kFile, range, selection, std::nullopt};
    };
    const std::vector<std::shared_ptr<SymbolInformation>> model{
        symbolAt("first", span(0, 0, 2, 1), kFile, SymbolKind::Function),
        symbolAt("total", span(5, 0, 11, 1), kFile, SymbolKind::Function),
        symbolAt("Printer", span(13, 0, 18, 1), kFile, SymbolKind::Class),
        symbolAt("line", span(15, 4, 17, 5)),
        symbolAt("Names", span(20, 0, 24, 1), kFile, SymbolKind::Module),
    };
    const Case cases[] = {
        {"a documented function", withSelection("total", SymbolKind::Function, span(2, 0, 11, 1), span(5, 16, 5, 21)),
         "total"},
        {"a documented method: not its class",
         withSelection("line", SymbolKind::Method, span(14, 4, 17, 5), span(15, 4, 15, 8)), "line"},
        {"a namespace", withSelection("Names", SymbolKind::Module, span(19, 0, 24, 1), span(20, 10, 20, 15)), "Names"},
        {"a whole file: its empty selection names nothing",
         withSelection("main.ts", SymbolKind::Module, span(0, 0, 30, 0), span(0, 0, 0, 0)), ""},
        {"an empty selection inside an item: the range counts",
         withSelection("x", SymbolKind::Function, span(16, 8, 16, 20), span(16, 10, 16, 10)), "line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto match = enclosingSymbol(c.item, model);
        EXPECT_EQ(match ? match->name : "", c.expected);
    }
}

// Holds three model symbols, a recording client, one loader per direction, and, in order, what the
// stage signal and the completion handler report.
class ReferenceLoad : public ::testing::Test {
protected:
    // The symbols are stored before any load. Both loaders append to one shared stage list, so a
    // test sees every transition in the order it happened.
    void SetUp() override {
        model.setWorkspaceSymbols({shape, area, helper});
        // The casts give both elements one type, which the braced list needs for its element type
        // to be deduced.
        for (auto* loader : {static_cast<LoadReferencesForSymbolAction*>(&incoming),
                             static_cast<LoadReferencesForSymbolAction*>(&outgoing)})
            QObject::connect(loader, &LoadReferencesForSymbolAction::stageChanged,
                             [this](Stage stage) { stages.push_back(stage); });
    }

    // On completion, appends the found symbols, the count of calls left unmatched and the list
    // itself, one entry per completed load. A failed load adds nothing to any of them.
    void start(LoadReferencesForSymbolAction& loader, const SymbolInformation& symbol) {
        loader.start(symbol, client, model,
                     [this](LazilyLoadedSymbolReferences found) {
                         results.push_back(found.symbols());
                         unmatchedCounts.push_back(found.unmatchedCount());
                         // found is moved only after its symbols and unmatched count have been
                         // copied out.
                         lists.push_back(std::move(found));
                     });
    }

    // Answers the last request and lets its handler run.
    void answer(const json& result) {
        client->answer(client->lastRequestID(), result);
        test::drainEvents();
    }

    std::shared_ptr<SymbolInformation> shape = symbolAt("Shape", span(0, 0, 20, 1), kFile, SymbolKind::Class);
    std::shared_ptr<SymbolInformation> area = symbolAt("area", span(2, 4, 5, 5));
    std::shared_ptr<SymbolInformation> helper = symbolAt("helper", span(22, 0, 25, 1), kFile, SymbolKind::Function);
    ModelData model;
    std::shared_ptr<test::RecordingClient> client = std::make_shared<test::RecordingClient>();
    LoadIncomingReferencesForSymbolAction incoming;
    LoadOutgoingReferencesForSymbolAction outgoing;
    std::vector<Stage> stages;
    std::vector<std::vector<std::shared_ptr<SymbolInformation>>> results;
    std::vector<std::size_t> unmatchedCounts;
    std::vector<LazilyLoadedSymbolReferences> lists;
    // Captures log records. Some tests expect none, others expect a specific message.
    test::LogCapture log;
};

TEST_F(ReferenceLoad, IncomingCallersAreMatchedToModelItemsForTheFirstPreparedItem) {
    start(incoming, *helper);
    EXPECT_EQ(incoming.stage(), Stage::preparingCallHierarchy);
    EXPECT_EQ(client->lastRequest()["method"], "textDocument/prepareCallHierarchy");

    // Two items are prepared, and only the first goes on into the calls request, as the name check
    // below shows.
    answer(json::array({hierarchyItem("helper", span(22, 0, 25, 1)).encode(),
                        hierarchyItem("helperTwin", span(30, 0, 31, 0)).encode()}));
    EXPECT_EQ(incoming.stage(), Stage::requestingReferences);
    const json calls = client->lastRequest();
    EXPECT_EQ(calls["method"], "callHierarchy/incomingCalls");
    EXPECT_EQ(calls["params"]["item"]["name"], "helper");

    const auto call = [](const CallHierarchyItem& from) {
        return json{{"from", from.encode()}, {"fromRanges", json::array()}};
    };
    answer(json::array({call(hierarchyItem("area", span(3, 8, 3, 20))),
                        call(hierarchyItem("outside", span(40, 0, 41, 0))),
                        call(hierarchyItem("area", span(4, 0, 4, 2))),
                        call(hierarchyItem("Swift.print", span(1, 0, 1, 5), "file:///x/Swift.framework/a.swift",
                                           "Swift.print"))}));
    ASSERT_EQ(results.size(), 1u);
    // Duplicates stay; callers outside every item are dropped, wherever they lie.
    ASSERT_EQ(results[0].size(), 2u);
    EXPECT_EQ(results[0][0], area);
    EXPECT_EQ(results[0][1], area);
    // A load that reaches the calls answer passes each stage once, in this order.
    EXPECT_EQ(stages, (std::vector<Stage>{Stage::preparingCallHierarchy, Stage::requestingReferences,
                                          Stage::reconcilingResponseToDatabase, Stage::idle}));
    EXPECT_TRUE(log.records().empty()) << log.dump();
}

TEST_F(ReferenceLoad, IncomingKeepsAWholeFileOrModuleThatCallsFromItsTopLevel) {
    start(incoming, *helper);
    answer(json::array({hierarchyItem("helper", span(22, 0, 25, 1)).encode()}));
    const auto from = [](const char* name, SymbolKind kind, const std::string& uri) {
        CallHierarchyItem item{name, kind, "src", uri, span(0, 0, 30, 0), span(0, 0, 0, 0), std::nullopt};
        return json{{"from", item.encode()}, {"fromRanges", json::array()}};
    };
    // Only the Module and File kinds are kept as whole-file callers. A function or class of the
    // same shape is dropped.
    answer(json::array({
        from("main.ts", SymbolKind::Module, "file:///p/main.ts"),
        from("a.swift", SymbolKind::File, kFile),
        from("main.ts", SymbolKind::Module, "file:///p/main.ts"),  // twice: kept twice
        from("<function>", SymbolKind::Function, "file:///p/main.ts"),
        from("Loose", SymbolKind::Class, "file:///p/main.ts"),
    }));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(test::names(results[0]), (std::vector<std::string>{"main.ts", "a.swift", "main.ts"}));
    // A kept file caller is a new symbol built from the item. Its kind, URI and range come from
    // the server, it counts as this project's, and it has no projectID.
    const auto& file = *results[0][0];
    EXPECT_EQ(file.kind, SymbolKind::Module);
    EXPECT_EQ(file.location.uri, "file:///p/main.ts");
    EXPECT_EQ(file.location.range, span(0, 0, 30, 0));
    EXPECT_EQ(file.provenance, SymbolInformation::Provenance::thisProject());
    EXPECT_FALSE(file.projectID);
    // New items live only in the list.
    EXPECT_EQ(model.workspaceSymbols().size(), 3u);

    // The outgoing loader keeps no file: a callee is a declaration.
    start(outgoing, *helper);
    answer(json::array({hierarchyItem("helper", span(22, 0, 25, 1)).encode()}));
    CallHierarchyItem file2{"main.ts", SymbolKind::Module, "src", "file:///p/main.ts", span(0, 0, 30, 0),
                            span(0, 0, 0, 0), std::nullopt};
    // The whole-file callee is dropped, and the load still completes with an empty list.
    answer(json::array({json{{"to", file2.encode()}, {"fromRanges", json::array()}}}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].empty());
}

TEST_F(ReferenceLoad, OutgoingKeepsCalleesOfTheStandardLibraryFrameworksAndPackages) {
    start(outgoing, *area);
    answer(json::array({hierarchyItem("area", span(2, 4, 5, 5)).encode()}));
    EXPECT_EQ(client->lastRequest()["method"], "callHierarchy/outgoingCalls");

    // Outgoing answers name the callee under "to", where incoming answers use "from".
    const auto call = [](const CallHierarchyItem& to) {
        return json{{"to", to.encode()}, {"fromRanges", json::array()}};
    };
    // Of six callees, helper matches a model symbol and three outside the project are kept as new
    // symbols. The two in a project file that no model symbol covers are dropped, whatever their
    // detail says.
    answer(json::array({
        call(hierarchyItem("helper", span(22, 0, 25, 1))),
        call(hierarchyItem("print", span(1, 0, 1, 5), "file:///sdk/Swift.swiftinterface", "Swift.print")),
        call(hierarchyItem("draw", span(1, 0, 1, 5), "file:///sdk/UIKit.framework/UIKit.h")),
        call(hierarchyItem("parse", span(1, 0, 1, 5), "file:///d/SourcePackages/checkouts/Yams/Yams.swift", "Yams")),
        call(hierarchyItem("unknown", span(1, 0, 1, 5), "file:///p/notLoaded.swift")),
        call(hierarchyItem("lowercase", span(1, 0, 1, 5), "file:///p/notLoaded.swift", "swift.print")),
    }));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(test::names(results[0]), (std::vector<std::string>{"helper", "print", "draw", "parse"}));
    // A callee found in the model is the model's own shared symbol.
    EXPECT_EQ(results[0][0], helper);
    using Kind = SymbolInformation::Provenance::Kind;
    EXPECT_EQ(results[0][1]->provenance.kind(), Kind::Stdlib);
    EXPECT_EQ(results[0][2]->provenance.kind(), Kind::Dependency);
    // The package's provenance carries the package's name.
    EXPECT_EQ(results[0][3]->provenance, SymbolInformation::Provenance::dependency("Yams"));
    EXPECT_FALSE(results[0][1]->projectID);
    // New items live only in the list.
    EXPECT_EQ(model.workspaceSymbols().size(), 3u);
    EXPECT_EQ(outgoing.stage(), Stage::idle);
}

// A file whose name is not UTF-8 ("caf\xE9.ts"), as typescript-language-server
// names it: its calls name the model's items and its whole file keeps our
// name; beside a file named "caf%E9.ts" as it is written, the name fits both
// and the calls are counted instead.
TEST_F(ReferenceLoad, CallsInAFileWhoseNameIsNotUtf8AreMatchedOrCountedWhenTheNameFitsTwo) {
    // ours keeps the byte as an escape. servers is the server's spelling of the same name, with
    // the percent sign escaped.
    const std::string ours = "file:///p/caf%E9.ts";
    const std::string servers = "file:///p/caf%25E9.ts";
    const auto brew = symbolAt("brew", span(2, 4, 4, 5), ours);
    const auto cafeAuLait = symbolAt("cafeAuLait", span(6, 0, 8, 1), ours, SymbolKind::Function);
    const auto call = [](const char* member, const CallHierarchyItem& item) {
        return json{{member, item.encode()}, {"fromRanges", json::array()}};
    };
    // A top-level caller in that file, named as the server names it. When kept, it takes our URI.
    CallHierarchyItem wholeFile{"caf%E9.ts", SymbolKind::Module, "", servers, span(0, 0, 9, 0), span(0, 0, 0, 0),
                                std::nullopt};
    struct Case {
        const char* what;
        bool withPercentFileToo;
        std::vector<std::string> callers;
        std::vector<std::string> callees;
        std::vector<std::size_t> unmatched;  // callers, callees
    };
    // With one file, both lists match fully. A second model file named as the server writes makes
    // the server's URI fit both files, so the two callers and the one callee are counted as
    // unmatched instead.
    const Case cases[] = {
        {"one file", false, {"brew", "caf%E9.ts"}, {"cafeAuLait"}, {0, 0}},
        {"and a file named as the server names it", true, {}, {}, {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's records and log build up over both loads, so each case starts them empty.
        results.clear();
        unmatchedCounts.clear();
        log.clear();
        // Each case stores a fresh list of symbols in the model.
        ModelData::SymbolList symbols{brew, cafeAuLait};
        if (c.withPercentFileToo)
            symbols.push_back(symbolAt("pour", span(0, 0, 9, 0), servers, SymbolKind::Function));
        model.setWorkspaceSymbols(symbols);

        start(incoming, *cafeAuLait);
        answer(json::array({hierarchyItem("cafeAuLait", span(6, 0, 8, 1), servers).encode()}));
        answer(json::array({call("from", hierarchyItem("brew", span(3, 8, 3, 20), servers)), call("from", wholeFile)}));
        start(outgoing, *brew);
        answer(json::array({hierarchyItem("brew", span(2, 4, 4, 5), servers).encode()}));
        answer(json::array({call("to", hierarchyItem("cafeAuLait", span(6, 0, 8, 1), servers))}));

        ASSERT_EQ(results.size(), 2u);
        ASSERT_EQ(test::names(results[0]), c.callers);
        ASSERT_EQ(test::names(results[1]), c.callees);
        EXPECT_EQ(unmatchedCounts, c.unmatched);
        if (!c.withPercentFileToo) {
            EXPECT_EQ(results[0][0], brew);
            // The whole-file caller carries the model's spelling of the URI, not the server's.
            EXPECT_EQ(results[0][1]->location.uri, ours);
            EXPECT_EQ(results[1][0], cafeAuLait);
            EXPECT_TRUE(log.records().empty()) << log.dump();
        } else {
            // The log names the count left out and the server's URI that fits more than one file.
            EXPECT_TRUE(log.containsPart("Left out 2 of the callers of cafeAuLait: the language server names their "
                                         "file as it names another file of the project (" +
                                         servers + ")"))
                << log.dump();
        }
    }
}

TEST_F(ReferenceLoad, NothingToAskAboutOrNoResultCompletesWithAnEmptyList) {
    struct Case {
        const char* what;
        json prepared;  // the prepare answer's result
        std::optional<json> calls;  // the calls answer's result; none: no calls request expected
        std::vector<Stage> stages;
    };
    const json item = json::array({hierarchyItem("helper", span(22, 0, 25, 1)).encode()});
    // A null or empty prepare answer ends the load without a calls request. A null calls result
    // skips reconciling but still completes with an empty list.
    const Case cases[] = {
        {"no prepared item", json::array(), std::nullopt, {Stage::preparingCallHierarchy, Stage::idle}},
        {"null prepared items", nullptr, std::nullopt, {Stage::preparingCallHierarchy, Stage::idle}},
        {"calls without a result", item, json(nullptr),
         {Stage::preparingCallHierarchy, Stage::requestingReferences, Stage::idle}},
        {"no calls", item, json::array(),
         {Stage::preparingCallHierarchy, Stage::requestingReferences, Stage::reconcilingResponseToDatabase,
          Stage::idle}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stages.clear();
        results.clear();
        // Clearing the sent bodies keeps earlier cases' requests out of the count below.
        client->sent.clear();
        start(incoming, *helper);
        answer(c.prepared);
        if (c.calls)
            answer(*c.calls);
        // Only bodies with an id are requests. Any notifications sent alongside them are not
        // counted.
        const auto requests = std::count_if(client->sent.begin(), client->sent.end(),
                                            [](const json& body) { return body.contains("id"); });
        EXPECT_EQ(requests, c.calls ? 2 : 1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].empty());
        EXPECT_EQ(stages, c.stages);
    }
}

TEST_F(ReferenceLoad, FailedAnswersLeaveTheListUnloadedAndReturnToIdle) {
    const json item = json::array({hierarchyItem("helper", span(22, 0, 25, 1)).encode()});
    struct Case {
        const char* what;
        bool prepareFails;
        std::function<void(test::RecordingClient&)> fail;
        const char* logged;
    };
    // prepareFails applies the failure to the prepare request. Otherwise prepare is answered first
    // and the calls request fails.
    const Case cases[] = {
        {"prepare: error answer", true,
         [](auto& c) { c.answerWithError(c.lastRequestID(), -32603, "no index"); },
         "Could not load the callers of helper: textDocument/prepareCallHierarchy: the server answered with error "
         "-32603: no index"},
        {"prepare: undecodable answer", true, [](auto& c) { c.answer(c.lastRequestID(), json{{"name", 5}}); },
         "Could not load the callers of helper: textDocument/prepareCallHierarchy: Error decoding body to "
         "ResponseMessage: "},
        {"prepare: a body refused while it is parsed", true,
         [](auto& c) {
             // The body is well framed, but it carries an escape the parser refuses, as the
             // expected message says.
             c.receiveBody(R"({"jsonrpc":"2.0","id":)" + std::to_string(c.lastRequestID()) +
                           R"(,"result":[],"note":"\ud800"})");
         },
         "Could not load the callers of helper: textDocument/prepareCallHierarchy: Error decoding body to "
         "ResponseMessage: dataCorrupted: The given data was not valid JSON. "},
        {"prepare: the server ends", true, [](auto& c) { c.serverEnds(); },
         "Could not load the callers of helper: textDocument/prepareCallHierarchy: The language server process "
         "crashed"},
        {"calls: error answer", false,
         [](auto& c) { c.answerWithError(c.lastRequestID(), -32601, "Method not found"); },
         "Could not load the callers of helper: callHierarchy/incomingCalls: the server answered with error "
         "-32601: Method not found"},
        {"calls: undecodable answer", false, [](auto& c) { c.answer(c.lastRequestID(), json::array({1})); },
         "Could not load the callers of helper: callHierarchy/incomingCalls: Error decoding body to "
         "ResponseMessage: "},
        {"calls: a body refused before it is parsed", false,
         [](auto& c) {
             // Fifty thousand nested arrays exceed the decoder's nesting limit, so the body is
             // refused before its fields are read.
             c.receiveBody(R"({"jsonrpc":"2.0","result":)" + std::string(50000, '[') + std::string(50000, ']') +
                           R"(,"id":)" + std::to_string(c.lastRequestID()) + "}");
         },
         "Could not load the callers of helper: callHierarchy/incomingCalls: Error decoding body to "
         "ResponseMessage: dataCorrupted: The given data is nested more than "},
        {"calls: the server ends", false, [](auto& c) { c.serverEnds(); },
         "Could not load the callers of helper: callHierarchy/incomingCalls: The language server process crashed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        start(incoming, *helper);
        if (!c.prepareFails)
            answer(item);
        c.fail(*client);
        test::drainEvents();
        // None of these failures calls the completion handler. Each one only logs and returns the
        // loader to idle.
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(incoming.stage(), Stage::idle);
        EXPECT_TRUE(log.containsPart(c.logged)) << log.dump();
    }
    // No failure stored a list, so the symbol's callers remain unloaded.
    EXPECT_EQ(helper->incomingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::NotYetLoaded);
}

TEST_F(ReferenceLoad, TheResultArrivesAfterTheLoaderIsGone) {
    auto loader = std::make_unique<LoadIncomingReferencesForSymbolAction>();
    start(*loader, *helper);
    answer(json::array({hierarchyItem("helper", span(22, 0, 25, 1)).encode()}));
    // The loader is destroyed while its calls request is still unanswered.
    loader.reset();
    answer(json::array(
        {json{{"from", hierarchyItem("area", span(3, 8, 3, 20)).encode()}, {"fromRanges", json::array()}}}));
    // The completion still runs once with the matched caller, so handling the answer does not
    // depend on the loader being alive.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::vector<std::shared_ptr<SymbolInformation>>{area});
}

// The client goes while the question's document is read (the project was
// left, or its server ended and the manager let the client go): the load
// hears that no answer will come and returns to idle, and letting the client
// go does not wait for the read.
TEST(ReferenceLoadThroughAPipeClient, AClientReleasedWhileTheDocumentIsReadEndsTheLoad) {
    test::LogCapture log;
    test::TempDir dir;
    test::writeFile(dir / "a.ts", "export function helper() {}\n");
    const std::string uri = "file://" + (dir / "a.ts").string();
    const auto helper = symbolAt("helper", span(0, 0, 0, 27), uri, SymbolKind::Function);
    ModelData model;
    model.setWorkspaceSymbols({helper});

    // Collects what the client writes to the server. The check at the end expects it to stay
    // empty.
    auto input = std::make_shared<test::FakeByteSink>();
    auto client = std::make_shared<TypescriptLSPClient>(input, QueuedByteSource::create());
    client->startListening();
    // Shared between the test and the reader, which runs on another thread. The promise holds the
    // read open until the test releases it, and the atomic flags show whether the read began and
    // ended.
    struct Read {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
    };
    auto read = std::make_shared<Read>();
    client->setDocumentReader([read](const std::string& fileUrl) {
        read->started = true;
        // Waits at most 60 seconds, so a failing test cannot block forever.
        read->released.wait_for(std::chrono::seconds(60));
        read->finished = true;
        return PreparedDocument::read(fileUrl, false);
    });

    LoadIncomingReferencesForSymbolAction loader;
    int completions = 0;
    // The handler only counts completions. A load ended by the client's release must leave the
    // count at zero.
    loader.start(*helper, client, model, [&](auto) { ++completions; });
    EXPECT_EQ(loader.stage(), Stage::preparingCallHierarchy);
    // The prepare request stays blocked in the document read, so the loader remains in its
    // preparing stage.
    ASSERT_TRUE(test::waitUntil([&] { return read->started.load(); }));
    // This drops the test's only reference to the client while the read is still blocked.
    client.reset();
    EXPECT_FALSE(read->finished) << "letting the client go waited for the read";
    ASSERT_TRUE(test::waitUntil([&] { return loader.stage() == Stage::idle; }));
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(log.containsPart("Could not load the callers of helper: textDocument/prepareCallHierarchy: "
                                 "The language server client was released while the document was read"))
        << log.dump();
    // Releasing the read afterwards must send nothing: the write to the input sink is checked
    // right after.
    read->release.set_value();
    test::drainEvents();
    EXPECT_EQ(input->written(), "");
    EXPECT_EQ(helper->incomingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::NotYetLoaded);
}

// Items that name each other as callers or callees, or themselves, once both
// lists of each were loaded and stored as the project window stores them:
// they go when the model lets go of them, whichever way it does, and so do
// the new items that only their lists hold (a callee of the standard
// library).
TEST(ReferenceLoadLifetime, ItemsThatCallEachOtherGoWithTheModel) {
    // Serves as the model's project ID and as each symbol's, so the project's own symbols are
    // recognised.
    const std::string project = "file:///p/";
    struct Way {
        const char* what;
        std::function<void(ModelData&)> letGo;
    };
    const Way ways[] = {
        {"the project ends", [](ModelData& model) { model.clearSymbols(); }},
        {"a reload stores new items at once",
         [](ModelData& model) { model.setWorkspaceSymbols({symbolAt("fresh", span(0, 0, 1, 0))}); }},
        {"a reload stores new items in the background",
         [](ModelData& model) {
             // The flag is shared with the completion, which runs when the background store
             // finishes.
             auto stored = std::make_shared<bool>(false);
             model.setWorkspaceSymbolsInBackground({symbolAt("fresh", span(0, 0, 1, 0))}, {},
                                                   [stored] { *stored = true; });
             // Waits for the background store, so the items are checked only after the old list
             // was replaced.
             EXPECT_TRUE(test::waitUntil([&] { return *stored; }));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        test::LogCapture log;
        ModelData model;
        model.setProjectID(project);
        const auto client = std::make_shared<test::RecordingClient>();
        // Loads and stores one list of an item, the server naming calls.
        const auto load = [&](const std::shared_ptr<SymbolInformation>& symbol, CallDirection direction,
                              const std::vector<CallHierarchyItem>& others) {
            std::unique_ptr<LoadReferencesForSymbolAction> loader;
            if (direction == CallDirection::incoming)
                loader = std::make_unique<LoadIncomingReferencesForSymbolAction>();
            else
                loader = std::make_unique<LoadOutgoingReferencesForSymbolAction>();
            // The completion captures only a weak pointer to the symbol, so a pending handler
            // keeps no item alive. If the symbol has gone, lock yields null.
            loader->start(*symbol, client, model,
                          [&model, weakSymbol = std::weak_ptr<SymbolInformation>(symbol),
                           direction](LazilyLoadedSymbolReferences references) {
                              storeLoadedReferences(model, weakSymbol.lock(), direction, std::move(references));
                          });
            // Prepares the symbol itself as the single item, then answers the calls request with
            // the given items under the member for the load's direction.
            client->answer(client->lastRequestID(),
                           json::array({hierarchyItem(symbol->name, symbol->location.range).encode()}));
            test::drainEvents();
            json calls = json::array();
            for (const auto& other : others)
                calls.push_back({{direction == CallDirection::incoming ? "from" : "to", other.encode()},
                                 {"fromRanges", json::array()}});
            client->answer(client->lastRequestID(), calls);
            test::drainEvents();
            const auto& list = direction == CallDirection::incoming ? symbol->incomingCallingSymbols
                                                                    : symbol->outgoingCallingSymbols;
            // The stored list must hold one symbol per named call, so every item given to the load
            // was matched.
            EXPECT_EQ(list.symbols().size(), others.size()) << symbol->name;
        };
        // The symbols are made inside the lambda so the test keeps only weak pointers, and the
        // model's letting go can be observed.
        const std::weak_ptr<SymbolInformation> recursive = [&] {
            auto item = symbolAt("recursive", span(0, 0, 5, 1), kFile, SymbolKind::Function);
            auto ping = symbolAt("ping", span(10, 0, 12, 1), kFile, SymbolKind::Function);
            auto pong = symbolAt("pong", span(14, 0, 16, 1), kFile, SymbolKind::Function);
            // Marks them as the project's own, matching the model's project ID set above.
            for (const auto& symbol : {item, ping, pong})
                symbol->projectID = project;
            model.setWorkspaceSymbols({item, ping, pong});
            return item;
        }();
        const std::weak_ptr<SymbolInformation> ping = model.workspaceSymbols()[1];
        const std::weak_ptr<SymbolInformation> pong = model.workspaceSymbols()[2];
        // The server names each item by its name.
        const CallHierarchyItem callsRecursive = hierarchyItem("recursive", span(0, 9, 0, 18));
        const CallHierarchyItem callsPing = hierarchyItem("ping", span(10, 9, 10, 13));
        const CallHierarchyItem callsPong = hierarchyItem("pong", span(14, 9, 14, 13));
        const CallHierarchyItem print =
            hierarchyItem("print", span(1, 0, 1, 5), "file:///sdk/Swift.swiftinterface", "Swift.print");
        // recursive calls itself in both directions, and ping and pong call each other. recursive
        // and pong also call a library function, which becomes a new symbol held only by their
        // outgoing lists.
        load(recursive.lock(), CallDirection::incoming, {callsRecursive});
        load(recursive.lock(), CallDirection::outgoing, {callsRecursive, print});
        load(ping.lock(), CallDirection::incoming, {callsPong});
        load(ping.lock(), CallDirection::outgoing, {callsPong});
        load(pong.lock(), CallDirection::incoming, {callsPing});
        load(pong.lock(), CallDirection::outgoing, {callsPing, print});
        using Items = LazilyLoadedSymbolReferences::Items;
        ASSERT_EQ(recursive.lock()->incomingCallingSymbols.symbols(), Items{recursive.lock()});
        ASSERT_EQ(ping.lock()->incomingCallingSymbols.symbols(), Items{pong.lock()});
        // A weak pointer to the new library symbol in pong's outgoing list, so its release can be
        // checked as well.
        const std::weak_ptr<SymbolInformation> printOfPong = [&] {
            const auto callees = pong.lock()->outgoingCallingSymbols.symbols();
            EXPECT_EQ(test::names(callees), (std::vector<std::string>{"ping", "print"}));
            return callees.size() == 2 ? callees[1] : nullptr;
        }();
        ASSERT_FALSE(printOfPong.expired());

        way.letGo(model);
        // A list let go of on the background pool goes there.
        EXPECT_TRUE(test::waitUntil([&] { return recursive.expired() && ping.expired() && pong.expired(); }))
            << "still held: " << (recursive.expired() ? "" : "recursive ") << (ping.expired() ? "" : "ping ")
            << (pong.expired() ? "" : "pong");
        // The library symbol, held only by a list, goes once the item holding that list has gone.
        EXPECT_TRUE(printOfPong.expired());
    }
}
