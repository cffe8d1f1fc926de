/*
 * Tests the status words built from a project's ModelData and its language server manager.
 * languageServerStatusText gives the state, and languageServerStatusLine puts a bullet in front of
 * it, preceded by the server's name and version, or by two spaces when no server info is known. A
 * server error kept in the model takes precedence over the ready and indexing states. The count of
 * unreadable files is shown only after "Ready".
 */
#include "project/LanguageServerStatus.h"

#include "lsp/LanguageServerManager.h"
#include "project/ModelData.h"

#include "lsp/support/FlagsManager.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

using test::FlagsManager;

}  // namespace

TEST(LanguageServerStatus, WordsTheErrorThatTheModelKeeps) {
    // The manager is built from a default config and never started, so it has no name or version
    // and its state reads "Not started".
    LanguageServerManager manager(LanguageServerConfig{}, "/");
    ModelData model;
    EXPECT_EQ(languageServerStatusLine(model, manager), "  \u2022 Not started");
    model.setServerError(ServerError::processExited("The language server process crashed."));
    EXPECT_EQ(languageServerStatusText(model, manager), "Error: The language server process crashed.");
    EXPECT_EQ(languageServerStatusLine(model, manager), "  \u2022 Error: The language server process crashed.");
}

TEST(LanguageServerStatus, ReadyNamesTheFilesTheServerCouldNotRead) {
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
    // Each case uses a fresh flags manager, set to the given flags and given a name and version,
    // together with a fresh model.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        FlagsManager manager;
        manager.set(c.flags);
        manager.setServerInfo("SourceKit-LSP", "2023-02-08");
        ModelData model;
        int changes = 0;
        QObject::connect(&model, &ModelData::changed, [&] { ++changes; });
        model.setUnreadableFilesCount(c.unreadable);
        // On a fresh model, a count of zero emits no changed signal and a nonzero count emits
        // exactly one.
        EXPECT_EQ(changes, c.unreadable == 0 ? 0 : 1);
        // Setting nullopt leaves no error, so the flags and the count decide the text.
        model.setServerError(c.error);
        EXPECT_EQ(languageServerStatusText(model, manager), c.expected);
        EXPECT_EQ(languageServerStatusLine(model, manager), std::string("SourceKit-LSP 2023-02-08 \u2022 ") +
                                                                           c.expected);
    }
}
