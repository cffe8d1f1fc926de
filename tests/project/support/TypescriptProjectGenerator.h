#pragma once

// Writes TypeScript projects of any size whose modules call each other, for
// the loaders' tests against typescript-language-server and for the load
// benchmark. Header-only so that the benchmark can use it too.

#include "lsp/SymbolKind.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorvane::test {

// One item that the server reports for a generated module.
struct GeneratedItem {
    std::string name;
    SymbolKind kind;
    std::string file;  // relative to the project folder
};

// Module i ("src/m<i>.ts", numbered with at least two digits) holds:
//
//   import { step<i+1> } from "./m<i+1>";          (the last imports module 0)
//   export class Widget<i> {
//     size = <i>;
//     constructor() {}
//     render<i>(): number { measure<i>(...) + this.layout<i>() }
//     private layout<i>(): number { step<i+1>(...) }
//   }
//   export function step<i>(x: number): number { Math.max(...) }
//   function measure<i>(x: number): number { step<i>(...) }
//   export const LIMIT_<i> = <i>;
//
// so step<i> is called by measure<i> and by Widget<i-1>.layout<i-1>, and
// render<i> calls measure<i> and layout<i>.
class TypescriptProjectGenerator {
public:
    explicit TypescriptProjectGenerator(int fileCount) : m_fileCount(fileCount) {}

    int fileCount() const { return m_fileCount; }

    // The number of module i as it appears in names ("07").
    std::string number(int i) const {
        const int width = std::max<int>(2, int(std::to_string(m_fileCount - 1).size()));
        std::string text = std::to_string(i);
        return std::string(std::size_t(std::max(0, width - int(text.size()))), '0') + text;
    }
    std::string file(int i) const { return "src/m" + number(i) + ".ts"; }

    // Writes tsconfig.json and the modules into folder.
    void write(const std::filesystem::path& folder) const {
        writeText(folder / "tsconfig.json",
                  "{\n  \"compilerOptions\": {\"target\": \"es2020\", \"module\": \"commonjs\", \"strict\": true},\n"
                  "  \"include\": [\"src\"]\n}\n");
        for (int i = 0; i < m_fileCount; ++i)
            writeText(folder / file(i), module(i));
    }

    // The items of every module, module by module.
    std::vector<GeneratedItem> items() const {
        std::vector<GeneratedItem> out;
        for (int i = 0; i < m_fileCount; ++i) {
            const std::string n = number(i);
            const std::string f = file(i);
            for (const auto& [name, kind] : std::vector<std::pair<std::string, SymbolKind>>{
                     {"Widget" + n, SymbolKind::Class},
                     {"size", SymbolKind::Property},
                     {"constructor", SymbolKind::Constructor},
                     {"render" + n, SymbolKind::Method},
                     {"layout" + n, SymbolKind::Method},
                     {"step" + n, SymbolKind::Function},
                     {"measure" + n, SymbolKind::Function},
                     {"LIMIT_" + n, SymbolKind::Constant}})
                out.push_back({name, kind, f});
        }
        return out;
    }

    std::string module(int i) const {
        const std::string n = number(i);
        const std::string next = number((i + 1) % m_fileCount);
        return "import { step" + next + " } from \"./m" + next + "\";\n"
               "\n"
               "export class Widget" + n + " {\n"
               "  size = " + std::to_string(i) + ";\n"
               "  constructor() {}\n"
               "  render" + n + "(): number {\n"
               "    return measure" + n + "(this.size) + this.layout" + n + "();\n"
               "  }\n"
               "  private layout" + n + "(): number {\n"
               "    return step" + next + "(this.size);\n"
               "  }\n"
               "}\n"
               "\n"
               "export function step" + n + "(x: number): number {\n"
               "  return Math.max(x, " + std::to_string(i) + ");\n"
               "}\n"
               "\n"
               "function measure" + n + "(x: number): number {\n"
               "  return step" + n + "(x) * 2;\n"
               "}\n"
               "\n"
               "export const LIMIT_" + n + " = " + std::to_string(i) + ";\n";
    }

private:
    static void writeText(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }

    int m_fileCount;
};

}  // namespace lorvane::test
