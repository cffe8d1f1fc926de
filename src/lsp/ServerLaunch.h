#pragma once

#include "lsp/ServerError.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// How a server's program starts, worked out once (when its project opens) by
// the rules that the system follows when it runs the program, so that what
// the user is shown and approves is what starts, whatever a PATH holds then
// or later.
//
// A program whose file begins with "#!" is a script: its first line is read
// as Linux reads it (at most 256 bytes; the interpreter's path, then
// everything after it, spaces included, as one argument). An interpreter
// named by a relative path is the file of that name in the working folder.
// One named "env" by an absolute path is GNU env, given that argument, the
// script and the arguments: its options (-S and --split-string split their
// string into arguments, ${NAME} expanded; -i, -, -u and NAME=VALUE change
// the environment, PATH included; -C changes the folder; a long option may
// be shortened), then the command, which the first line must name and which
// execvp looks up on the PATH of that environment (/bin:/usr/bin when it has
// none), an empty or relative entry taken from that folder. An interpreter
// that is itself a script is followed the same way.
//
// A file that is neither a binary (ELF) nor a script whose first line names
// an interpreter is of no format that the kernel runs. execvp has /bin/sh run
// such a file that it found for env (the file and /bin/sh are then both
// interpreters); anything else of the kind can't start, and is refused. So is
// a binary that the kernel won't load (one for another machine, one cut
// short), wherever it was found. The program and every interpreter named by
// a path get one check: a file that this process may run (not missing, no
// folder, with its execute bit), and, for a binary, whose loader (the
// program header PT_INTERP, which the kernel runs it with) is such a file
// too; execvp passes over a file that fails it, as it does over one that is
// missing.
//
// When an interpreter was looked up that way, the child runs the last one
// found, directly, with the arguments, environment and folder that the
// system would have given it (env's signal options aside): nothing is looked
// up when it starts. A program that looks nothing up runs as it is.
struct ServerLaunch {
    using Environment = std::map<std::string, std::string>;

    // program with arguments (the settings' launch arguments), in the folder
    // directory (empty: the application's current folder), with environment
    // (the child's whole environment; absent: the application's). program
    // is an absolute path, or empty.
    static ServerLaunch of(const std::string& program, const std::vector<std::string>& arguments,
                           const std::optional<Environment>& environment, const std::string& directory);

    // The program of the settings.
    std::string program;
    // Each interpreter that was looked up, in the order found: the one that
    // program's first line names, then the one that that interpreter's own
    // first line names, and so on, and /bin/sh after a file that execvp has
    // it run. Absolute paths.
    std::vector<std::string> interpreters;
    // Whether something in interpreters (or the program, for whoever found
    // it) was found through a relative or empty PATH entry or a relative
    // path: what runs then depends on the folder it runs in.
    bool dependsOnFolder = false;
    // Set when nothing may start: an interpreter that was looked up and not
    // found (dependencyNotFound with its name), or a program, file or first
    // line that the system would refuse (startFailed, saying why: a program
    // without its execute bit, a folder, a name that ends with a carriage
    // return, an interpreter's path where nothing may run, a binary for
    // another machine or whose loader is missing among them). What was not
    // found now is not looked for again when the server starts.
    std::optional<ServerError> error;
    // Set with error when the program itself is not there (or the settings
    // name none), which a TypeScript project tells with where its server
    // was looked for and how to install one.
    bool programMissing = false;

    // What the child runs: file with these arguments, in workingDirectory,
    // with environment when present.
    std::string file;
    std::vector<std::string> arguments;
    std::optional<Environment> environment;
    std::string workingDirectory;

    // Why the child can't start now, worked out again by the same rules
    // from the file that it runs (an interpreter that a first line names,
    // or a binary's loader, gone since the launch was found), as error
    // would say it for program; none when nothing is found in the way. Says
    // more than the system's word for the file the child was given ("No
    // such file or directory" for a script whose interpreter is gone).
    std::optional<ServerError> refusalNow() const;

    bool operator==(const ServerLaunch&) const = default;
};

}  // namespace lorvane
