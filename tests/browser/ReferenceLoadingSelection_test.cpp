/*
 * Tests for ReferenceLoadingSelection. Selecting a symbol-list item gives its identifier one
 * incoming and one outgoing LoadReferencesForSymbolAction. Each loader sends a call-hierarchy
 * prepare request, then an incomingCalls or outgoingCalls request, and stores the answer in the
 * item's calling-symbol list. Most tests use the test::Calls fixture and answer each request by
 * hand, then check the requests sent, the loader stages and the list states. The last two tests
 * register a real project, and the last one also runs a FakeServer process. Both reset the shared
 * ProjectRegistry at the end so that later tests see no registration.
 */
#include "browser/ReferenceLoadingSelection.h"

#include "browser/support/Calls.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/support/FakeServer.h"
#include "platform/MainThread.h"
#include "project/ProjectRegistry.h"
#include "project/support/OpenProject.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

using namespace lorvane;
using test::Calls;
using Stage = LoadReferencesForSymbolAction::Stage;
using State = LazilyLoadedSymbolReferences::State;

namespace {

// Both directions start with this method, so one selection sends it twice in a row.
const std::string kPrepare = "textDocument/prepareCallHierarchy";

// Copies the symbol names in list order, so one vector comparison checks both the contents and the
// order of a list.
std::vector<std::string> names(const LazilyLoadedSymbolReferences& list) {
    std::vector<std::string> out;
    for (const auto& symbol : list.symbols())
        out.push_back(symbol->name);
    return out;
}

}  // namespace

// One selection sends both prepares at once, and answering each one sends that direction's calls
// request. Once both lists are stored, selecting the item again sends nothing.
TEST(ReferenceLoadingSelection, AFirstSelectionLoadsCallersThenCalleesAndALoadedItemSendsNothing) {
    Calls calls;
    QSignalSpy changes(&calls.loading, &ReferenceLoadingSelection::symbolListSelectionChanged);
    calls.select(calls.render);

    EXPECT_EQ(calls.loading.symbolListSelection(), calls.render->id());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(calls.requests(), (std::vector<std::string>{kPrepare, kPrepare}));
    EXPECT_EQ(calls.preparedLines(), (std::vector<std::uint64_t>{2, 2}));
    LoadReferencesForSymbolAction* incoming = calls.loading.incomingLoader(calls.render->id());
    LoadReferencesForSymbolAction* outgoing = calls.loading.outgoingLoader(calls.render->id());
    ASSERT_TRUE(incoming && outgoing);
    EXPECT_EQ(incoming->direction(), CallDirection::incoming);
    EXPECT_EQ(outgoing->direction(), CallDirection::outgoing);
    EXPECT_EQ(incoming->stage(), Stage::preparingCallHierarchy);
    EXPECT_EQ(outgoing->stage(), Stage::preparingCallHierarchy);

    // The first prepare request is the incoming one: its answer asks for callers.
    const auto ids = calls.requestIDs();
    // Answering a prepare makes the loader send its calls request at once, so the next
    // lastRequestID is that calls request.
    calls.answerPrepare(ids[0], *calls.render);
    EXPECT_EQ(calls.requests().back(), "callHierarchy/incomingCalls");
    calls.answerCalls(calls.client->lastRequestID(), CallDirection::incoming, {calls.step});
    calls.answerPrepare(ids[1], *calls.render);
    EXPECT_EQ(calls.requests().back(), "callHierarchy/outgoingCalls");
    // An empty answer stores the list as Empty, not NotYetLoaded, so a loaded list with no callees
    // is told apart from one never asked for.
    calls.answerCalls(calls.client->lastRequestID(), CallDirection::outgoing, {});

    EXPECT_EQ(names(calls.render->incomingCallingSymbols), std::vector<std::string>{"step"});
    EXPECT_EQ(calls.render->outgoingCallingSymbols.state(), State::Empty);
    EXPECT_EQ(incoming->stage(), Stage::idle);
    EXPECT_EQ(outgoing->stage(), Stage::idle);

    // Selected again, written anew or the same value: nothing is sent or made.
    const std::size_t sent = calls.client->sent.size();
    calls.select(calls.render);
    calls.loading.setSymbolListSelection(calls.render->id());
    EXPECT_EQ(calls.client->sent.size(), sent);
    // loaderCount counts identifiers that have a loader pair, not single loaders: render alone
    // gives 1.
    EXPECT_EQ(calls.loading.loaderCount(), 1u);
    EXPECT_EQ(calls.loading.incomingLoader(calls.render->id()), incoming);
    // Setting the same identifier again does not emit the change signal, so the count stays at the
    // first selection's 1.
    EXPECT_EQ(changes.count(), 1);
}

