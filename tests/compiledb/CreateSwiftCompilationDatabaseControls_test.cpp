/*
 * Checks the wizard's controls, which turn presses into store actions and read display values from
 * the state. A harness wraps the real reducer in a store that records each action, replaces
 * effects with none and runs synchronously, and gives the controls a fake clipboard and delay.
 * Each test presses controls, then compares the recorded actions and the resulting state. The
 * tests cover the action order of each control, that select all and none pass the loaded list
 * itself, the copied-message timing, what each state enables, and keeping the store in the
 * project's tools.
 */
#include "compiledb/CreateSwiftCompilationDatabaseControls.h"

#include "project/ProjectRegistry.h"
#include "compiledb/support/WizardFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace lorvane;
using namespace lorvane::compiledb;
using namespace lorvane::compiledb::test;

namespace {

using Step = Feature::Step;
using Controls = CreateSwiftCompilationDatabaseControls;


// The two loaded files, in the order select all sends them.
const FileItem kA{"file:///p/", "file:///p/A.swift", "swiftc"};
const FileItem kB{"file:///p/", "file:///p/B.swift", "swiftc"};

// A store that runs the wizard's reducer without its effects and records
// every action the controls send.
struct Harness {
    // Every action that reached the reducer, in order.
    std::vector<Action> sent;
    std::shared_ptr<CreateSwiftCompilationDatabaseStore> store;
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeDelay> delay = std::make_shared<FakeDelay>();
    std::unique_ptr<Controls> controls;

    explicit Harness(Feature::State initial) {
        // now returns a fixed time, so results do not depend on the clock.
        const Feature feature{.projectConfig = swiftConfig("/p"), .now = [] { return 1700000000.0; }};
        store = std::make_shared<CreateSwiftCompilationDatabaseStore>(
            std::move(initial),
            [this, feature](Feature::State& state, const Action& action) {
                sent.push_back(action);
                feature(state, action);
                return Feature::Effect::none();
            },
            EffectRunner::synchronous);
        // The controls get the fakes, so copied texts and pending delays can be inspected and a
        // delay's callback run by hand.
        controls = std::make_unique<Controls>(store, clipboard, delay);
    }
};

// A found project file, scheme App, build ID 17, and both files loaded with none selected.
Feature::State readyState() {
    Feature::State state;
    state.findXcodeprojStatus = FindXcodeprojStatus::found("file:///p/App.xcodeproj/");
    state.selectedScheme = "App";
    state.buildID = "17";
    state.loadCompiledFilesStatus = LoadCompiledFilesStatus::loaded({kA, kB});
    return state;
}

}  // namespace

// Some controls send two actions in a fixed order: the scheme step's Next makes the build ID
// before moving on, the build step's Next moves to the log step before searching, and the file
// step's Next moves to the last step before writing.
TEST(CreateSwiftCompilationDatabaseControls, EachControlSendsItsActionsInOrder) {
    const struct {
        std::string name;
        std::function<void(Controls&)> press;
        std::vector<Action> expected;
    } cases[] = {
        {"window appears", [](Controls& c) { c.windowAppeared(); }, {Feature::FindXcodeprojFile{}}},
        {"step list", [](Controls& c) { c.selectStep(Step::findBuildLog); }, {Feature::SelectStep{Step::findBuildLog}}},
        {"Start / Try again", [](Controls& c) { c.startFindingProjectFile(); }, {Feature::FindXcodeprojFile{}}},
        {"scheme", [](Controls& c) { c.selectScheme("Tests"); }, {Feature::Binding{"Tests"}}},
        {"scheme step Next", [](Controls& c) { c.schemeStepNext(); },
         {Feature::GenerateBuildID{}, Feature::SelectStep{Step::buildProject}}},
        {"build step Next", [](Controls& c) { c.buildStepNext(); },
         {Feature::SelectStep{Step::findBuildLog}, Feature::FindXcodeActivityLog{}}},
        {"log Try again", [](Controls& c) { c.tryFindingBuildLogAgain(); }, {Feature::FindXcodeActivityLog{}}},
        {"Select all", [](Controls& c) { c.selectAllFiles(); }, {Feature::ToggleSelectFileItems{{kA, kB}, true}}},
        {"Select none", [](Controls& c) { c.selectNoFiles(); }, {Feature::ToggleSelectFileItems{{kA, kB}, false}}},
        {"one file", [](Controls& c) { c.setFileSelected(kB, true); }, {Feature::ToggleSelectFileItems{{kB}, true}}},
        {"file step Next", [](Controls& c) { c.fileStepNext(); },
         {Feature::SelectStep{Step::writeCompilationDatabase}, Feature::WriteCompilationDatabaseToDisk{}}},
        {"Start Over", [](Controls& c) { c.startOver(); }, {Feature::Reset{}}},
    };
    // A fresh harness per case, so the record holds only that control's actions.
    for (const auto& c : cases) {
        Harness harness(readyState());
        c.press(*harness.controls);
        EXPECT_EQ(harness.sent, c.expected) << c.name;
    }
}

