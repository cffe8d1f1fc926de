/*
 * Builds the log deterministically from a fixed seed and caches it. theLog holds the result.
 * generatedLog reuses the gzipped file and its summary of counts, or calls writeGeneratedLog.
 * writeGeneratedLog writes the main section's header by hand and then streams one command section
 * at a time through writeSection. Each command comes from step or linkStep, which start from
 * commandSection. One random engine, one clock and one message counter are passed by reference
 * through every helper. That way timestamps keep rising from section to section, and every message
 * added is counted.
 */
#pragma once

// A large generated activity log that the benchmarks share: about 100 MB of
// SLF text in the flat layout of command-line builds (every command directly
// below the main section, naming its target), with single-file and batch
// Swift compilations that print function timings and diagnostics, clang
// compilations with time traces, links with statistics, script phases and
// other steps, and warnings with text locations. Generated once and kept
// gzipped in the temporary folder.

#include "../tests/activitylog/support/SlfWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace lorvane::bench {

using namespace lorvane::activitylog::test;

// What the benchmarks need to know about a written log: sections counts the command sections plus
// the main section, and messages counts warnings together with their attached notes.
struct GeneratedLog {
    std::string path;
    std::size_t uncompressedBytes = 0;
    std::size_t sections = 0;
    std::size_t messages = 0;
};

// Two 64-bit draws are formatted as 8-4-4-4-12 uppercase hex digits: the top 32, next 16 and low
// 16 bits of a, then the top 16 and low 48 bits of b; 36 characters fit the 40-byte buffer with
// its terminator.
inline std::string uuid(std::mt19937_64& random) {
    char text[40];
    const std::uint64_t a = random(), b = random();
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                  unsigned(a) & 0xffff, unsigned(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffull));
    return text;
}

// Draws once per digit and takes the low four bits, so hex(random, 32) costs 32 draws of the
// engine.
inline std::string hex(std::mt19937_64& random, int digits) {
    static const char alphabet[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < digits; ++i)
        text += alphabet[random() % 16];
    return text;
}

inline std::string inTarget(const std::string& target) {
    return " (in target '" + target + "' from project 'BenchApp')";
}

// For example Target3 and index 5 give .../Sources/Target3/File5.swift; batch compilations reuse
// this with index*10+f.
inline std::string sourcePath(const std::string& target, int index) {
    return "/Users/dev/Projects/BenchApp/Sources/" + target + "/File" + std::to_string(index) + ".swift";
}

// Function timing is turned on for some targets only, as a team does for
// the targets whose build time it watches.
inline bool timesFunctions(const std::string& target) { return (target.back() - '0') % 4 == 0; }

// Warnings of a Swift compilation of source, as messages and as the
// compiler's text of them.
inline void addSwiftWarnings(std::mt19937_64& random, SectionData& section, const std::string& source, double clock,
                             std::size_t& messageCount) {
    // Between zero and five warnings per source file, each with a random variable name and line.
    const int warnings = int(random() % 6);
    for (int w = 0; w < warnings; ++w) {
        MessageData message;
        const std::string variable = "value" + std::to_string(random() % 100);
        message.title = "Variable '" + variable + "' was never mutated; consider changing to 'let' constant";
        message.timeEmitted = std::uint64_t(clock);
        message.rangeEndInSectionText = random() % 100000;
        message.rangeStartInSectionText = random() % 100000;
        message.severity = 1;
        message.type = "com.apple.dt.IDE.diagnostic";
        message.categoryIdent = "Swift Compiler Warning";
        const std::uint64_t line = random() % 500;
        message.location = {.documentURLString = "file://" + source,
                            .timestamp = clock,
                            .textNumbers = {line, 8, line, 12, 18446744073709551615ull, 0, 1}};
        // The printed line is one more than the line stored in the location, and the
        // compiler-style text follows it with the source snippet and fix-it lines, separated by
        // carriage returns.
        section.text += source + ":" + std::to_string(line + 1) + ":9: warning: " + message.title + "\r        var " +
                        variable + " = compute()\r        ~~~ ^\r        let\r";
        // At most one note per file, on the first warning and in about one case in four; it is
        // counted in messageCount like its parent.
        if (w == 0 && random() % 4 == 0) {
            MessageData note;
            note.className = "IDEClangDiagnosticActivityLogMessage";
            note.title = "Replace 'var' with 'let'";
            note.type = "com.apple.dt.IDE.diagnostic";
            message.subMessages.push_back(std::move(note));
            ++messageCount;
        }
        section.messages.push_back(std::move(message));
        ++messageCount;
    }
}

