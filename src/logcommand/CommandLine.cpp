/*
 * Turns the program's arguments into a request to show help, show the version, or run a command
 * with an optional memory limit, and then carries that request out. One table of option specs
 * drives both the parser and the usage text, so adding an entry there adds the option to both.
 * Option values collect in Fields and become a Command only after every argument has been read.
 * runCommandLine sets the memory limit from the option, the environment variable or the default,
 * keeps it for the whole command, and maps usage errors, other failures and a failed standard
 * output to exit codes.
 */
#include "logcommand/CommandLine.h"

#include "logcommand/CommandHandler.h"
#include "logcommand/Version.h"
#include "platform/MemoryLimit.h"
#include "platform/StandardOutput.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace lorvane::logcommand {

namespace {

constexpr const char* kProgram = "lorvane-buildlog";

// Every option writes here as it is met; a repeated option overwrites the earlier value, and a
// flag stays set once given.
struct Fields {
    std::string projectName, xcworkspacePath, xcodeprojPath, derivedDataPath;
    std::optional<std::string> xcactivitylogPath, logManifestPath;
    bool strictProjectName = false;
    ActionOptions options;
    std::optional<std::size_t> memoryLimit;
};

// Aliases are whole names, "--" included, matched exactly; a flag's apply receives an empty
// string.
struct OptionSpec {
    std::vector<const char*> names;  // the first is the one --help shows
    const char* valueName;                     // nullptr for a flag
    const char* help;
    std::function<void(Fields&, const std::string&)> apply;
};

std::string reporterNames() {
    std::string names;
    // The names follow the order of allReporters and are separated by commas.
    for (buildsteps::Reporter reporter : buildsteps::allReporters) {
        if (!names.empty())
            names += ", ";
        names += buildsteps::rawValue(reporter);
    }
    return names;
}

const std::vector<OptionSpec>& optionSpecs() {
    using S = std::string;
    // Built once, on the first call, and shared by findOption and usageText.
    static const std::vector<OptionSpec> specs = {
        {{"--project"}, "NAME", "project whose derived-data folder holds the logs",
         [](Fields& f, const S& v) { f.projectName = v; }},
        {{"--workspace"}, "PATH", "the project's .xcworkspace", [](Fields& f, const S& v) { f.xcworkspacePath = v; }},
        {{"--xcodeproj"}, "PATH", "the project's .xcodeproj", [](Fields& f, const S& v) { f.xcodeprojPath = v; }},
        {{"--derived-data", "--derivedData", "--derived_data"}, "PATH", "derived-data folder to search",
         [](Fields& f, const S& v) { f.derivedDataPath = v; }},
        {{"--file", "--filePath"}, "PATH", "the .xcactivitylog to read instead of the newest",
         [](Fields& f, const S& v) { f.xcactivitylogPath = v; }},
        {{"--manifest"}, "PATH", "the LogStoreManifest.plist to read (not with --file)",
         [](Fields& f, const S& v) { f.logManifestPath = v; }},
        {{"--strict-project-name"}, nullptr, "match --project exactly",
         [](Fields& f, const S&) { f.strictProjectName = true; }},
        {{"--reporter"}, "NAME", "json (default), flatJson, summaryJson, chromeTracer, html or issues",
         [](Fields& f, const S& v) {
             const auto reporter = buildsteps::reporterFromRawValue(v);
             // An unknown name is refused at once, and the error lists every reporter name.
             if (!reporter)
                 throw UsageError("unknown reporter \"" + v + "\"; use one of " + reporterNames());
             f.options.reporter = *reporter;
         }},
        {{"--output"}, "PATH", "file to write (a new one); standard output when absent",
         [](Fields& f, const S& v) { f.options.outputPath = v; }},
        {{"--redacted"}, nullptr, "replace the user's folder in the log's texts",
         [](Fields& f, const S&) { f.options.redacted = true; }},
        {{"--without-build-specific-information"}, nullptr, "remove build-specific parts of the log's texts",
         [](Fields& f, const S&) { f.options.withoutBuildSpecificInformation = true; }},
        {{"--machine-name"}, "NAME", "machine name for the build steps",
         [](Fields& f, const S& v) { f.options.machineName = v; }},
        {{"--root-output"}, "PATH", "folder under which a report puts its files",
         [](Fields& f, const S& v) { f.options.rootOutput = v; }},
        {{"--omit-warnings-details"}, nullptr, "leave the warnings' details out",
         [](Fields& f, const S&) { f.options.omitWarningsDetails = true; }},
        {{"--omit-notes-details"}, nullptr, "leave the notes' details out",
         [](Fields& f, const S&) { f.options.omitNotesDetails = true; }},
        {{"--trunc-large-issues"}, nullptr, "shorten long lists of issues",
         [](Fields& f, const S&) { f.options.truncLargeIssues = true; }},
        {{"--memory-limit"}, "SIZE", "the most memory the run may take, such as 8G (default 4G)",
         [](Fields& f, const S& v) { f.memoryLimit = parseMemoryLimit(v, "--memory-limit"); }},
    };
    return specs;
}

// Linear search over every spec's aliases; the first spec with an equal name wins, and nullptr
// means the option is unknown.
const OptionSpec* findOption(const std::string& name) {
    for (const OptionSpec& spec : optionSpecs())
        for (const char* alias : spec.names)
            if (name == alias)
                return &spec;
    return nullptr;
}

// parseCommandLine has already checked the subcommand, so anything other than dump or manifest is
// parse here.
Command makeCommand(const std::string& subcommand, Fields fields) {
    if (fields.xcactivitylogPath && fields.logManifestPath)
        throw UsageError("--file and --manifest can't be used together");
    using activitylog::LogOptions;
    // With --manifest the manifest path is used; otherwise it is an activity log, with an empty
    // path when --file is absent.
    LogOptions logOptions =
        fields.logManifestPath
            ? LogOptions(fields.projectName, fields.xcworkspacePath, fields.xcodeprojPath, fields.derivedDataPath,
                         LogOptions::Manifest{*fields.logManifestPath}, fields.strictProjectName)
            : LogOptions(fields.projectName, fields.xcworkspacePath, fields.xcodeprojPath, fields.derivedDataPath,
                         LogOptions::ActivityLog{fields.xcactivitylogPath.value_or("")}, fields.strictProjectName);
    if (subcommand == "dump")
        return {std::move(logOptions), Action::dump(std::move(fields.options))};
    if (subcommand == "manifest")
        return {std::move(logOptions), Action::manifest(std::move(fields.options))};
    return {std::move(logOptions), Action::parse(std::move(fields.options))};
}

}  // namespace