TEST(ReferenceLoadingSelection, SelectingBackBeforeAnyAnswerSendsTheFirstItemsRequestsAgain) {
    Calls calls;
    calls.select(calls.render);
    calls.select(calls.step);
    calls.select(calls.render);

    EXPECT_EQ(calls.requests(), std::vector<std::string>(6, kPrepare));
    EXPECT_EQ(calls.preparedLines(), (std::vector<std::uint64_t>{2, 2, 22, 22, 2, 2}));
    EXPECT_EQ(calls.loading.loaderCount(), 2u);

    // Clearing the selection sends nothing and keeps every loader.
    calls.loading.setSymbolListSelection(std::nullopt);
    calls.loading.setSymbolListSelection(std::string());
    EXPECT_FALSE(calls.loading.symbolListSelection());
    EXPECT_EQ(calls.requests().size(), 6u);
    EXPECT_EQ(calls.loading.loaderCount(), 2u);
}

// An error answer to the incoming prepare returns that loader to idle and leaves its list
// NotYetLoaded, so the list is asked for again later.
TEST(ReferenceLoadingSelection, AFailedAnswerLeavesTheListUnloadedForTheNextSelection) {
    test::LogCapture logs;
    Calls calls;
    calls.select(calls.render);
    const auto ids = calls.requestIDs();
    // -32603 is the JSON-RPC internal-error code; the message is only logged.
    calls.client->answerWithError(ids[0], -32603, "no index");
    test::drainEvents();

    LoadReferencesForSymbolAction* incoming = calls.loading.incomingLoader(calls.render->id());
    EXPECT_EQ(incoming->stage(), Stage::idle);
    EXPECT_EQ(calls.render->incomingCallingSymbols.state(), State::NotYetLoaded);

    // The outgoing load goes on; the next selection asks for the callers only.
    calls.answerPrepare(ids[1], *calls.render);
    calls.answerCalls(calls.client->lastRequestID(), CallDirection::outgoing, {calls.measure});
    calls.select(calls.render);
    // Only one more prepare is sent, for the callers, because the outgoing list was stored with
    // measure.
    EXPECT_EQ(calls.preparedLines().size(), 3u);
    EXPECT_EQ(incoming->stage(), Stage::preparingCallHierarchy);
}

// A reload sends a new prepare but leaves the stored list in place through both answers, and
// replaces it only when the calls answer arrives.
TEST(ReferenceLoadingSelection, AReloadKeepsTheOldListUntilTheAnswerIsStored) {
    Calls calls;
    calls.select(calls.render);
    calls.answerFirstLoad(calls.render, {calls.step}, {calls.measure});
    ASSERT_EQ(names(calls.render->incomingCallingSymbols), std::vector<std::string>{"step"});

    calls.loading.reloadIncomingReferences(calls.render);
    EXPECT_EQ(calls.requests().back(), kPrepare);
    EXPECT_EQ(calls.loading.incomingLoader(calls.render->id())->stage(), Stage::preparingCallHierarchy);
    EXPECT_EQ(names(calls.render->incomingCallingSymbols), std::vector<std::string>{"step"});

    calls.answerPrepare(calls.client->lastRequestID(), *calls.render);
    EXPECT_EQ(names(calls.render->incomingCallingSymbols), std::vector<std::string>{"step"});
    // The incoming answer replaces only the incoming list, and the outgoing list from the first
    // load stays as it was.
    calls.answerCalls(calls.client->lastRequestID(), CallDirection::incoming, {calls.layout, calls.measure});
    EXPECT_EQ(names(calls.render->incomingCallingSymbols), (std::vector<std::string>{"layout", "measure"}));
    EXPECT_EQ(names(calls.render->outgoingCallingSymbols), std::vector<std::string>{"measure"});

    // The outgoing reload asks for callees.
    calls.loading.reloadOutgoingReferences(calls.render);
    calls.answerPrepare(calls.client->lastRequestID(), *calls.render);
    EXPECT_EQ(calls.requests().back(), "callHierarchy/outgoingCalls");
}

