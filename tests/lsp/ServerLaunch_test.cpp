#include "lsp/ServerLaunch.h"

#include "lsp/ChildProcess.h"
#include "lsp/LSPServer.h"
#include "lsp/LauncherSupport.h"
#include "lsp/SolargraphServer.h"
#include "lsp/SourceKitLSPServer.h"
#include "lsp/TypescriptLSPServer.h"
#include "lsp/support/StandIn.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace lorvane;
namespace fs = std::filesystem;
using Environment = ServerLaunch::Environment;

namespace {

// A project folder with interpreters of its own (in "rel", in "sub" and in
// itself), another folder with the same ones, and a server script outside
// both whose first line each case writes.
struct Folders {
    test::TempDir dir;
    const std::string project = (dir / "project").string();
    const std::string another = (dir / "another").string();
    const std::string server = (dir / "server").string();

    Folders() {
        for (const char* name : {"node", "ruby"}) {
            for (const std::string& folder :
                 {project + "/rel", project + "/sub", project, another})
                test::writeScript(folder + "/" + name, "");
        }
        fs::create_directories(project + "/.tools/b");
    }

    ServerLaunch launch(const std::string& firstLine, const std::optional<Environment>& environment) const {
        test::writeFile(server, firstLine + "\nexit 0\n");
        fs::permissions(server, fs::perms::owner_all);
        return ServerLaunch::of(server, {"--stdio"}, environment, project);
    }
};

}  // namespace