inline void addFunctionTimes(std::mt19937_64& random, SectionData& section, const std::string& target,
                             const std::string& source) {
    // Only targets whose name ends in 0, 4 or 8 print timings, e.g. Target4 and Target12 is
    // skipped; swiftFrontend adds the matching flag for the same targets.
    if (!timesFunctions(target))
        return;
    const int functions = 3 + int(random() % 6);
    for (int f = 0; f < functions; ++f)
        section.text += std::to_string(random() % 50) + "." + std::to_string(random() % 100) + "ms\t" + source + ":" +
                        std::to_string(10 + f * 7) + ":" + std::to_string(5 + f % 3) + "\tfunc work" +
                        std::to_string(f) + "() -> Int\r";
}

// Moves clock forward by 0 to 0.999 seconds in thousandths, so consecutive sections get rising,
// non-overlapping recording times.
inline SectionData commandSection(std::mt19937_64& random, double& clock) {
    SectionData section;
    section.className = "IDEActivityLogSection";
    section.sectionType = 2;
    section.domainType = "com.apple.dt.IDE.BuildLogSection";
    section.timeStartedRecording = clock;
    clock += double(random() % 1000) / 1000.0;
    section.timeStoppedRecording = clock;
    section.uniqueIdentifier = uuid(random);
    section.localizedResultString = "Succeeded";
    section.xcbuildSignature = hex(random, 32);
    return section;
}

inline std::string swiftFrontend(std::mt19937_64& random, const std::string& target, const std::string& files) {
    return "cd /Users/dev/Projects/BenchApp\n/Applications/Xcode.app/Contents/Developer/Toolchains/"
           "XcodeDefault.xctoolchain/usr/bin/swift-frontend -frontend -c " +
           files + " -emit-module-path /Users/dev/Library/Developer/Xcode/DerivedData/BenchApp-" + hex(random, 28) +
           "/Build/Intermediates.noindex/" + target + ".build/Debug/module.swiftmodule -target arm64-apple-macos13.0 -Onone" +
           (timesFunctions(target) ? " -Xfrontend -debug-time-function-bodies" : "") + " -module-name " + target;
}