TEST(ReferenceLoadingSelection, AReloadOfAnItemWhoseIdentifierChangedDoesNothing) {
    Calls calls;
    calls.select(calls.render);
    calls.answerFirstLoad(calls.render, {}, {});
    const std::size_t sent = calls.client->sent.size();

    // Changing the URI gives render a new identifier, so neither reload finds a loader under it.
    calls.render->location.uri = "file:///p/src/moved.ts";
    calls.loading.reloadIncomingReferences(calls.render);
    calls.loading.reloadOutgoingReferences(calls.render);
    // A null item is ignored without sending anything.
    calls.loading.reloadIncomingReferences(nullptr);
    // An item never selected has no loader either.
    calls.loading.reloadIncomingReferences(calls.step);
    EXPECT_EQ(calls.client->sent.size(), sent);
}

// An identifier that matches no project item still gets an idle loader pair and one loadersAdded
// signal, but no request.
TEST(ReferenceLoadingSelection, AnIdentifierOfNoItemGetsIdleLoadersAndSendsNothing) {
    test::LogCapture logs;
    Calls calls;
    QSignalSpy added(&calls.loading, &ReferenceLoadingSelection::loadersAdded);
    calls.loading.setSymbolListSelection("Function: gone,``@/p/src/shapes.ts");

    EXPECT_TRUE(calls.requests().empty());
    ASSERT_TRUE(calls.loading.incomingLoader("Function: gone,``@/p/src/shapes.ts"));
    ASSERT_TRUE(calls.loading.outgoingLoader("Function: gone,``@/p/src/shapes.ts"));
    EXPECT_EQ(calls.loading.incomingLoader("Function: gone,``@/p/src/shapes.ts")->stage(), Stage::idle);
    EXPECT_EQ(added.count(), 1);
    EXPECT_TRUE(logs.containsPart("Not loading the references of Function: gone,``@/p/src/shapes.ts: the project has "
                                  "no such item"))
        << logs.dump();
}

TEST(ReferenceLoadingSelection, ARemovedItemAsksTheServerNothing) {
    // After a rename the removed item's range belongs to the new one: the
    // server would answer with the new item's calls.
    test::LogCapture logs;
    Calls calls;
    // The flag is set before the selection, so the loaders are made but stay idle and only log the
    // removal.
    calls.render->removed = true;
    calls.select(calls.render);
    calls.loading.reloadIncomingReferences(calls.render);
    calls.loading.reloadOutgoingReferences(calls.render);

    EXPECT_TRUE(calls.requests().empty());
    ASSERT_TRUE(calls.loading.incomingLoader(calls.render->id()));
    ASSERT_TRUE(calls.loading.outgoingLoader(calls.render->id()));
    EXPECT_EQ(calls.loading.incomingLoader(calls.render->id())->stage(), Stage::idle);
    EXPECT_EQ(calls.render->incomingCallingSymbols.state(), State::NotYetLoaded);
    EXPECT_TRUE(logs.containsPart("it was removed from its file")) << logs.dump();
}