// What a server script's first line has the system run, found as env and
// execvp find it in the child: every entry of the PATH that the child
// searches (relative and empty ones from the project folder), env's options
// and -S strings, the kernel's one argument; and what the child then runs.
TEST(ServerLaunch, FindsTheInterpreterThatTheSystemRunsForAScript) {
    Folders f;
    const std::string& p = f.project;
    const std::string& a = f.another;
    struct Case {
        std::string firstLine;
        std::string path;  // the environment's PATH
        std::vector<std::string> interpreters;
        std::vector<std::string> arguments;  // of the last interpreter
        bool dependsOnFolder = false;
        std::optional<ServerError> error = std::nullopt;
        std::string workingDirectory = "";  // the project folder when empty
        std::optional<Environment> environment = std::nullopt;  // {PATH, X} when absent
    };
    const std::vector<std::string> script = {f.server, "--stdio"};
    const auto with = [&](std::vector<std::string> first) {
        first.insert(first.end(), script.begin(), script.end());
        return first;
    };
    std::vector<Case> cases;
    // Interpreters that the system can't run (theirs is missing, or may not
    // be run): execvp goes on to the next entry.
    const std::string plain = (f.dir / "plain").string();
    test::writeFile(plain, "");
    // Files of no format that the kernel runs (no first line, one that
    // names no interpreter, or an interpreter that is such a file itself):
    // execvp has /bin/sh run them.
    const std::string formatless = (f.dir / "formatless").string();
    test::writeFile(formatless, "exit 0\n");
    fs::permissions(formatless, fs::perms::owner_all);
    for (const std::string name : {"node", "ruby"}) {
        for (const auto& [folder, content] :
             {std::pair<std::string, std::string>{"broken", "#!/nonexistent/" + name}, {"locked", "#!" + plain},
              {"nameless", std::string("#!\0", 3)}, {"bare", "exit 0"}, {"blank", "#! \t"},
              {"formatless", "#!" + formatless}}) {
            const std::string path = p + "/" + folder + "/" + name;
            test::writeFile(path, content + "\n");
            fs::permissions(path, fs::perms::owner_all);
        }
    }
    // An interpreter at a fixed place that is a script itself, and one that
    // names itself.
    const std::string shim = a + "/shim";
    test::writeFile(shim, "#!/usr/bin/env -S ruby --shim\n");
    const std::string loop = a + "/loop";
    test::writeFile(loop, "#!" + loop + "\n");
    for (const std::string& file : {shim, loop})
        fs::permissions(file, fs::perms::owner_all);
    const auto carriageReturn = [&] {
        return ServerError::couldNotStart(f.server, "the first line of " + f.server +
                                                        " ends with a carriage return (a Windows line end), which "
                                                        "the system takes as part of its interpreter's name");
    };
    for (const std::string name : {"node", "ruby"}) {
        const std::string env = "#!/usr/bin/env ";
        cases.push_back(
            {env + name, "rel:" + p + "/.tools/b:" + a + ":/usr/bin:/bin", {p + "/rel/" + name}, script, true});
        cases.push_back({env + name, ":/usr/bin:/bin", {p + "/" + name}, script, true});
        cases.push_back({env + name, "./sub:" + a, {p + "/sub/" + name}, script, true});
        cases.push_back({env + name, a + "::rel", {a + "/" + name}, script});
        cases.push_back({env + "-S" + name + " -x", a + ":rel", {a + "/" + name}, with({"-x"})});
        cases.push_back({env + "-S " + name + " -x", "rel:" + a, {p + "/rel/" + name}, with({"-x"}), true});
        cases.push_back({env + "-vS" + name + "\\_-x", ":" + a, {p + "/" + name}, with({"-x"}), true});
        cases.push_back({env + "--split-string=" + name, ":", {p + "/" + name}, script, true});
        // Without -S everything after env is the command's name.
        cases.push_back({env + name + " -x", "rel:" + a, {}, {}, false, ServerError::dependencyNotFound(name + " -x")});
        // Blanks that end the line are not part of it; a carriage return is.
        cases.push_back({env + name + " \t ", "rel:" + a, {p + "/rel/" + name}, script, true});
        cases.push_back({env + name + "\r", "rel:" + a, {}, {}, false, carriageReturn()});
        cases.push_back({"#!/usr/bin/" + name + "\r", a, {}, {}, false, carriageReturn()});
        cases.push_back({"#!rel/" + name + "\r", a, {}, {}, false, carriageReturn()});
        cases.push_back({env + name, a + "/none", {}, {}, false, ServerError::dependencyNotFound(name)});
        cases.push_back({env + name, "broken:locked:nameless:rel", {p + "/rel/" + name}, script, true});
        cases.push_back({env + "-S " + name + " -x", "broken:" + a, {a + "/" + name}, with({"-x"})});
        cases.push_back(
            {env + name, "broken:locked:nameless", {}, {}, false, ServerError::dependencyNotFound(name)});
        // A file of no format that the kernel runs, found by env: /bin/sh
        // runs it, with its arguments, wherever the kernel gave up.
        for (const std::string folder : {"bare", "blank", "formatless"}) {
            const std::string found = p + "/" + folder + "/" + name;
            cases.push_back({env + name, "broken:" + folder + ":rel", {found, "/bin/sh"}, with({found}), true});
            cases.push_back(
                {env + "-S " + folder + "/" + name + " -x", a, {found, "/bin/sh"}, with({found, "-x"}), true});
            // Through an absolute entry, nothing of it depends on the folder.
            cases.push_back({env + name, p + "/" + folder, {found, "/bin/sh"}, with({found})});
        }
        // A line longer than what the kernel reads runs when the
        // interpreter's path ends within it.
        cases.push_back({env + "-S " + name + " #" + std::string(300, 'x'), a, {a + "/" + name}, script});
        // Options and assignments that change the PATH searched and the
        // folder it is taken from.
        cases.push_back({env + "-S -i PATH=rel " + name, a, {p + "/rel/" + name}, script, true, std::nullopt, "",
                         Environment{{"PATH", "rel"}}});
        cases.push_back({env + "-S - PATH=rel " + name, a, {p + "/rel/" + name}, script, true, std::nullopt, "",
                         Environment{{"PATH", "rel"}}});
        cases.push_back({env + "-S PATH=" + a + ":rel " + name, "rel", {a + "/" + name}, script, false, std::nullopt,
                         "", Environment{{"PATH", a + ":rel"}, {"X", "1"}}});
        cases.push_back({env + "-S -C sub PATH=. " + name, a, {p + "/sub/" + name}, script, true, std::nullopt,
                         p + "/sub", Environment{{"PATH", "."}, {"X", "1"}}});
        cases.push_back({env + "-S --deb --chd sub --split=" + name, ".", {p + "/sub/" + name}, script, true,
                         std::nullopt, p + "/sub"});
        cases.push_back({env + "-S -C" + p + "/sub " + name, ".", {p + "/sub/" + name}, script, true, std::nullopt,
                         p + "/sub"});
        // A path: taken as it is, a relative one from the folder.
        cases.push_back({env + a + "/" + name, "rel", {a + "/" + name}, script});
        cases.push_back({env + "rel/" + name, a, {p + "/rel/" + name}, script, true});
        cases.push_back({"#!rel/" + name, a, {p + "/rel/" + name}, script, true});
    }
    // What env refuses runs nothing.
    const auto refused = [&](std::string why) {
        return ServerError::couldNotStart(f.server, "env cannot run the first line of " + f.server + ": " + why);
    };
    cases.push_back({"#!/usr/bin/env -v node", a, {}, {}, false, refused("invalid option -- ' '")});
    cases.push_back({"#!/usr/bin/env -S --i node", a, {}, {}, false, refused("option '--i' is ambiguous")});
    cases.push_back({"#!/usr/bin/env -S node \"x", a, {}, {}, false, refused("no terminating quote in -S string")});
    cases.push_back(
        {"#!/usr/bin/env -S node $HOME", a, {}, {}, false, refused("only ${VARNAME} expansion is supported")});
    // (-u takes the script for the name, and the server's own argument is
    // then read as an option.)
    cases.push_back({"#!/usr/bin/env -S -u", a, {}, {}, false, refused("unrecognized option '--stdio'")});
    cases.push_back({"#!/usr/bin/env -S -C missing node", a, {}, {}, false,
                     refused("cannot change directory to 'missing'")});
    // -S strings: quotes, escapes, comments and ${NAME} from the
    // environment env was given.
    cases.push_back({"#!/usr/bin/env -S node 'a b'\\_\"${X}\\t\"y #z", a, {a + "/node"}, with({"a b", "1\ty"}),
                     false, std::nullopt, "", Environment{{"PATH", a}, {"X", "1"}}});
    cases.push_back({"#!/usr/bin/env -S node \"it's\" 'a\"b' \"\" ''x", a, {a + "/node"},
                     with({"it's", "a\"b", "", "x"})});
    // env given no command by the line would run the script itself, again
    // and again, or nothing.
    for (const std::string line : {"", " -i", " -S FOO=1", " -S -i -u PATH"})
        cases.push_back({"#!/usr/bin/env" + line, a, {}, {}, false, refused("it names no command")});
    // A first line whose interpreter's name is cut short at once by a zero
    // byte, or that names none.
    const ServerError namesNone =
        ServerError::couldNotStart(f.server, "the first line of " + f.server + " names no interpreter");
    cases.push_back({std::string("#!\0 node", 8), a, {}, {}, false, namesNone});
    cases.push_back({"#!  ", a, {}, {}, false, namesNone});
    // What the child would start itself and the kernel can't run: execve
    // has no second try.
    cases.push_back({"exit 0", a, {}, {}, false,
                     ServerError::couldNotStart(f.server, f.server + " is neither a binary (ELF) nor a script whose "
                                                                     "first line starts with \"#!\": the system "
                                                                     "can't run it")});
    cases.push_back({"#!" + formatless, a, {}, {}, false,
                     ServerError::couldNotStart(f.server, formatless + " is neither a binary (ELF) nor a script "
                                                                       "whose first line starts with \"#!\": the "
                                                                       "system can't run it")});
    cases.push_back({"#!/" + std::string(300, 'x'), a, {}, {}, false,
                     ServerError::couldNotStart(f.server, "the first line of " + f.server +
                                                              " is cut at 256 bytes before its interpreter's path "
                                                              "ends")});
    // An interpreter named by a path where nothing may run: the system can't
    // run the script, and says why.
    const auto namesUnrunnable = [&](const std::string& interpreter, const std::string& why) {
        return ServerError::couldNotStart(f.server, "the first line of " + f.server + " names the interpreter " +
                                                        interpreter + ", which " + why);
    };
    cases.push_back({"#!/nonexistent/node", a, {}, {}, false, namesUnrunnable("/nonexistent/node", "doesn't exist")});
    cases.push_back({"#!" + plain + " -x", a, {}, {}, false,
                     namesUnrunnable(plain, "may not be run (Permission denied)")});
    cases.push_back({"#!" + a, a, {}, {}, false, namesUnrunnable(a, "is a folder")});
    // An interpreter at a fixed place that is a script itself is followed.
    cases.push_back({"#!" + shim, a, {a + "/ruby"}, {"--shim", shim, f.server, "--stdio"}});
    cases.push_back({"#!" + loop, a, {}, {}, false,
                     ServerError::couldNotStart(f.server, "its first lines name more than 8 interpreters, one after "
                                                          "the other")});
    // Nothing looked up: the script runs as it is.
    cases.push_back({"#!/bin/sh", a, {}, {"--stdio"}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine + " with PATH " + c.path);
        const Environment given{{"PATH", c.path}, {"X", "1"}};
        const ServerLaunch launch = f.launch(c.firstLine, given);
        EXPECT_EQ(launch.program, f.server);
        EXPECT_EQ(launch.error, c.error);
        if (c.error)
            continue;
        EXPECT_EQ(launch.interpreters, c.interpreters);
        EXPECT_EQ(launch.dependsOnFolder, c.dependsOnFolder);
        EXPECT_EQ(launch.file, c.interpreters.empty() ? f.server : c.interpreters.back());
        EXPECT_EQ(launch.arguments, c.arguments);
        EXPECT_EQ(launch.workingDirectory, c.workingDirectory.empty() ? p : c.workingDirectory);
        EXPECT_EQ(launch.environment, c.environment ? *c.environment : given);
    }
}