// Select all and none send the loaded list itself, however long, not a copy;
// with nothing loaded, an empty list.
TEST(CreateSwiftCompilationDatabaseControls, SelectAllSendsTheLoadedListItself) {
    for (const bool selected : {true, false}) {
        Harness harness(readyState());
        selected ? harness.controls->selectAllFiles() : harness.controls->selectNoFiles();
        ASSERT_EQ(harness.sent.size(), 1u);
        const auto& toggle = std::get<Feature::ToggleSelectFileItems>(harness.sent[0]);
        // The address of the toggle's item list is compared with the loaded list, so passing a
        // copy would fail.
        EXPECT_EQ(&toggle.items.items(), harness.controls->state().loadCompiledFilesStatus.value());
    }
    // With nothing loaded, select all still sends one toggle, with an empty list.
    Harness empty{Feature::State()};
    empty.controls->selectAllFiles();
    EXPECT_EQ(empty.sent, (std::vector<Action>{Feature::ToggleSelectFileItems{{}, true}}));
}

// Both copies write the same command and each starts a 2500 ms delay. Running only the first
// delay's callback already hides the message.
TEST(CreateSwiftCompilationDatabaseControls, CopyShowsCopiedUntilTheFirstDelayEnds) {
    Harness harness(readyState());
    Controls& controls = *harness.controls;
    controls.copyBuildCommand();
    controls.copyBuildCommand();
    EXPECT_EQ(harness.clipboard->texts, std::vector<std::string>(2, *buildCommandText(controls.state())));
    EXPECT_EQ(harness.clipboard->texts[0], controls.buildCommandBlockText());
    EXPECT_TRUE(controls.state().showBuildCommandCopied);
    ASSERT_EQ(harness.delay->calls.size(), 2u);
    EXPECT_EQ(harness.delay->calls[0].first, std::chrono::milliseconds(2500));
    harness.delay->calls[0].second();
    EXPECT_FALSE(controls.state().showBuildCommandCopied);
    EXPECT_EQ(harness.sent, (std::vector<Action>{Feature::ShowBuildCommandCopied{}, Feature::ShowBuildCommandCopied{},
                                                Feature::HideBuildCommandCopied{}}));

    // Without a command nothing is copied or sent.
    Harness empty{Feature::State()};
    empty.controls->copyBuildCommand();
    EXPECT_TRUE(empty.clipboard->texts.empty());
    EXPECT_TRUE(empty.sent.empty());
    EXPECT_FALSE(empty.controls->canCopyBuildCommand());
}

// Nothing is selected in the ready state, so the file step cannot be left until a file is. Any set
// scheme allows leaving the scheme step, and Start Over clears the scheme and the preview.
TEST(CreateSwiftCompilationDatabaseControls, WhatTheControlsEnable) {
    Harness harness(readyState());
    Controls& controls = *harness.controls;
    EXPECT_TRUE(controls.canLeaveSchemeStep());
    EXPECT_FALSE(controls.canLeaveFileStep());
    EXPECT_FALSE(controls.isFileSelected(kA));
    controls.setFileSelected(kA, true);
    EXPECT_TRUE(controls.isFileSelected(kA));
    EXPECT_TRUE(controls.canLeaveFileStep());
    EXPECT_EQ(controls.schemeListingCommandText(), "xcodebuild -list -project App.xcodeproj -json");
    controls.selectScheme("");
    EXPECT_TRUE(controls.canLeaveSchemeStep());  // an empty name is a chosen scheme
    controls.startOver();
    EXPECT_FALSE(controls.canLeaveSchemeStep());
    EXPECT_EQ(controls.compilationDatabasePreview(), "");
}

TEST(CreateSwiftCompilationDatabaseControls, StoreIsKeptInTheProjectsTools) {
    auto store = makeCreateSwiftCompilationDatabaseStore(swiftConfig("/p"));
    ProjectTools tools;
    // New tools hold no store until one is set.
    EXPECT_EQ(createSwiftCompilationDatabaseStore(tools), nullptr);
    setCreateSwiftCompilationDatabaseStore(tools, store);
    EXPECT_EQ(createSwiftCompilationDatabaseStore(tools), store);
    // A store made from a config starts from the default state.
    EXPECT_EQ(store->state(), Feature::State());
}
