#pragma once

#include "lsp/support/StandIn.h"
#include "project/ProjectConfig.h"
#include "support/TestUtil.h"
#include "project/support/OpenProject.h"

#include <filesystem>
#include <map>
#include <string>

namespace lorvane::test {

// A TypeScript project folder with the top-level folders src and docs.
inline void makeTypescriptFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "src");
    std::filesystem::create_directories(folder / "docs");
    writeFile(folder / "tsconfig.json", "{}\n");
    writeFile(folder / "src/index.ts", "export function greet(): string { return 'hi'; }\n");
}

// Replaces every occurrence of from in the file's text with to, as an edit
// saved in an editor.
inline void replaceInFile(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    std::string text = readFile(file);
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    writeFile(file, text);
}

// Stores config as the folder's "config.json".
inline void writeProjectConfig(const std::filesystem::path& folder, const ProjectConfig& config) {
    std::filesystem::create_directories(folder / "ProjectConfig.orrelinlorvproj");
    writeFile(folder / "ProjectConfig.orrelinlorvproj/config.json", config.toJsonText());
}

// A stand-in server that creates marker when it starts and then waits. The
// script at the given path is a link into an install beside it that brings
// the tsserver a TypeScript server needs.
inline std::string writeMarkerServer(const std::filesystem::path& script, const std::filesystem::path& marker) {
    const std::string real = writeTypescriptInstall(script.parent_path() / (script.filename().string() + "-install"),
                                                    "touch '" + marker.string() + "'\nexec sleep 60");
    std::filesystem::create_directories(script.parent_path());
    std::filesystem::remove(script);
    std::filesystem::create_symlink(real, script);
    return script.string();
}

// A TypeScript configuration of folder running program, with a cloned
// environment nobody looked at.
inline ProjectConfig typescriptConfig(const std::filesystem::path& folder, const std::string& program) {
    ProjectConfig config = projectConfig(serverConfig(LanguageServer::typescript, program, {"--stdio"},
                                                      std::map<std::string, std::string>{
                                                          {"PATH", "/usr/bin:/bin"}, {"NODE_OPTIONS", "--require ./x.js"}}),
                                         folder.string());
    config.language = ProjectConfig::CodeLanguage::typescript;
    return config;
}

}  // namespace lorvane::test
