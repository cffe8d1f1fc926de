/*
 * Checks that XcodebuildListOutput::decode turns a JSON listing into the project's configurations,
 * name, schemes and targets, and that any other text raises DecodeError. The first test covers a
 * full listing and an all-empty one. The second runs a table of bad inputs and checks, for each,
 * that the error message contains a given phrase.
 */
#include "project/XcodebuildListOutput.h"

#include <gtest/gtest.h>

using lorvane::XcodebuildListOutput;

TEST(XcodebuildListOutput, DecodesAListingAndIgnoresExtraMembers) {
    // The listing carries an unknown "extra" object and a null "workspace"; the test expects
    // neither to stop decoding.
    const auto output = XcodebuildListOutput::decode(R"({
      "project" : {
        "configurations" : ["Debug", "Release"],
        "name" : "My App",
        "schemes" : ["My App", "Widgets"],
        "targets" : ["My App", "My AppTests"],
        "extra" : {"nested": [1, 2]}
      },
      "workspace" : null
    })");
    EXPECT_EQ(output.project.configurations, (std::vector<std::string>{"Debug", "Release"}));
    EXPECT_EQ(output.project.name, "My App");
    EXPECT_EQ(output.project.schemes, (std::vector<std::string>{"My App", "Widgets"}));
    EXPECT_EQ(output.project.targets, (std::vector<std::string>{"My App", "My AppTests"}));

    // Empty arrays and an empty name must decode to a value equal to a default-constructed one, so
    // this line also relies on the type's equality operator.
    const auto empty = XcodebuildListOutput::decode(
        R"({"project": {"configurations": [], "name": "", "schemes": [], "targets": []}})");
    EXPECT_EQ(empty, XcodebuildListOutput{});
}

TEST(XcodebuildListOutput, RefusesAnythingElseAsAWhole) {
    // mentions is a substring that error.what() must contain: "not valid JSON" for parse failures,
    // "must be an object" for a wrong top-level shape, or the quoted member path that is missing
    // or of the wrong type.
    struct Case { const char* what; std::string text; const char* mentions; };
    // The 200000-deep balanced brackets must be rejected for their shape rather than fail to
    // parse. The unclosed run must still count as invalid JSON.
    const Case cases[] = {
        {"an error printed instead", "xcodebuild: error: 'App.xcodeproj' does not exist.", "not valid JSON"},
        {"empty output", "", "not valid JSON"},
        {"trailing text", R"({"project": {"configurations": [], "name": "A", "schemes": [], "targets": []}} x)",
         "not valid JSON"},
        {"bytes that are not UTF-8", "{\"project\": {\"name\": \"\xff\"}}", "not valid JSON"},
        {"an array at the top", "[]", "must be an object"},
        {"deeply nested arrays", std::string(200000, '[') + std::string(200000, ']'), "must be an object"},
        {"deeply nested, unclosed", R"({"project": )" + std::string(200000, '['), "not valid JSON"},
        {"no project", R"({"workspace": {}})", "\"project\""},
        {"project is not an object", R"({"project": ["A"]})", "\"project\""},
        {"no configurations", R"({"project": {"name": "A", "schemes": [], "targets": []}})",
         "\"project.configurations\""},
        {"no name", R"({"project": {"configurations": [], "schemes": [], "targets": []}})", "\"project.name\""},
        {"no schemes", R"({"project": {"configurations": [], "name": "A", "targets": []}})", "\"project.schemes\""},
        {"no targets", R"({"project": {"configurations": [], "name": "A", "schemes": []}})", "\"project.targets\""},
        {"null targets", R"({"project": {"configurations": [], "name": "A", "schemes": [], "targets": null}})",
         "\"project.targets\""},
        {"name is a number", R"({"project": {"configurations": [], "name": 3, "schemes": [], "targets": []}})",
         "\"project.name\""},
        {"a scheme is not text",
         R"({"project": {"configurations": [], "name": "A", "schemes": ["A", 1], "targets": []}})",
         "\"project.schemes\""},
    };
    for (const auto& c : cases) {
        try {
            XcodebuildListOutput::decode(c.text);
            // ADD_FAILURE does not stop the loop, so every case that decodes is reported. An
            // exception other than DecodeError would escape the catch and end the test.
            ADD_FAILURE() << "decoded: " << c.what;
        } catch (const XcodebuildListOutput::DecodeError& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << c.what << ": " << error.what();
        }
    }
}
