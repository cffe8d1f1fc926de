/*
 * Parses xcodebuild's JSON listing and requires an object at the root with a "project" object. It
 * copies that object's name and its configurations, schemes and targets string arrays. The
 * strictjson helpers check each member's presence and type.
 */
#include "project/XcodebuildListOutput.h"

namespace lorvane {

XcodebuildListOutput XcodebuildListOutput::decode(std::string_view jsonText) {
    using namespace strictjson;
    const nlohmann::json root = parse(jsonText);
    requireObject(root, {});
    const nlohmann::json& project = requireObjectMember(root, "project", {});

    XcodebuildListOutput output;
    output.project.configurations = requireStringArrayMember(project, "configurations", "project");
    output.project.name = requireStringMember(project, "name", "project");
    output.project.schemes = requireStringArrayMember(project, "schemes", "project");
    output.project.targets = requireStringArrayMember(project, "targets", "project");
    return output;
}

}  // namespace lorvane
