#include "project/LanguageServerStatus.h"

#include "lsp/LanguageServerManager.h"
#include "project/ModelData.h"

#include <gtest/gtest.h>

using namespace lorvane;

TEST(LanguageServerStatus, WordsTheErrorThatTheModelKeeps) {
    LanguageServerManager manager(LanguageServerConfig{}, "/");
    ModelData model;
    EXPECT_EQ(languageServerStatusLine(model, manager), "  \u2022 Not started");
    model.setServerError(ServerError::processExited("The language server process crashed."));
    EXPECT_EQ(languageServerStatusText(model, manager), "Error: The language server process crashed.");
    EXPECT_EQ(languageServerStatusLine(model, manager), "  \u2022 Error: The language server process crashed.");
}