TEST(ReferenceLoadingSelection, OfItemsWithEqualIdentifiersTheFirstStoredIsLoaded) {
    // Overloads whose declaration text is cut at the name share one identifier.
    Calls calls;
    auto first = test::projectItem("area", SymbolKind::Function, 30, 31);
    auto second = test::projectItem("area", SymbolKind::Function, 32, 35);
    calls.model.setWorkspaceSymbols({first, second, calls.step});
    ASSERT_EQ(first->id(), second->id());

    calls.select(second);
    EXPECT_EQ(calls.preparedLines(), (std::vector<std::uint64_t>{30, 30}));
    calls.answerFirstLoad(first, {calls.step}, {});
    EXPECT_EQ(names(first->incomingCallingSymbols), std::vector<std::string>{"step"});
    // The answer goes to the first item's list only. The selected item's own list is never loaded.
    EXPECT_EQ(second->incomingCallingSymbols.state(), State::NotYetLoaded);
    EXPECT_EQ(calls.model.firstSymbolWithID(second->id()), first);
    EXPECT_EQ(calls.model.symbolWithID(second->id()), second);  // the map keeps the later one
}

// The provider returns a null pointer, so each selection logs for both directions, leaves the
// loaders idle and sends nothing.
TEST(ReferenceLoadingSelection, WithoutAClientNothingIsSentAndALaterSelectionTriesAgain) {
    test::LogCapture logs;
    Calls calls;
    std::shared_ptr<LSPClient> connected;
    calls.loading.setClientProvider([&] { return connected; });
    calls.select(calls.render);

    LoadReferencesForSymbolAction* incoming = calls.loading.incomingLoader(calls.render->id());
    ASSERT_TRUE(incoming);
    // The spy is attached after the first selection, so it counts only stage changes caused by the
    // second one.
    QSignalSpy stages(incoming, &LoadReferencesForSymbolAction::stageChanged);
    calls.select(calls.render);
    EXPECT_EQ(stages.count(), 0);
    EXPECT_EQ(incoming->stage(), Stage::idle);
    EXPECT_EQ(calls.render->incomingCallingSymbols.state(), State::NotYetLoaded);
    EXPECT_TRUE(calls.client->sent.empty());
    EXPECT_TRUE(logs.contains("Not loading the callers of render: the language server is not connected"))
        << logs.dump();
    EXPECT_TRUE(logs.contains("Not loading the callees of render: the language server is not connected"));

    // The provider lambda captures connected by reference, so this assignment makes it return the
    // fixture's client. The next selection then sends both prepares.
    connected = calls.client;
    calls.select(calls.render);
    EXPECT_EQ(calls.requests().size(), 2u);
}

TEST(ReferenceLoadingSelection, TheRegisteredProjectsManagerGivesTheClient) {
    // A registered project whose server has not connected (or has ended): its
    // manager has no client.
    test::LogCapture logs;
    ModelData model;
    // The selection is built before kCallsProject is registered, so looking up the client logs
    // that the project is not registered.
    ReferenceLoadingSelection loading(model, test::kCallsProject);
    auto symbol = test::projectItem("render", SymbolKind::Function, 2, 5);
    model.setProjectID(test::kCallsProject);
    model.setWorkspaceSymbols({symbol});
    loading.setSymbolListSelection(symbol->id());
    EXPECT_TRUE(logs.contains("The project file:///p/ is not registered")) << logs.dump();

    ProjectConfig config =
        test::projectConfig(LanguageServerConfig{LanguageServer::typescript, {}, std::nullopt, ""}, "/p");
    // The registered manager is never started, so it has no client, and the load logs that the
    // server is not connected.
    test::registerOpenProject(test::kCallsProject, config, model,
                              std::make_shared<LanguageServerManager>(config.languageServerConfig, "/p"));
    logs.clear();
    loading.setSymbolListSelection(symbol->id());
    EXPECT_TRUE(logs.contains("Not loading the callers of render: the language server is not connected"))
        << logs.dump();
    EXPECT_EQ(loading.incomingLoader(symbol->id())->stage(), Stage::idle);
    // The registration is shared state and would otherwise carry over into later tests.
    ProjectRegistry::shared().reset();
}

