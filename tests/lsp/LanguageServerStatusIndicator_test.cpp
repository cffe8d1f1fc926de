#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerStatusIndicator.h"
#include "platform/StandardOutput.h"
#include "project/ModelData.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace lorvane;

namespace {

// A manager whose flags the test sets directly.
class FlagsManager : public LanguageServerManager {
public:
    FlagsManager() : LanguageServerManager(ProjectConfig{}) {}

    struct Flags {
        bool started = false, accepting = false, initializing = false, initialized = false, indexing = false,
             finished = false;
    };
    void set(const Flags& flags) {
        setServerProcessStarted(flags.started);
        setServerAcceptingConnections(flags.accepting);
        setServerInitializing(flags.initializing);
        setServerInitialized(flags.initialized);
        setServerIndexing(flags.indexing);
        setServerFinishedInitialIndexing(flags.finished);
    }
    using LanguageServerManager::setServerInfo;
};

}  // namespace

TEST(LanguageServerStatusIndicator, WordsTheFirstStageNotYetReached) {
    struct Case {
        FlagsManager::Flags flags;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "Not started"},
        {{.started = true}, "Starting\u2026"},
        {{.started = true, .accepting = true}, "Waiting for client\u2026"},
        {{.started = true, .accepting = true, .initializing = true}, "Initializing\u2026"},
        {{.started = true, .accepting = true, .initialized = true, .indexing = true}, "Indexing\u2026"},
        // Both initializing and initialized: past rule 5.
        {{.started = true, .accepting = true, .initializing = true, .initialized = true, .indexing = true},
         "Indexing\u2026"},
        {{.started = true, .accepting = true, .initialized = true, .indexing = true, .finished = true},
         "Indexing\u2026"},
        {{.started = true, .accepting = true, .initialized = true, .finished = true}, "Ready"},
        // Not accepting wins over everything after it.
        {{.started = true, .initialized = true, .finished = true}, "Starting\u2026"},
    };
    for (const auto& c : cases) {
        FlagsManager manager;
        manager.set(c.flags);
        EXPECT_EQ(LanguageServerStatusIndicator::statusText(std::nullopt, manager), c.expected) << c.expected;
    }
}

TEST(LanguageServerStatusIndicator, UnknownStateIsWordedAndDumpedToStandardOutput) {
    FlagsManager manager;
    manager.set({.started = true, .accepting = true, .initialized = true});
    std::ostringstream out;
    ScopedStandardOutput redirect(out);
    EXPECT_EQ(LanguageServerStatusIndicator::statusText(std::nullopt, manager), "Unknown");
    EXPECT_TRUE(out.str().starts_with("Unknown Language Server status\n")) << out.str();
    EXPECT_NE(out.str().find("  - serverInitialized: true\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("  - serverIndexing: false\n"), std::string::npos) << out.str();
}

TEST(LanguageServerStatusIndicator, AServerErrorWinsOverEveryFlag) {
    const std::pair<ServerError, const char*> cases[] = {
        {ServerError::dependencyNotFound("node"),
         "Error: `node` wasn't found in the language server process's environment."},
        {ServerError::processExited("The language server process exited with status 3."),
         "Error: The language server process exited with status 3."},
        {ServerError::connectionFailed("The language server refused to initialize: no root (code -32603)."),
         "Error: The language server refused to initialize: no root (code -32603)."},
    };
    for (const auto& flags : {FlagsManager::Flags{}, FlagsManager::Flags{.started = true, .accepting = true,
                                                                         .initialized = true, .finished = true}}) {
        FlagsManager manager;
        manager.set(flags);
        for (const auto& [error, expected] : cases)
            EXPECT_EQ(LanguageServerStatusIndicator::statusText(error, manager), expected);
    }
}

TEST(LanguageServerStatusIndicator, LineShowsNameVersionBulletAndStatus) {
    FlagsManager manager;
    // Before the server has a name the line begins with the separating space.
    EXPECT_EQ(LanguageServerStatusIndicator::text(std::nullopt, manager), "  \u2022 Not started");
    manager.setServerInfo("Typescript Language Server", "3.3.1");
    EXPECT_EQ(LanguageServerStatusIndicator::text(ServerError::dependencyNotFound("node"), manager),
              "Typescript Language Server 3.3.1 \u2022 Error: `node` wasn't found in the language server "
              "process's environment.");

    // The model keeps the error that the line words.
    ModelData model;
    EXPECT_EQ(LanguageServerStatusIndicator::text(model, manager), "Typescript Language Server 3.3.1 \u2022 Not started");
    model.setServerError(ServerError::processExited("The language server process crashed."));
    EXPECT_EQ(LanguageServerStatusIndicator::statusText(model, manager),
              "Error: The language server process crashed.");
}

TEST(LanguageServerStatusIndicator, ReadyNamesTheFilesTheServerCouldNotRead) {
    const FlagsManager::Flags ready{.started = true, .accepting = true, .initialized = true, .finished = true};
    const FlagsManager::Flags indexing{.started = true, .accepting = true, .initialized = true, .indexing = true};
    struct Case {
        FlagsManager::Flags flags;
        std::int64_t unreadable;
        std::optional<ServerError> error;
        const char* expected;
    };
    const Case cases[] = {
        {ready, 0, std::nullopt, "Ready"},
        {ready, 1, std::nullopt, "Ready \u2022 1 file could not be read by the language server"},
        {ready, 12, std::nullopt, "Ready \u2022 12 files could not be read by the language server"},
        {indexing, 12, std::nullopt, "Indexing\u2026"},
        {ready, 12, ServerError::processExited("The language server process crashed."),
         "Error: The language server process crashed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        FlagsManager manager;
        manager.set(c.flags);
        manager.setServerInfo("SourceKit-LSP", "2023-02-08");
        ModelData model;
        int changes = 0;
        QObject::connect(&model, &ModelData::changed, [&] { ++changes; });
        model.setUnreadableFilesCount(c.unreadable);
        EXPECT_EQ(changes, c.unreadable == 0 ? 0 : 1);
        model.setServerError(c.error);
        EXPECT_EQ(LanguageServerStatusIndicator::statusText(model, manager), c.expected);
        EXPECT_EQ(LanguageServerStatusIndicator::text(model, manager), std::string("SourceKit-LSP 2023-02-08 \u2022 ") +
                                                                           c.expected);
    }
}