CommandLineRequest parseCommandLine(const std::vector<std::string>& arguments) {
    std::optional<std::string> subcommand;
    Fields fields;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help and version return as soon as they are met, ignoring any later arguments; an
        // invalid argument before them is still reported.
        if (argument == "--help" || argument == "-h")
            return {CommandLineRequest::Kind::help};
        if (argument == "--version")
            return {CommandLineRequest::Kind::version};
        // A lone "-" starts with "-" and so is taken as an option, which findOption then refuses
        // as unknown.
        if (!argument.starts_with("-")) {
            if (subcommand)
                throw UsageError("unexpected argument \"" + argument + "\"");
            if (argument != "dump" && argument != "manifest" && argument != "parse")
                throw UsageError("unknown subcommand \"" + argument + "\"; use dump, manifest or parse");
            subcommand = argument;
            continue;
        }
        // "--output=a=b" splits at the first "=", giving the name "--output" and the value "a=b".
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionSpec* spec = findOption(name);
        if (!spec)
            throw UsageError("unknown option \"" + name + "\"");
        std::string value;
        // A flag written with "=", even with nothing after it, is refused.
        if (!spec->valueName) {
            if (equals != std::string::npos)
                throw UsageError("option " + name + " takes no value");
        } else if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else {
            // "--project --redacted" lacks a value; "--name=--x" gives one that starts so.
            if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("--"))
                throw UsageError("option " + name + " needs a value");
            value = arguments[++i];
        }
        spec->apply(fields, value);
    }
    if (!subcommand)
        throw UsageError("missing subcommand; use dump, manifest or parse (see --help)");
    // Read out before fields is moved into makeCommand.
    const std::optional<std::size_t> memoryLimit = fields.memoryLimit;
    return {CommandLineRequest::Kind::run, makeCommand(*subcommand, std::move(fields)), memoryLimit};
}

// Takes leading decimal digits, then an optional unit letter k, m, g or t in either case, then an
// optional "b", "i" or "ib"; "8GiB" gives 8 << 30 bytes and "512" gives 512 bytes.
std::size_t parseMemoryLimit(const std::string& text, const std::string& what) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    std::string unit = text.substr(digits);
    for (char& c : unit)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    int shift = 0;
    if (!unit.empty()) {
        const std::string_view units = "kmgt";
        const std::size_t at = units.find(unit[0]);
        // Each unit letter shifts by ten bits per step: k is 10, m 20, g 30 and t 40; any other
        // letter marks the size as invalid.
        shift = at == std::string_view::npos ? -1 : 10 * int(at + 1);
        unit.erase(0, 1);
    }
    // No leading digit (as in "-4G" or "G") or a space before the unit ("4 G") fails here.
    if (digits == 0 || shift < 0 || !(unit.empty() || unit == "b" || unit == "i" || unit == "ib"))
        throw UsageError(what + " takes a size such as 4G or 8192M, not \"" + text + "\"");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    // The shifted value must fit in size_t: a 5T limit needs value ≤ SIZE_MAX >> 40, and
    // from_chars also reports a digit string too long for 64 bits.
    if (error != std::errc() || value > (std::uint64_t(SIZE_MAX) >> shift))
        throw UsageError(what + " is larger than this system can count: \"" + text + "\"");
    // With value ≤ (SIZE_MAX >> shift), this shift cannot overflow.
    const std::size_t bytes = std::size_t(value) << shift;
    if (bytes < memory::smallestLimit)
        throw UsageError(what + " must be at least " + memory::sizeText(memory::smallestLimit) + ", not \"" + text +
                         "\"");
    return bytes;
}