// An interpreter whose own first line looks up another: both are named,
// and the last one runs with the arguments the system would give it.
TEST(ServerLaunch, FollowsAnInterpreterThatIsAScriptItself) {
    Folders f;
    const std::string shim = f.project + "/rel/shim";
    test::writeFile(shim, "#!/usr/bin/env -S ruby --shim\n");
    fs::permissions(shim, fs::perms::owner_all);
    const ServerLaunch launch = f.launch("#!/usr/bin/env shim", Environment{{"PATH", "rel"}});
    EXPECT_EQ(launch.error, std::nullopt);
    EXPECT_EQ(launch.interpreters, (std::vector<std::string>{shim, f.project + "/rel/ruby"}));
    EXPECT_EQ(launch.file, f.project + "/rel/ruby");
    EXPECT_EQ(launch.arguments, (std::vector<std::string>{"--shim", shim, f.server, "--stdio"}));
    EXPECT_TRUE(launch.dependsOnFolder);
}

// The PATH of the child: the environment's, the system's default path when
// the environment has none (not the application's), the application's when
// no environment is given, and the system's default path again when the
// application has none either.
TEST(ServerLaunch, SearchesThePathThatTheChildHas) {
    Folders f;
    const std::string name = "lorvane-test-interpreter";
    const std::string own = test::writeScript(f.another + "/" + name, "");
    test::ScopedEnvironmentVariable applicationPath("PATH", f.another + ":/usr/bin:/bin");
    const std::string firstLine = "#!/usr/bin/env " + name;
    EXPECT_EQ(f.launch(firstLine, std::nullopt).interpreters, std::vector<std::string>{own});
    EXPECT_EQ(f.launch(firstLine, Environment{{"PATH", f.another}}).interpreters, std::vector<std::string>{own});
    EXPECT_EQ(f.launch(firstLine, Environment{{"HOME", "/"}}).error, ServerError::dependencyNotFound(name));
    EXPECT_EQ(f.launch("#!/usr/bin/env -S -u PATH " + name, std::nullopt).error, ServerError::dependencyNotFound(name));
    // env's assignments change the inherited environment.
    const ServerLaunch assigned = f.launch("#!/usr/bin/env -S LORVANE_X=1 " + name, std::nullopt);
    ASSERT_TRUE(assigned.environment);
    EXPECT_EQ(assigned.environment->at("LORVANE_X"), "1");
    EXPECT_EQ(assigned.environment->at("PATH"), f.another + ":/usr/bin:/bin");

    test::writeScript(f.project + "/sh", "");
    test::ScopedEnvironmentVariable noPath("PATH", std::nullopt);
    const ServerLaunch launch = f.launch("#!/usr/bin/env sh", std::nullopt);
    EXPECT_EQ(launch.interpreters, std::vector<std::string>{"/bin/sh"});
    EXPECT_FALSE(launch.dependsOnFolder);
}