// One command of target; index numbers its files.
inline SectionData step(std::mt19937_64& random, const std::string& target, int index, double& clock,
                        std::size_t& messageCount) {
    // kind is 0..19: 0-6 a single-file Swift compile (35%), 7 a four-file batch (5%), 8-9 a clang
    // compile (10%), and 10-19 one of six other steps (50%).
    SectionData section = commandSection(random, clock);
    const std::string source = sourcePath(target, index);
    const unsigned kind = unsigned(random() % 20);
    if (kind < 7) {  // a single-file Swift compilation
        section.title = "Compile File" + std::to_string(index) + ".swift" + inTarget(target);
        section.signature = "CompileSwift normal arm64 " + source;
        section.location = {.className = "DVTDocumentLocation", .documentURLString = "file://" + source};
        section.commandDetailDesc = "CompileSwift normal arm64 " + source + inTarget(target) + "\n" +
                                    swiftFrontend(random, target, "-primary-file " + source);
        addFunctionTimes(random, section, target, source);
        // clock has already been advanced by commandSection, so warnings carry the section's stop
        // time.
        addSwiftWarnings(random, section, source, clock, messageCount);
    } else if (kind < 8) {  // a batch of Swift files in one command
        std::string files;
        // Index 3 gives File30 to File33, each with its own -primary-file flag.
        for (int f = 0; f < 4; ++f)
            files += "-primary-file " + sourcePath(target, index * 10 + f) + " ";
        section.title = "Compile Swift source files" + inTarget(target);
        section.signature = "CompileSwift normal arm64";
        section.commandDetailDesc = swiftFrontend(random, target, files) + inTarget(target);
        for (int f = 0; f < 4; ++f) {
            addFunctionTimes(random, section, target, sourcePath(target, index * 10 + f));
            addSwiftWarnings(random, section, sourcePath(target, index * 10 + f), clock, messageCount);
        }
    } else if (kind < 10) {  // a clang compilation with a time trace
        const std::string file = "/Users/dev/Projects/BenchApp/Sources/" + target + "/Helper" + std::to_string(index);
        section.title = "Compile Helper" + std::to_string(index) + ".m" + inTarget(target);
        section.signature = "CompileC " + file + ".o " + file + ".m normal arm64 objective-c com.apple.compilers.llvm.clang.1_0.compiler";
        section.location = {.className = "DVTDocumentLocation", .documentURLString = "file://" + file + ".m"};
        section.commandDetailDesc = "CompileC " + file + ".o " + file + ".m normal arm64 objective-c" + inTarget(target) +
                                    "\n/usr/bin/clang -x objective-c -ftime-trace -c " + file + ".m -o " + file + ".o";
        section.text = "Time trace json-file dumped to " + file + ".json\rUse chrome://tracing or Speedscope App "
                       "(https://www.speedscope.app) for flamegraph visualization";
        // About one clang compile in three gets an unused-variable warning, both in the text and
        // as a message.
        if (random() % 3 == 0) {
            section.text += "\r" + file + ".m:12:5: warning: unused variable 'x' [-Wunused-variable]";
            MessageData message;
            message.title = "Unused variable 'x'";
            message.categoryIdent = "Semantic Issue";
            message.location = {.documentURLString = "file://" + file + ".m", .textNumbers = {11, 4, 11, 5, 0, 0, 1}};
            section.messages.push_back(std::move(message));
            ++messageCount;
        }
    } else {
        static const char* const kinds[] = {"WriteAuxiliaryFile", "CpResource", "ProcessInfoPlistFile", "Touch",
                                            "CodeSign", "PhaseScriptExecution"};
        // One of the six step names, chosen uniformly, which also becomes the builtin tool in the
        // command line.
        const std::string other = kinds[random() % 6];
        const std::string file = "File" + std::to_string(index) + ".json";
        section.title = other + " " + file;
        section.signature = other + " /Users/dev/Projects/BenchApp/Build/" + target + "/" + file;
        section.commandDetailDesc = other + " " + file + inTarget(target) + "\nbuiltin-" + other + " " + file;
    }
    return section;
}

inline SectionData linkStep(std::mt19937_64& random, const std::string& target, double& clock) {
    SectionData section = commandSection(random, clock);
    const std::string product = "/Users/dev/Library/Developer/Xcode/DerivedData/BenchApp/Build/Products/Debug/" + target;
    section.title = "Link " + target + inTarget(target);
    section.signature = "Ld " + product + " normal";
    section.commandDetailDesc = "Ld " + product + " normal" + inTarget(target) +
                                "\n/usr/bin/clang -Xlinker -print_statistics -o " + product;
    // Every link gets the same fixed statistics text; only its title, signature and command differ
    // by target.
    section.text = "ld total time:  812.4 milliseconds ( 100.0%)\r"
                   "option parsing time:   11.5 milliseconds (  1.4%)\r"
                   "object file processing:    0.0 milliseconds (  0.0%)\r"
                   "resolve symbols:  350.0 milliseconds ( 43.1%)\r"
                   "build atom list:    0.5 milliseconds (  0.0%)\r"
                   "passess:  220.0 milliseconds ( 27.0%)\r"
                   "write output:  230.4 milliseconds ( 28.3%)\r"
                   "pageins=1020, pageouts=2, faults=30012\r"
                   "processed  560 object files,  totaling    12,345,678 bytes\r"
                   "processed   3 archive files,  totaling  2,000,000 bytes\r"
                   "processed  40 dylib files\r"
                   "wrote output file   totaling  9,876,543 bytes\r"
                   "Linked.";
    return section;
}

