#include "compiledb/CompilationDatabase.h"

#include "support/LogCapture.h"
#include "compiledb/support/WizardFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::compiledb;

namespace {

const std::vector<FileItem> kFiles = {
    {"file:///Users/me/My%20App/", "file:///Users/me/My%20App/A.swift", "swiftc -D \"X=1\" A.swift"},
    {"file:///Users/me/My%20App/", "file:///Users/me/My%20App/B%C3%BC.swift", "swiftc Bü.swift"},
    {"file:///Users/me/My%20App/", "file:///Users/me/My%20App/C.swift", "swiftc C.swift"},
};

}  // namespace

TEST(CompilationDatabase, SelectedItemsInListOrder) {
    const std::string text = compilationDatabaseJSON(kFiles, {"file:///Users/me/My%20App/C.swift",
                                                              "file:///Users/me/My%20App/A.swift", "file:///elsewhere.swift"});
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"directory\": \"/Users/me/My App\",\n"
              "    \"command\": \"swiftc -D \\\"X=1\\\" A.swift\",\n"
              "    \"file\": \"/Users/me/My App/A.swift\"\n"
              "  },\n"
              "  {\n"
              "    \"directory\": \"/Users/me/My App\",\n"
              "    \"command\": \"swiftc C.swift\",\n"
              "    \"file\": \"/Users/me/My App/C.swift\"\n"
              "  }\n"
              "]");
    const auto decoded = nlohmann::json::parse(compilationDatabaseJSON(kFiles, {"file:///Users/me/My%20App/B%C3%BC.swift"}));
    EXPECT_EQ(decoded[0]["file"], "/Users/me/My App/Bü.swift");
}

TEST(CompilationDatabase, EmptySelectionIsAnEmptyArray) {
    for (const auto& selection : {std::set<URL>{}, std::set<URL>{"file:///nowhere.swift"}})
        EXPECT_EQ(nlohmann::json::parse(compilationDatabaseJSON(kFiles, selection)), nlohmann::json::array());
}

TEST(CompilationDatabase, PreviewFollowsTheLoadedFiles) {
    lorvane::test::LogCapture log;
    CreateSwiftCompilationDatabaseFeature::State state;
    state.selectedFiles = {"file:///Users/me/My%20App/A.swift"};
    EXPECT_EQ(compilationDatabasePreview(state), "");
    state.loadCompiledFilesStatus = LoadCompiledFilesStatus::loaded(kFiles);
    EXPECT_EQ(compilationDatabasePreview(state), compilationDatabaseJSON(kFiles, state.selectedFiles));

    // A command line that is not UTF-8 cannot be written as JSON: the preview
    // is a JSON object naming the error.
    auto broken = kFiles;
    broken[0].compileCommand = std::string("swiftc \"\xff\"");
    state.loadCompiledFilesStatus = LoadCompiledFilesStatus::loaded(broken);
    const std::string preview = compilationDatabasePreview(state);
    const auto object = nlohmann::json::parse(preview);
    ASSERT_TRUE(object.contains("error")) << preview;
    EXPECT_NE(object["error"].get<std::string>().find("UTF-8"), std::string::npos);
    EXPECT_EQ(preview.substr(0, 10), "{\"error\": ");
    EXPECT_TRUE(log.containsPart("Error encoding fileItems into JSON: "));
    EXPECT_THROW(compilationDatabaseJSON(broken, state.selectedFiles), nlohmann::json::exception);
}