std::size_t runMemoryLimit(const CommandLineRequest& request, const char* variableValue) {
    // The option wins over the environment variable; a variable that is unset or empty falls back
    // to the default, and a bad variable value is a UsageError naming the variable.
    if (request.memoryLimit)
        return *request.memoryLimit;
    if (variableValue && *variableValue)
        return parseMemoryLimit(variableValue, memoryLimitVariable);
    return defaultMemoryLimit;
}

std::string usageText() {
    std::string text = std::string("Usage: ") + kProgram +
                       " {dump|manifest|parse} [options]\n"
                       "\n"
                       "Reads an Xcode build log (or the logs folder's manifest) and writes a report.\n"
                       "  dump      the log's whole object tree\n"
                       "  manifest  the entries of the log manifest\n"
                       "  parse     the build's steps, timings and issues\n"
                       "\n"
                       "Options:\n";
    for (const OptionSpec& spec : optionSpecs()) {
        std::string line = "  ";
        bool first = true;
        for (const char* name : spec.names) {
            if (!first)
                line += ", ";
            line += name;
            first = false;
        }
        if (spec.valueName)
            line += std::string(" ") + spec.valueName;
        // Option names are padded to column 48; a longer line gets a line break and 48 blanks, so
        // "  --project NAME" (16 characters) gains 32 blanks, while a 50-character line becomes 51
        // characters plus 48 blanks.
        constexpr std::size_t helpColumn = 48;
        if (line.size() >= helpColumn)
            line += "\n";
        line.resize(line.size() >= helpColumn ? line.size() + helpColumn : helpColumn, ' ');
        text += line + spec.help + "\n";
    }
    text += "  --help                                        show this text\n"
            "  --version                                     show the reader's version\n"
            "\n"
            "Environment:\n"
            "  " + std::string(memoryLimitVariable) + "=SIZE  the memory limit when --memory-limit is not given\n"
            "\n"
            "SIZE is a number of bytes, or of KiB, MiB, GiB or TiB with K, M, G or T (or Ki, KiB,\n"
            "Mi, MiB and so on), such as 512M or 8GiB; at least 64 MiB.\n"
            "\n"
            "A run whose log needs more memory than the limit stops with a message that says so and\n"
            "leaves no report; its peak memory stays below the limit, whatever the log.\n"
            "\n"
            "Exit status: 0 on success, 1 when the command fails, 2 for a usage error.\n";
    return text;
}

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& errors) {
    // Writes the program's name and the message to errors, then returns the exit code for the
    // caller to pass on.
    const auto fail = [&](const std::string& description, int code) {
        errors << kProgram << ": " << description << '\n' << std::flush;
        return code;
    };
    std::ostream& out = standardOutput();
    try {
        const CommandLineRequest request = parseCommandLine(arguments);
        switch (request.kind) {
        case CommandLineRequest::Kind::help: out << usageText(); break;
        case CommandLineRequest::Kind::version: out << Version::current << '\n'; break;
        case CommandLineRequest::Kind::run: {
            // The limit stays held until handle returns or throws, so it covers the command's
            // whole run.
            const memory::Limit held(runMemoryLimit(request, std::getenv(memoryLimitVariable)));
            CommandHandler().handle(*request.command);
            break;
        }
        }
    } catch (const UsageError& error) {
        // Caught ahead of the general handler, so a usage error exits with exitUsage rather than
        // exitFailure.
        return fail(error.what(), exitUsage);
    } catch (const std::exception& error) {
        // Flushes whatever the command had already written before the error message goes out.
        out.flush();
        return fail(error.what(), exitFailure);
    }
    out.flush();
    // A failed write may show only after the flush, so the stream's state is checked afterwards
    // and a bad stream turns success into exitFailure.
    if (!out)
        return fail("can't write to standard output", exitFailure);
    return exitSuccess;
}

}  // namespace lorvane::logcommand
