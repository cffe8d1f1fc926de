/*
 * Tests how the language server status line is worded from a flag-holding test manager and an
 * optional server error. `statusText` is checked three ways: on flags alone it gives the phrase of
 * the earliest stage not yet reached; on a combination with no phrase it gives "Unknown" and
 * prints the flags to standard output; and on any server error it gives the error's text. `text`
 * puts the server's name and version before a bullet and that status.
 */
#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerStatusIndicator.h"
#include "platform/StandardOutput.h"

#include "lsp/support/FlagsManager.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace lorvane;

namespace {

using test::FlagsManager;

}  // namespace

// The stages run started, accepting, initializing or initialized, indexing, then finished; for
// example, started alone reads "Starting…", and indexing still reads "Indexing…" even when
// finished is also set.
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
    // A fresh manager for each case keeps one case's flags from carrying into the next.
    for (const auto& c : cases) {
        FlagsManager manager;
        manager.set(c.flags);
        // Streaming the expected phrase names the failing case in the report.
        EXPECT_EQ(LanguageServerStatusIndicator::statusText(std::nullopt, manager), c.expected) << c.expected;
    }
}

// Started, accepting and initialized with neither indexing nor finished match none of the worded
// stages above.
TEST(LanguageServerStatusIndicator, UnknownStateIsWordedAndDumpedToStandardOutput) {
    FlagsManager manager;
    manager.set({.started = true, .accepting = true, .initialized = true});
    std::ostringstream out;
    // Standard output has to be captured before `statusText` runs, since its dump is then read
    // back from `out`.
    ScopedStandardOutput redirect(out);
    EXPECT_EQ(LanguageServerStatusIndicator::statusText(std::nullopt, manager), "Unknown");
    EXPECT_TRUE(out.str().starts_with("Unknown Language Server status\n")) << out.str();
    EXPECT_NE(out.str().find("  - serverInitialized: true\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("  - serverIndexing: false\n"), std::string::npos) << out.str();
}

// Each error is checked against both the empty flag set and a fully finished one, so the error
// text shows whatever stage the flags reach.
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
        // The same error objects are reused for each flag set, so the wording depends on the error
        // alone.
        for (const auto& [error, expected] : cases)
            EXPECT_EQ(LanguageServerStatusIndicator::statusText(error, manager), expected);
    }
}

TEST(LanguageServerStatusIndicator, LineShowsNameVersionBulletAndStatus) {
    FlagsManager manager;
    // Before the server has a name the line begins with the separating space.
    EXPECT_EQ(LanguageServerStatusIndicator::text(std::nullopt, manager), "  \u2022 Not started");
    // Once set, the name and version are joined by a space before the bullet, as in "Typescript
    // Language Server 3.3.1 • …".
    manager.setServerInfo("Typescript Language Server", "3.3.1");
    EXPECT_EQ(LanguageServerStatusIndicator::text(ServerError::dependencyNotFound("node"), manager),
              "Typescript Language Server 3.3.1 \u2022 Error: `node` wasn't found in the language server "
              "process's environment.");
}