// A load asked for while the project's server is down says so (the
// inspector shows it) until the server is connected again: then no loader
// says so any more, and a selection loads through the new server.
TEST(ReferenceLoadingSelection, AServerConnectedAgainEndsEveryNoteThatNothingWasAsked) {
    test::LogCapture logs;
    // The fake server answers initialize with empty capabilities, which is enough for the manager
    // to make a client.
    const nlohmann::json initialized = {{"reply", {{"capabilities", nlohmann::json::object()}}}};
    test::FakeServer server(nlohmann::json{{"on", {{"initialize", nlohmann::json::array({initialized})}}}});
    ModelData model;
    const ProjectConfig config =
        test::projectConfig(server.config(LanguageServer::sourceKitLSP), server.projectDirectory());
    auto manager = makeSharedQObject<LanguageServerManager>(config.languageServerConfig, config.directory);
    test::registerOpenProject(test::kCallsProject, config, model, manager);
    ReferenceLoadingSelection loading(model, test::kCallsProject);
    auto render = test::projectItem("render", SymbolKind::Function, 2, 5);
    auto step = test::projectItem("step", SymbolKind::Function, 22, 25);
    model.setWorkspaceSymbols({render, step});
    // Loaders are listed in a fixed order: render incoming, render outgoing, step incoming, step
    // outgoing. A loader that does not exist yet counts as having no note.
    const auto loaders = [&] {
        return std::vector<LoadReferencesForSymbolAction*>{
            loading.incomingLoader(render->id()), loading.outgoingLoader(render->id()),
            loading.incomingLoader(step->id()), loading.outgoingLoader(step->id())};
    };
    const auto notes = [&] {
        std::vector<bool> out;
        for (LoadReferencesForSymbolAction* loader : loaders())
            out.push_back(loader && loader->serverNotConnected());
        return out;
    };
    manager->startServer();
    ASSERT_TRUE(test::waitUntil([&] { return manager->lspClient() != nullptr; }));

    // The server ends; both items are asked for meanwhile, step only by a reload.
    loading.setSymbolListSelection(step->id());
    const std::int64_t pid = manager->lspServer()->pid().value_or(0);
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return manager->serverEnded(); }));
    // Waiting for both step loaders to go idle shows that the end of the server finished their
    // loads rather than leaving them pending.
    ASSERT_TRUE(test::waitUntil([&] { return loading.incomingLoader(step->id())->stage() == Stage::idle &&
                                             loading.outgoingLoader(step->id())->stage() == Stage::idle; }));
    EXPECT_EQ(notes(), (std::vector<bool>{false, false, false, false})) << "the server's end answered the loads";
    // While the server is ended, selecting render marks both render loaders, and the reload marks
    // only step's outgoing loader, giving true, true, false, true.
    loading.setSymbolListSelection(render->id());
    loading.reloadOutgoingReferences(step);
    EXPECT_EQ(notes(), (std::vector<bool>{true, true, false, true}));

    // After the restart, every note is cleared, but nothing is reloaded: all loaders stay idle and
    // render's list stays NotYetLoaded.
    ASSERT_TRUE(manager->restartServerIfEnded());
    ASSERT_TRUE(test::waitUntil([&] { return manager->lspClient() != nullptr; }));
    EXPECT_EQ(notes(), (std::vector<bool>{false, false, false, false}));
    for (LoadReferencesForSymbolAction* loader : loaders())
        EXPECT_EQ(loader->stage(), Stage::idle);
    EXPECT_EQ(render->incomingCallingSymbols.state(), State::NotYetLoaded);

    // A new selection now sends both prepares through the restarted server, and no note comes
    // back.
    loading.setSymbolListSelection(render->id());
    EXPECT_EQ(loading.incomingLoader(render->id())->stage(), Stage::preparingCallHierarchy);
    EXPECT_EQ(loading.outgoingLoader(render->id())->stage(), Stage::preparingCallHierarchy);
    EXPECT_EQ(notes(), (std::vector<bool>{false, false, false, false}));
    // The server is shut down and the registry reset so that no process or registration outlives
    // the test.
    manager->shutdownServer();
    ProjectRegistry::shared().reset();
}