// A log of the same make with the given number of targets and commands per
// target (the last one a link), written gzipped to path.
inline GeneratedLog writeGeneratedLog(const std::string& path, std::size_t targets, int stepsPerTarget) {
    GeneratedLog log;
    log.path = path;
    // A fixed seed makes each call with the same arguments draw the same sequence of values.
    std::mt19937_64 random(42);
    SlfWriter out;
    out.integer(10);
    // The main section, written by hand so that its commands can be written one at a time.
    out.classRef("IDEActivityLogSection").integer(0).string("Xcode.IDEActivityLogDomainType.BuildLog");
    out.string("Build BenchApp").string("Build BenchApp").doubleValue(700000000.0).doubleValue(700003600.0);
    const int interleaved = 4;  // targets built side by side, their commands mixed
    // The list length is announced before any item is written, so the loops below must write
    // exactly targets*(stepsPerTarget+1) sections: stepsPerTarget commands and one link per
    // target.
    out.list(targets * std::size_t(stepsPerTarget + 1));
    double clock = 700000000.0;
    // Targets are taken in groups of four and their commands interleaved: Target0 s0, Target1 s0,
    // Target2 s0, Target3 s0, Target0 s1, and so on. A final group may be smaller, e.g. 22 targets
    // end with Target20 and Target21.
    for (std::size_t first = 0; first < targets; first += interleaved) {
        for (int s = 0; s <= stepsPerTarget; ++s)
            for (std::size_t t = first; t < std::min(targets, first + std::size_t(interleaved)); ++t) {
                const std::string target = "Target" + std::to_string(t);
                // The last step of each target, s == stepsPerTarget, is its link.
                writeSection(out, s < stepsPerTarget ? step(random, target, s, clock, log.messages)
                                                     : linkStep(random, target, clock));
                ++log.sections;
            }
    }
    // The main section's fields that follow its list of commands, written by hand to finish the
    // section opened above.
    out.string("").null().integer(0).integer(0).integer(0).string("").null();
    out.string("").string(uuid(random)).string("Build succeeded").string("");
    // Counts the main section itself.
    ++log.sections;

    const std::string text = out.take();
    // Measured before compression, so it is the size of the SLF text a parser sees after
    // inflating.
    log.uncompressedBytes = text.size();
    std::ofstream(log.path, std::ios::binary) << compressed(text, Wrapper::gzip);
    return log;
}

inline GeneratedLog generatedLog() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lorvane-bench";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "activity_log-v3.xcactivitylog").string();
    const std::string summary = path + ".summary";
    // The cache is used only when the summary opens and the log file exists; the summary holds the
    // three counts separated by spaces.
    if (std::ifstream in(summary); in && std::filesystem::exists(path)) {
        GeneratedLog log;
        log.path = path;
        in >> log.uncompressedBytes >> log.sections >> log.messages;
        // A failed or empty read leaves uncompressedBytes at zero, which falls through to
        // regenerating the log.
        if (log.uncompressedBytes > 0)
            return log;
    }
    // 220 targets of 280 commands plus a link give 61,820 command sections, 61,821 with the main
    // one.
    const GeneratedLog log = writeGeneratedLog(path, 220, 280);
    // The summary is written only after the log, so a run stopped during generation finds no
    // summary and generates again.
    std::ofstream(summary) << log.uncompressedBytes << ' ' << log.sections << ' ' << log.messages;
    return log;
}

inline const GeneratedLog& theLog() {
    // A function-local static: the log is found or generated on the first call only, and later
    // calls return the same object.
    static const GeneratedLog log = generatedLog();
    return log;
}

}  // namespace lorvane::bench