// A binary program runs as it is.
TEST(ServerLaunch, ABinaryProgramRunsAsItIs) {
    Folders f;
    const Environment environment{{"PATH", "rel"}};
    const ServerLaunch launch = ServerLaunch::of("/bin/sh", {"--stdio"}, environment, f.project);
    EXPECT_EQ(launch.error, std::nullopt);
    EXPECT_TRUE(launch.interpreters.empty());
    EXPECT_FALSE(launch.dependsOnFolder);
    EXPECT_EQ(launch.file, "/bin/sh");
    EXPECT_EQ(launch.arguments, std::vector<std::string>{"--stdio"});
    EXPECT_EQ(launch.environment, environment);
    EXPECT_EQ(launch.workingDirectory, f.project);
}

// The program gets the check that an interpreter named by a path gets, with
// the same reason: one without its execute bit, a folder, one that is not
// there (which a TypeScript project tells with its install hint), and no
// program at all.
TEST(ServerLaunch, RefusesAProgramThatIsNoFileToRunAsItRefusesAnInterpreter) {
    Folders f;
    const std::string notExecutable = (f.dir / "plain").string();
    test::writeFile(notExecutable, "#!/bin/sh\n");
    const std::string dangling = (f.dir / "dangling").string();
    fs::create_symlink(f.dir / "none", dangling);
    struct Case {
        std::string program;
        std::string why;  // after "which" ("PROGRAM which"), or the whole sentence when empty
        bool missing;
    };
    const Case cases[] = {
        {notExecutable, "may not be run (Permission denied)", false},
        {f.another, "is a folder", false},
        {(f.dir / "none").string(), "doesn't exist", true},
        {dangling, "doesn't exist", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const ServerLaunch launch = ServerLaunch::of(c.program, {"--stdio"}, std::nullopt, f.project);
        EXPECT_EQ(launch.programMissing, c.missing);
        EXPECT_TRUE(launch.interpreters.empty());
        if (c.why.empty()) {
            EXPECT_EQ(launch.error, ServerError::startFailed("The language server could not be started: its "
                                                             "settings name no program"));
            continue;
        }
        EXPECT_EQ(launch.error, ServerError::couldNotStart(c.program, c.program + " " + c.why));
        const ServerLaunch script = f.launch("#!" + c.program, Environment{{"PATH", f.another}});
        EXPECT_EQ(script.error, ServerError::couldNotStart(f.server, "the first line of " + f.server +
                                                                         " names the interpreter " + c.program +
                                                                         ", which " + c.why));
        EXPECT_FALSE(script.programMissing);
    }
}

// A file that starts as a binary (ELF) but that the kernel won't load (one
// for another machine, one cut short, one that is no program) runs in no
// way, and neither does an empty one that the child would start itself:
// each is refused as what it is, whether it is the program, the
// interpreter that its first line names, or one that env finds (/bin/sh,
// which execvp would hand it to, runs no binary either).
TEST(ServerLaunch, RefusesABinaryThatTheSystemWontLoadAsWhatItIs) {
    Folders f;
    const std::string own = test::readFile("/bin/true");
    ASSERT_GE(own.size(), 64u);
    if (own.substr(0, 6) != std::string("\x7f" "ELF\x02\x01", 6) || own[18] != 62 || own[19] != 0)
        GTEST_SKIP() << "the cases are written for an x86-64 machine";
    const auto withMachine = [&](std::uint16_t machine) {
        std::string bytes = own;
        bytes[18] = char(machine & 0xff);
        bytes[19] = char(machine >> 8);
        return bytes;
    };
    std::string relocatable = own;
    relocatable[16] = 1;
    relocatable[17] = 0;
    // This machine's type and machine, in the other byte order.
    std::string bigEndian = own;
    bigEndian[5] = 2;
    bigEndian[16] = 0;
    bigEndian[17] = 3;
    bigEndian[18] = 0;
    bigEndian[19] = 62;
    std::string noProgramHeaders = own;
    noProgramHeaders[56] = noProgramHeaders[57] = 0;
    // Where its loader's path begins and its loadable segments end.
    std::uint64_t loaderAt = 0, segmentsEnd = 0;
    Elf64_Ehdr header;
    std::memcpy(&header, own.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr entry;
        std::memcpy(&entry, own.data() + header.e_phoff + i * sizeof entry, sizeof entry);
        if (entry.p_type == PT_INTERP)
            loaderAt = entry.p_offset;
        else if (entry.p_type == PT_LOAD)
            segmentsEnd = std::max(segmentsEnd, entry.p_offset + entry.p_filesz);
    }
    ASSERT_GT(loaderAt, 0u);
    ASSERT_GT(segmentsEnd, loaderAt);
    struct Case {
        const char* name;
        std::string content;
        std::string why;  // after FILE, its path; empty: it runs
    };
    const Case cases[] = {
        {"own", own, ""},
        {"riscv", withMachine(243), " is a binary for another machine (RISC-V, 64-bit, little-endian): this one can't "
                                    "run it"},
        {"unknown", withMachine(0x7777), " is a binary for another machine (machine number 30583, 64-bit, "
                                         "little-endian): this one can't run it"},
        {"big-endian", bigEndian, " is a binary for another machine (x86-64, 64-bit, big-endian): this one can't run it"},
        {"cut-identity", own.substr(0, 10), " is not a complete binary (ELF): it is cut short"},
        {"cut-header", own.substr(0, 40), " is not a complete binary (ELF): it is cut short"},
        {"cut-table", own.substr(0, 64), " is not a complete binary (ELF): it is cut short"},
        // The kernel fails to read the loader's path, or maps a segment past
        // the end, and the program dies as it starts.
        {"cut-loader", own.substr(0, loaderAt + 4), " is not a complete binary (ELF): it is cut short"},
        {"cut-segment", own.substr(0, segmentsEnd - 1), " is not a complete binary (ELF): it is cut short"},
        {"no-table", noProgramHeaders, " is not a complete binary (ELF): its header lists no program headers"},
        {"object", relocatable, " is a binary (ELF) that is no program (an object file): the system can't run it"},
        {"empty", "", " is neither a binary (ELF) nor a script whose first line starts with \"#!\": the system "
                      "can't run it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = (f.dir / c.name).string();
        const std::string file = folder + "/node";
        test::writeFile(file, c.content);
        fs::permissions(file, fs::perms::owner_all);
        const std::optional<ServerError> refused =
            c.why.empty() ? std::nullopt : std::optional(ServerError::couldNotStart(f.server, file + c.why));
        const ServerLaunch asProgram = ServerLaunch::of(file, {"--stdio"}, std::nullopt, f.project);
        EXPECT_EQ(asProgram.error, c.why.empty() ? std::nullopt
                                                 : std::optional(ServerError::couldNotStart(file, file + c.why)));
        EXPECT_EQ(f.launch("#!" + file, Environment{{"PATH", f.another}}).error, refused);
        const ServerLaunch found = f.launch("#!/usr/bin/env node", Environment{{"PATH", folder}});
        if (std::string(c.name) == "empty") {
            EXPECT_EQ(found.interpreters, (std::vector<std::string>{file, "/bin/sh"}));  // as execvp has it
            continue;
        }
        EXPECT_EQ(found.error, refused);
        if (!refused) {
            EXPECT_EQ(found.interpreters, std::vector<std::string>{file});
        }
    }
}

// A binary whose loader (PT_INTERP) is not a file that may run fails to
// start as if it were missing ("No such file or directory" for a file that
// is there): it is refused as the program or an interpreter named by a
// path, naming the loader, and passed over where env looks for a command.
// A 32-bit x86 binary is one of this machine's own: with its loader there,
// it runs.
TEST(ServerLaunch, RefusesABinaryWhoseLoaderCantRunAndPassesOverIt) {
    if (test::readFile("/bin/true").substr(0, 6) != std::string("\x7f" "ELF\x02\x01", 6) ||
        test::readFile("/bin/true")[18] != EM_X86_64)
        GTEST_SKIP() << "the cases are written for an x86-64 machine";
    Folders f;
    const std::string loader = test::writeScript(f.dir / "loader" / "ld.so", "");
    const std::string locked = (f.dir / "loader" / "locked.so").string();
    test::writeFile(locked, "");
    const std::string missing = "/nonexistent/ld-musl-x86_64.so.1";
    struct Case {
        const char* name;
        std::uint16_t machine;
        bool wide;
        std::optional<std::string> loader;
        std::string why;  // after "whose loader, LOADER, "; empty: it runs
    };
    const Case cases[] = {
        {"x86-64", EM_X86_64, true, loader, ""},
        {"x86-64 static", EM_X86_64, true, std::nullopt, ""},
        {"x86-64 loader missing", EM_X86_64, true, missing, "doesn't exist"},
        {"x86", EM_386, false, loader, ""},
        {"x86 static", EM_386, false, std::nullopt, ""},
        {"x86 loader missing", EM_386, false, "/nonexistent/ld-linux.so.2", "doesn't exist"},
        {"loader not executable", EM_X86_64, true, locked, "may not be run (Permission denied)"},
        {"loader a folder", EM_X86_64, true, f.another, "is a folder"},
        // Taken from the folder the binary runs in, as the kernel takes it.
        {"relative loader", EM_X86_64, true, "rel/node", ""},
        {"relative loader missing", EM_X86_64, true, "rel/none", "doesn't exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // (No space in the path, which a first line would split.)
        std::string folder = (f.dir / c.name).string();
        std::replace(folder.begin(), folder.end(), ' ', '-');
        const std::string file = folder + "/node";
        test::writeFile(file, test::elfProgramHeader(c.machine, c.wide, c.loader));
        fs::permissions(file, fs::perms::owner_all);
        const std::string why = c.why.empty() ? "" : file + " is a binary (ELF) whose loader, " + *c.loader + ", " + c.why;
        const auto refused = [&](const std::string& program) {
            return why.empty() ? std::nullopt : std::optional(ServerError::couldNotStart(program, why));
        };
        EXPECT_EQ(ServerLaunch::of(file, {"--stdio"}, std::nullopt, f.project).error, refused(file));
        EXPECT_EQ(f.launch("#!" + file, Environment{{"PATH", f.another}}).error, refused(f.server));
        const ServerLaunch found = f.launch("#!/usr/bin/env node", Environment{{"PATH", folder + ":" + f.another}});
        EXPECT_EQ(found.error, std::nullopt);
        EXPECT_EQ(found.interpreters, std::vector<std::string>{why.empty() ? file : f.another + "/node"});
    }
}

// The child runs the interpreter that was found, in the folder and with the
// arguments the system would have given it, even when another one comes
// first on its PATH by the time it starts.
TEST(ServerLaunch, TheChildRunsTheInterpreterFoundWhateverAppearsLater) {
    Folders f;
    const std::string ran = (f.dir / "ran").string();
    const std::string records = "echo \"$0|$*|$(pwd)\" >> '" + ran + "'";
    for (const char* name : {"node", "ruby"}) {
        test::writeScript(f.another + "/" + name, records);
        test::writeScript(f.project + "/sub/" + name, records);
    }
    struct Case {
        std::string firstLine;
        std::string path;
        std::vector<std::string> interpreters;  // the first one records what it is given
        std::string arguments;
        std::string folder;
        std::string later;  // put first on PATH once the launch was found
    };
    // (One that /bin/sh runs: a file with no first line.)
    const std::string formatless = f.project + "/bare/node";
    test::writeFile(formatless, records + "\n");
    fs::permissions(formatless, fs::perms::owner_all);
    const Case cases[] = {
        {"#!/usr/bin/env node", "later:" + f.another, {f.another + "/node"}, f.server + " --stdio", f.project,
         f.project + "/later/node"},
        {"#!/usr/bin/env -S -C sub ruby -x", "later:", {f.project + "/sub/ruby"}, "-x " + f.server + " --stdio",
         f.project + "/sub", f.project + "/sub/later/ruby"},
        {"#!/usr/bin/env node", "after:bare", {formatless, "/bin/sh"}, f.server + " --stdio", f.project,
         f.project + "/after/node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        const ServerLaunch launch = f.launch(c.firstLine, Environment{{"PATH", c.path}});
        ASSERT_EQ(launch.interpreters, c.interpreters);
        test::writeScript(c.later, "echo later >> '" + ran + "'");
        fs::remove(ran);
        ChildProcess child(launcher::childProcessSetup(launch));
        ASSERT_TRUE(child.start());
        ASSERT_TRUE(test::waitUntil([&] { return !child.isRunning(); }));
        EXPECT_EQ(test::readFile(ran), c.interpreters.front() + "|" + c.arguments + "|" + c.folder + "\n");
    }
}

namespace {

// A launcher of type for config in folder, whose errors go to record.
struct Launcher {
    std::unique_ptr<LSPServer> server;
    TypescriptLSPServer* typescript = nullptr;
};

Launcher makeLauncher(LanguageServer type, const LanguageServerConfig& config, const std::string& folder,
                      const std::function<void(const ServerError&)>& record) {
    Launcher launcher;
    switch (type) {
    case LanguageServer::sourceKitLSP: {
        auto made = std::make_unique<SourceKitLSPServer>(config, folder);
        made->doUponErrorThunk = record;
        launcher.server = std::move(made);
        break;
    }
    case LanguageServer::typescript: {
        auto made = std::make_unique<TypescriptLSPServer>(config, folder);
        made->doUponErrorThunk = record;
        launcher.typescript = made.get();
        launcher.server = std::move(made);
        break;
    }
    case LanguageServer::solargraph: {
        auto made = std::make_unique<SolargraphServer>(config, folder);
        made->doUponErrorThunk = record;
        launcher.server = std::move(made);
        break;
    }
    }
    return launcher;
}

const LanguageServer kLauncherTypes[] = {LanguageServer::sourceKitLSP, LanguageServer::typescript,
                                         LanguageServer::solargraph};

}  // namespace

// A launcher given a launch whose interpreter was not found starts nothing,
// even once that interpreter appears: it reports the missing program.
TEST(ServerLaunch, ALauncherRunsNothingThatWasNotFoundWhenItWasMade) {
    const std::string name = "lorvane-test-interpreter";
    for (const LanguageServer type : kLauncherTypes) {
        SCOPED_TRACE(std::string(type.rawValue()));
        test::TempDir dir;
        const std::string later = (dir / "later").string();
        const std::string ran = (dir / "ran").string();
        // (Solargraph's program is the one on the PATH.)
        const std::string program = (dir / "later" / "solargraph").string();
        test::writeFile(program, "#!/usr/bin/env " + name + "\n");
        fs::permissions(program, fs::perms::owner_all);
        const LanguageServerConfig config =
            test::serverConfig(type, program, {}, std::map<std::string, std::string>{{"PATH", later}});
        std::vector<ServerError> errors;
        const Launcher launcher =
            makeLauncher(type, config, dir.path().string(), [&](const ServerError& error) { errors.push_back(error); });
        test::writeScript(dir / "later" / name, "echo ran >> '" + ran + "'");

        launcher.server->start();
        if (launcher.typescript) {
            EXPECT_EQ(launcher.typescript->noNodeFound(), TypescriptLSPServer::NoNodeFoundStatus::noNodeFound);
            launcher.typescript->checkNodeFound();
        }
        test::spinFor(std::chrono::milliseconds(200));
        EXPECT_EQ(errors, std::vector<ServerError>{ServerError::dependencyNotFound(name)});
        EXPECT_FALSE(fs::exists(ran));
    }
}

// A launch found whole whose start fails (what it runs went meanwhile) says
// why as the launch works it out now, not as the system names the file it
// was given: a script whose interpreter at a fixed place is gone fails as
// "No such file or directory" of the script itself.
TEST(ServerLaunch, AStartThatFailsSaysTheReasonWorkedOutFromTheLaunch) {
    for (const LanguageServer type : kLauncherTypes) {
        for (const bool lookedUp : {false, true}) {
            SCOPED_TRACE(std::string(type.rawValue()) + (lookedUp ? " looked up" : " at a fixed place"));
            test::TempDir dir;
            const std::string bin = (dir / "bin").string();
            const std::string interpreter = test::writeScript(dir / "bin" / "lorvane-test-interpreter", "exec sleep 60");
            // (Solargraph's program is the one on the PATH.)
            const std::string program = (dir / "bin" / "solargraph").string();
            test::writeFile(program, (lookedUp ? "#!/usr/bin/env lorvane-test-interpreter" : "#!" + interpreter) + "\n");
            fs::permissions(program, fs::perms::owner_all);
            const LanguageServerConfig config =
                test::serverConfig(type, program, {}, std::map<std::string, std::string>{{"PATH", bin}});
            std::vector<std::string> errors;
            const Launcher launcher = makeLauncher(type, config, dir.path().string(),
                                                   [&](const ServerError& error) { errors.push_back(error.message()); });
            fs::remove(interpreter);

            try {
                launcher.server->start();
            } catch (const ServerStartError& error) {
                EXPECT_FALSE(error.missingFilePath());
                errors.push_back(error.what());
            }
            const std::string why = lookedUp ? interpreter + " doesn't exist"
                                             : "the first line of " + program + " names the interpreter " +
                                                   interpreter + ", which doesn't exist";
            EXPECT_EQ(errors, std::vector<std::string>{ServerError::couldNotStart(program, why).message()});
        }
    }
}
