#include "lsp/ServerLaunch.h"

#include "lsp/LauncherSupport.h"
#include "platform/Text.h"

#include <QDir>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace lorvane {

namespace {

using Environment = ServerLaunch::Environment;

// How much of a script Linux reads to find its interpreter.
constexpr std::size_t kFirstLineBytes = 256;
// How many interpreters are followed, one running the next.
constexpr int kMostInterpreters = 8;
// What execvp has run a file that the kernel does not know how to run.
constexpr const char* kShell = "/bin/sh";

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

struct FirstLine {
    std::string interpreter;
    std::optional<std::string> argument;
};

// What the kernel makes of a file that it is asked to run, told by its first
// bytes: a binary (ELF) of this machine runs as it is; a script ("#!") has
// the interpreter that its first line names run it; anything else, or a
// first line that names no interpreter the kernel can take, is of no format
// that it runs ("Exec format error"), and execvp then has /bin/sh run the
// file. A file that starts as a binary but that the kernel won't load (one
// for another machine, one cut short, one that is no program) runs in no
// way; one whose loader is missing or may not be run fails as a missing file
// or a refused permission would, and execvp passes over it. A file that
// can't be read is taken to run as it is: whatever it is, it says so as it
// starts.
struct Format {
    enum class Kind { binary, script, unknown, unloadable, withoutLoader };
    Kind kind = Kind::binary;
    FirstLine line;       // of a script
    std::string refusal;  // why the kernel refuses it (unknown, unloadable, withoutLoader)
};

// The binaries that this machine's kernel loads: its own, and those of the
// 32-bit mode that it runs too. Where none are listed, any machine passes.
struct ElfMachine {
    unsigned char elfClass;
    std::uint16_t machine;
};
#if defined(__x86_64__)
constexpr ElfMachine kOwnMachines[] = {{ELFCLASS64, EM_X86_64}, {ELFCLASS32, EM_386}, {ELFCLASS32, EM_X86_64}};
#elif defined(__i386__)
constexpr ElfMachine kOwnMachines[] = {{ELFCLASS32, EM_386}};
#elif defined(__aarch64__)
constexpr ElfMachine kOwnMachines[] = {{ELFCLASS64, EM_AARCH64}, {ELFCLASS32, EM_ARM}};
#elif defined(__arm__)
constexpr ElfMachine kOwnMachines[] = {{ELFCLASS32, EM_ARM}};
#else
constexpr ElfMachine kOwnMachines[] = {{ELFCLASSNONE, EM_NONE}};
#endif
constexpr bool kOwnMachinesKnown = kOwnMachines[0].elfClass != ELFCLASSNONE;
constexpr unsigned char kOwnByteOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

std::string machineName(std::uint16_t machine) {
    switch (machine) {
    case EM_386: return "x86";
    case EM_X86_64: return "x86-64";
    case EM_ARM: return "ARM";
    case EM_AARCH64: return "ARM64";
    case EM_RISCV: return "RISC-V";
    case EM_PPC: return "PowerPC";
    case EM_PPC64: return "PowerPC 64";
    case EM_S390: return "IBM Z";
    case EM_MIPS: return "MIPS";
    case EM_SPARCV9: return "SPARC";
    default: return "machine number " + std::to_string(machine);
    }
}

// The unsigned number of size bytes at bytes, in byteOrder.
std::uint64_t elfNumber(const unsigned char* bytes, std::size_t size, unsigned char byteOrder) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | bytes[byteOrder == ELFDATA2LSB ? size - 1 - i : i];
    return value;
}

// Where an ELF file's table of program headers lies, as its header says.
struct ElfTable {
    bool wide = false;  // ELFCLASS64
    unsigned char byteOrder = ELFDATA2LSB;
    std::uint64_t offset = 0;
    std::uint64_t entrySize = 0;
    std::uint64_t entries = 0;
};

// Why an ELF file that lacks part of what the kernel reads of it can't run.
std::string incompleteBinary(const std::string& file, const std::string& why) {
    return file + " is not a complete binary (ELF): " + why;
}

// Why the kernel won't load the ELF file whose first count bytes (of size in
// all) are header; none when it loads it, with *table where its program
// headers are. Reads the header's identity, type and machine, and whether
// the file holds the whole header and the table of program headers that the
// header points at.
std::optional<std::string> elfRefusal(const std::string& file, const unsigned char* header, std::size_t count,
                                      std::uint64_t size, ElfTable* table) {
    const auto incomplete = [&](const std::string& why) { return incompleteBinary(file, why); };
    if (count < EI_NIDENT)
        return incomplete("it is cut short");
    const unsigned char elfClass = header[EI_CLASS];
    const unsigned char byteOrder = header[EI_DATA];
    if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) || (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB))
        return file + " is a binary (ELF) of no kind that the system knows";
    const bool wide = elfClass == ELFCLASS64;
    const std::size_t headerSize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (count < headerSize)
        return incomplete("it is cut short");
    const auto number = [&](std::size_t offset, std::size_t bytes) {
        return elfNumber(header + offset, bytes, byteOrder);
    };
    // The type and the machine come first after the identity, in both classes.
    const std::uint64_t type = number(EI_NIDENT, 2);
    const auto machine = std::uint16_t(number(EI_NIDENT + 2, 2));
    if (type != ET_EXEC && type != ET_DYN) {
        const std::string kind = type == ET_REL    ? "an object file"
                                 : type == ET_CORE ? "a core dump"
                                                   : "of type " + std::to_string(type);
        return file + " is a binary (ELF) that is no program (" + kind + "): the system can't run it";
    }
    bool own = !kOwnMachinesKnown;
    for (const ElfMachine& ownMachine : kOwnMachines)
        own = own || (ownMachine.elfClass == elfClass && ownMachine.machine == machine);
    if (!own || byteOrder != kOwnByteOrder)
        return file + " is a binary for another machine (" + machineName(machine) + ", " + (wide ? "64" : "32") +
               "-bit, " + (byteOrder == ELFDATA2LSB ? "little" : "big") + "-endian): this one can't run it";
    table->wide = wide;
    table->byteOrder = byteOrder;
    table->offset = wide ? number(offsetof(Elf64_Ehdr, e_phoff), 8) : number(offsetof(Elf32_Ehdr, e_phoff), 4);
    table->entrySize = number(wide ? offsetof(Elf64_Ehdr, e_phentsize) : offsetof(Elf32_Ehdr, e_phentsize), 2);
    table->entries = number(wide ? offsetof(Elf64_Ehdr, e_phnum) : offsetof(Elf32_Ehdr, e_phnum), 2);
    if (table->entries == 0)
        return incomplete("its header lists no program headers");
    if (table->offset > size || table->entrySize * table->entries > size - table->offset)
        return incomplete("it is cut short");
    return std::nullopt;
}

// What the program headers of the ELF file open at fd (of size bytes) say
// of its start: the loader that they name (the path of the first PT_INTERP,
// up to its zero byte, as the kernel takes it), none when they name none;
// and whether the file is cut short of what the kernel reads of it (that
// path) or maps (a loadable segment's bytes), which fails its start or kills
// it as it starts. Neither when the table or that path is of a form that
// the kernel refuses itself (which the start then says).
struct ElfStart {
    std::optional<std::string> loader;
    bool cutShort = false;
};
ElfStart elfStart(int fd, const ElfTable& table, std::uint64_t size) {
    // The kernel reads only tables of its own entries, of at most 64 KiB,
    // and loader paths of at most PATH_MAX bytes with their zero byte.
    constexpr std::uint64_t kMostTableBytes = 65536;
    constexpr std::uint64_t kMostPathBytes = 4096;
    const std::size_t entrySize = table.wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    if (table.entrySize != entrySize || table.entries * entrySize > kMostTableBytes)
        return {};
    std::string entries(std::size_t(table.entries) * entrySize, '\0');
    if (::pread(fd, entries.data(), entries.size(), off_t(table.offset)) != ssize_t(entries.size()))
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(entries.data());
    ElfStart start;
    bool loaderNamed = false;
    for (std::size_t at = 0; at < entries.size(); at += entrySize) {
        const unsigned char* entry = bytes + at;
        const std::uint64_t type = elfNumber(entry, 4, table.byteOrder);
        // (The kernel reads the first PT_INTERP alone.)
        if (type != PT_LOAD && (type != PT_INTERP || loaderNamed))
            continue;
        const std::uint64_t offset = table.wide ? elfNumber(entry + offsetof(Elf64_Phdr, p_offset), 8, table.byteOrder)
                                                : elfNumber(entry + offsetof(Elf32_Phdr, p_offset), 4, table.byteOrder);
        const std::uint64_t length = table.wide ? elfNumber(entry + offsetof(Elf64_Phdr, p_filesz), 8, table.byteOrder)
                                                : elfNumber(entry + offsetof(Elf32_Phdr, p_filesz), 4, table.byteOrder);
        const bool loader = type == PT_INTERP;
        if (loader && (length < 2 || length > kMostPathBytes))
            return {};
        // (A segment of no bytes of the file, such as one of zeros alone,
        // maps none, wherever it says they would be.)
        if (length > 0 && (offset > size || length > size - offset))
            return {std::nullopt, true};
        if (!loader)
            continue;
        loaderNamed = true;
        std::string path(std::size_t(length), '\0');
        if (::pread(fd, path.data(), path.size(), off_t(offset)) != ssize_t(path.size()) || path.back() != '\0')
            return {};
        path.resize(std::strlen(path.c_str()));
        start.loader = std::move(path);
    }
    return start;
}

// What the kernel makes of file, run in folder (where a relative loader's
// path is taken from).
Format formatOf(const std::string& file, const std::string& folder) {
    const auto unknown = [](std::string why) { return Format{Format::Kind::unknown, {}, std::move(why)}; };
    // Zero after what is read, as the kernel's buffer is.
    std::array<char, kFirstLineBytes + 1> buffer{};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } closed{fd};
    struct stat info;
    const ssize_t count = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, buffer.data(), kFirstLineBytes)
                                                                           : -1;
    if (count < 0)
        return {};
    const char* const text = buffer.data();
    if (count >= SELFMAG && std::memcmp(text, ELFMAG, SELFMAG) == 0) {
        ElfTable table;
        if (auto why = elfRefusal(file, reinterpret_cast<const unsigned char*>(text), std::size_t(count),
                                  std::uint64_t(info.st_size), &table))
            return Format{Format::Kind::unloadable, {}, std::move(*why)};
        const ElfStart start = elfStart(fd, table, std::uint64_t(info.st_size));
        if (start.cutShort)
            return Format{Format::Kind::unloadable, {}, incompleteBinary(file, "it is cut short")};
        if (const auto& loader = start.loader) {
            const std::string why = launcher::whyNotExecutable(launcher::pathFrom(folder, *loader));
            if (!why.empty())
                return Format{Format::Kind::withoutLoader, {}, file + " is a binary (ELF) whose loader, " + *loader +
                                                                   ", " + why};
        }
        return {};
    }
    if (count < 2 || text[0] != '#' || text[1] != '!')
        return unknown(file + " is neither a binary (ELF) nor a script whose first line starts with \"#!\": the "
                              "system can't run it");
    const std::size_t last = kFirstLineBytes - 1;
    const auto nextNotSpaceOrTab = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        for (std::size_t i = from; i <= to; ++i) {
            if (!isSpaceOrTab(text[i]))
                return i;
        }
        return std::nullopt;
    };
    const auto nextTerminator = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        for (std::size_t i = from; i <= to; ++i) {
            if (isSpaceOrTab(text[i]) || text[i] == '\0')
                return i;
        }
        return std::nullopt;
    };
    const auto namesNone = [&] { return unknown("the first line of " + file + " names no interpreter"); };
    std::size_t end;
    if (const void* newline = std::memchr(text, '\n', kFirstLineBytes)) {
        end = std::size_t(static_cast<const char*>(newline) - text);
    } else {
        // A line cut by the end of what is read runs only when the
        // interpreter's path is seen to end.
        const auto name = nextNotSpaceOrTab(2, last);
        if (!name)
            return namesNone();
        if (!nextTerminator(*name, last))
            return unknown("the first line of " + file + " is cut at " + std::to_string(kFirstLineBytes) +
                           " bytes before its interpreter's path ends");
        end = last;
    }
    while (isSpaceOrTab(text[end - 1]))
        --end;
    const auto name = nextNotSpaceOrTab(2, end);
    if (!name || *name == end)
        return namesNone();
    const auto separator = nextTerminator(*name, end);
    Format script{Format::Kind::script, {}, {}};
    FirstLine& line = script.line;
    const std::size_t nameEnd = separator ? *separator : end;
    line.interpreter.assign(text + *name, nameEnd - *name);
    if (separator && text[*separator] != '\0') {
        if (const auto argument = nextNotSpaceOrTab(*separator, end); argument && *argument < end) {
            std::string value(text + *argument, end - *argument);
            value.resize(std::strlen(value.c_str()));
            line.argument = std::move(value);
        }
    }
    return script;
}

// Whether execvp runs file, in folder, rather than pass over it: it does
// unless the system finds no file, or may not run one, along the way (a
// script's interpreter that is not there or may not be run, that
// interpreter's own, a binary's loader, and so on). What the kernel runs in
// no format it knows, execvp has /bin/sh run.
bool systemRuns(const std::string& file, const std::string& folder) {
    std::string current = file;
    for (int depth = 0; depth <= kMostInterpreters; ++depth) {
        const Format format = formatOf(current, folder);
        if (format.kind == Format::Kind::withoutLoader)
            return false;
        if (format.kind != Format::Kind::script)
            return true;
        const std::string& interpreter = format.line.interpreter;
        if (interpreter.empty())
            return false;  // "#!" and a zero byte: the system finds no such file
        current = interpreter.front() == '/' ? interpreter : launcher::pathFrom(folder, interpreter);
        if (!launcher::isExecutableFile(current))
            return false;
    }
    return true;  // (too deep: what is refused then is said as it starts)
}

// The environment and folder that a program is run with, as they change
// along the way.
struct Context {
    std::optional<Environment> environment;  // absent: the application's
    std::string folder;                      // absolute
};

std::optional<std::string> variable(const Context& context, const std::string& name) {
    if (context.environment) {
        const auto found = context.environment->find(name);
        return found == context.environment->end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

Environment& changeableEnvironment(Context& context) {
    if (!context.environment) {
        Environment inherited;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view text(*entry);
            const std::size_t equals = text.find('=');
            if (equals != std::string_view::npos)
                inherited.emplace(text.substr(0, equals), text.substr(equals + 1));  // the first, as getenv finds
        }
        context.environment = std::move(inherited);
    }
    return *context.environment;
}

// The arguments that GNU env makes of the string of -S: split at unquoted
// white space, with its escapes, quotes, comments and ${NAME} (from the
// environment env was given). None, with *error set, where env refuses it.
std::optional<std::vector<std::string>> splitString(std::string_view text, const Context& context,
                                                    std::string* error) {
    std::vector<std::string> words;
    bool separated = true;
    bool single = false;
    bool quoted = false;  // double quotes
    const auto append = [&](std::string_view piece) {
        if (separated) {
            words.emplace_back();
            separated = false;
        }
        words.back() += piece;
    };
    const auto refuse = [&](std::string why) -> std::optional<std::vector<std::string>> {
        *error = std::move(why);
        return std::nullopt;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        switch (c) {
        case '\'':
        case '"': {
            // Inside quotes of the other kind, a quote is plain text.
            const bool isSingle = c == '\'';
            if (isSingle ? quoted : single)
                break;
            bool& open = isSingle ? single : quoted;
            open = !open;
            append({});
            ++i;
            continue;
        }
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            if (single || quoted)
                break;
            separated = true;
            ++i;
            continue;
        case '#':
            if (!separated)
                break;
            return words;  // the rest is a comment
        case '\\': {
            const char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if (single && next != '\\' && next != '\'')
                break;
            ++i;
            c = next;
            switch (c) {
            case '"':
            case '#':
            case '$':
            case '\'':
            case '\\':
                break;
            case '_':
                if (!quoted) {
                    separated = true;
                    ++i;
                    continue;
                }
                c = ' ';
                break;
            case 'c':
                if (quoted)
                    return refuse("'\\c' must not appear in double-quoted -S string");
                return words;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'v':
                c = '\v';
                break;
            case '\0':
                return refuse("invalid backslash at end of string in -S");
            default:
                return refuse(std::string("invalid sequence '\\") + c + "' in -S");
            }
            break;
        }
        case '$': {
            if (single)
                break;
            const auto isNameStart = [](char n) {
                return (n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z') || n == '_';
            };
            const auto isNameChar = [&](char n) { return isNameStart(n) || (n >= '0' && n <= '9'); };
            std::size_t end = i + 2;
            if (i + 2 < text.size() && text[i + 1] == '{' && isNameStart(text[i + 2])) {
                while (end < text.size() && isNameChar(text[end]))
                    ++end;
            }
            if (end == i + 2 || end >= text.size() || text[end] != '}')
                return refuse("only ${VARNAME} expansion is supported");
            if (const auto value = variable(context, std::string(text.substr(i + 2, end - i - 2))))
                append(*value);
            i = end + 1;
            continue;
        }
        default:
            break;
        }
        append(std::string_view(&c, 1));
        ++i;
    }
    if (single || quoted)
        return refuse("no terminating quote in -S string");
    return words;
}

// What GNU env runs when given arguments: its command and the arguments of
// that, with context changed as env changes its environment and folder. The
// first lineWords of arguments are those of the first line that names env;
// a command that is not among them is none that the line names (env would
// run the script itself again, or nothing), which is refused.
struct EnvCommand {
    std::string command;
    std::vector<std::string> arguments;
};

std::optional<EnvCommand> followEnv(std::vector<std::string> arguments, std::size_t lineWords, Context& context,
                                    std::string* error) {
    enum class Argument { none, required, optional };
    struct LongOption {
        std::string_view name;
        Argument argument;
        char option;  // as the short option; 's' for those of signals, 'h' for those that only print
    };
    static constexpr LongOption kLongOptions[] = {
        {"ignore-environment", Argument::none, 'i'},
        {"null", Argument::none, '0'},
        {"unset", Argument::required, 'u'},
        {"chdir", Argument::required, 'C'},
        {"default-signal", Argument::optional, 's'},
        {"ignore-signal", Argument::optional, 's'},
        {"block-signal", Argument::optional, 's'},
        {"list-signal-handling", Argument::none, 's'},
        {"debug", Argument::none, 'v'},
        {"split-string", Argument::required, 'S'},
        {"help", Argument::none, 'h'},
        {"version", Argument::none, 'h'},
    };
    const auto refuse = [&](std::string why) -> std::optional<EnvCommand> {
        *error = std::move(why);
        return std::nullopt;
    };

    // The values that ${NAME} takes are those that env was given.
    const Context given = context;
    bool ignoreEnvironment = false;
    bool nulls = false;
    std::vector<std::string> unset;
    std::optional<std::string> folder;
    std::size_t i = 0;
    // Takes option's value (an option that is given one), or returns false
    // to start again with the split string's words.
    const auto take = [&](char option, const std::string& value) -> std::optional<bool> {
        switch (option) {
        case 'u':
            unset.push_back(value);
            return true;
        case 'C':
            folder = value;
            return true;
        case 'S': {
            auto words = splitString(value, given, error);
            if (!words)
                return std::nullopt;
            // The words are the line's when the string was.
            lineWords = (i < lineWords ? words->size() : 0) + (lineWords > i + 1 ? lineWords - i - 1 : 0);
            words->insert(words->end(), arguments.begin() + std::ptrdiff_t(i) + 1, arguments.end());
            arguments = std::move(*words);
            i = 0;
            return false;
        }
        default:
            return true;
        }
    };
    while (i < arguments.size()) {
        const std::string word = arguments[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word[0] != '-')
            break;
        if (word[1] == '-') {
            const std::size_t equals = word.find('=');
            const std::string_view name =
                std::string_view(word).substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const LongOption* match = nullptr;
            int prefixes = 0;
            for (const LongOption& option : kLongOptions) {
                if (option.name == name) {
                    match = &option;
                    prefixes = 1;
                    break;
                }
                if (option.name.starts_with(name)) {
                    match = &option;
                    ++prefixes;
                }
            }
            if (prefixes == 0)
                return refuse("unrecognized option '" + word + "'");
            if (prefixes > 1)
                return refuse("option '" + word + "' is ambiguous");
            if (match->option == 'h')
                return refuse("'" + word + "' only prints");
            std::string value;
            if (equals != std::string::npos) {
                if (match->argument == Argument::none)
                    return refuse("option '" + word + "' doesn't allow an argument");
                value = word.substr(equals + 1);
            } else if (match->argument == Argument::required) {
                if (i + 1 >= arguments.size())
                    return refuse("option '" + word + "' requires an argument");
                value = arguments[++i];
            }
            if (match->option == 'i')
                ignoreEnvironment = true;
            else if (match->option == '0')
                nulls = true;
            const auto taken = take(match->option, value);
            if (!taken)
                return std::nullopt;
            if (*taken)
                ++i;
            continue;
        }
        bool restarted = false;
        for (std::size_t j = 1; j < word.size(); ++j) {
            const char option = word[j];
            if (option == 'i' || option == 'v' || option == '0') {
                ignoreEnvironment = ignoreEnvironment || option == 'i';
                nulls = nulls || option == '0';
                continue;
            }
            if (option != 'C' && option != 'u' && option != 'S')
                return refuse(std::string("invalid option -- '") + option + "'");
            std::string value = word.substr(j + 1);
            if (value.empty()) {
                if (i + 1 >= arguments.size())
                    return refuse(std::string("option requires an argument -- '") + option + "'");
                value = arguments[++i];
            }
            const auto taken = take(option, value);
            if (!taken)
                return std::nullopt;
            restarted = !*taken;
            break;
        }
        if (!restarted)
            ++i;
    }
    if (i < arguments.size() && arguments[i] == "-") {
        ignoreEnvironment = true;
        ++i;
    }

    if (ignoreEnvironment) {
        context.environment = Environment();
    } else {
        for (const std::string& name : unset) {
            if (name.empty() || name.find('=') != std::string::npos)
                return refuse("cannot unset '" + name + "'");
            if (variable(context, name))
                changeableEnvironment(context).erase(name);
        }
    }
    for (; i < arguments.size() && arguments[i].find('=') != std::string::npos; ++i) {
        const std::string& assignment = arguments[i];
        const std::size_t equals = assignment.find('=');
        changeableEnvironment(context)[assignment.substr(0, equals)] = assignment.substr(equals + 1);
    }
    if (i >= arguments.size() || i >= lineWords)
        return refuse("it names no command");
    if (nulls)
        return refuse("cannot specify --null (-0) with command");
    if (folder) {
        const std::string changed = launcher::pathFrom(context.folder, *folder);
        struct stat info;
        if (folder->empty() || ::stat(changed.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return refuse("cannot change directory to '" + *folder + "'");
        context.folder = changed;
    }
    EnvCommand command;
    command.command = arguments[i];
    command.arguments.assign(arguments.begin() + std::ptrdiff_t(i) + 1, arguments.end());
    return command;
}

// The launch of program, worked out from start: program itself, or the
// file that a launch of it runs, with that file's arguments, environment
// and folder. What it refuses is said as of program.
ServerLaunch workOut(const std::string& program, const std::string& start, const std::vector<std::string>& arguments,
                     const std::optional<Environment>& environment, const std::string& directory) {
    ServerLaunch launch;
    launch.program = program;
    launch.file = start;
    launch.arguments = arguments;
    launch.environment = environment;
    launch.workingDirectory = directory;
    const auto fail = [&](ServerError error) {
        launch.error = std::move(error);
        return launch;
    };
    // The file gets the check that every interpreter named by a path gets.
    if (start.empty()) {
        launch.programMissing = true;
        return fail(ServerError::startFailed("The language server could not be started: its settings name no "
                                             "program"));
    }
    bool missing = false;
    if (const std::string why = launcher::whyNotExecutable(start, &missing); !why.empty()) {
        launch.programMissing = missing && start == program;
        return fail(ServerError::couldNotStart(program, start + " " + why));
    }

    Context context{environment, directory.empty() ? text::fromQString(QDir::currentPath()) : directory};
    std::string file = start;
    std::vector<std::string> tail = arguments;  // what follows the name that file runs under
    // A file found by the way the system looks it up: what the child runs,
    // unless another is found after it.
    const auto found = [&](std::string path, bool throughFolder) {
        launch.interpreters.push_back(path);
        launch.dependsOnFolder = launch.dependsOnFolder || throughFolder;
        file = std::move(path);
        launch.file = file;
        launch.arguments = tail;
        launch.environment = context.environment;
        launch.workingDirectory = context.folder;
    };
    // A name that the first line of file gives, which names nothing there.
    const auto notFound = [&](const std::string& name) {
        if (name.ends_with('\r'))
            return fail(ServerError::couldNotStart(program, "the first line of " + file +
                                                                " ends with a carriage return (a Windows line end), "
                                                                "which the system takes as part of its "
                                                                "interpreter's name"));
        return fail(ServerError::dependencyNotFound(name));
    };
    // The launch as it stood when env's execvp found its command: when the
    // kernel finds that file (or an interpreter after it) of no format that
    // it runs, execvp has /bin/sh run the file. What the child starts itself
    // has no such second try.
    std::optional<ServerLaunch> executed;
    for (int depth = 0;; ++depth) {
        const Format format = formatOf(file, context.folder);
        if (format.kind == Format::Kind::binary)
            break;
        // (/bin/sh, which execvp would hand it to, runs no binary either.)
        if (format.kind == Format::Kind::unloadable || format.kind == Format::Kind::withoutLoader)
            return fail(ServerError::couldNotStart(program, format.refusal));
        if (format.kind == Format::Kind::unknown) {
            if (!executed)
                return fail(ServerError::couldNotStart(program, format.refusal));
            launch = std::move(*executed);
            executed.reset();
            tail.assign(1, launch.file);
            tail.insert(tail.end(), launch.arguments.begin(), launch.arguments.end());
            if (!launcher::isExecutableFile(kShell))
                return fail(ServerError::dependencyNotFound(kShell));
            found(kShell, false);
            continue;
        }
        const FirstLine& line = format.line;
        if (depth == kMostInterpreters)
            return fail(ServerError::couldNotStart(program, "its first lines name more than " +
                                                                std::to_string(kMostInterpreters) +
                                                                " interpreters, one after the other"));
        if (line.interpreter.empty())
            return fail(ServerError::couldNotStart(program, "the first line of " + file + " names no interpreter"));
        std::vector<std::string> next;
        if (line.argument)
            next.push_back(*line.argument);
        next.push_back(file);
        next.insert(next.end(), tail.begin(), tail.end());
        tail = std::move(next);

        if (line.interpreter.front() != '/') {
            // Taken from the folder the script runs in.
            const std::string interpreter = launcher::pathFrom(context.folder, line.interpreter);
            if (!launcher::isExecutableFile(interpreter))
                return notFound(line.interpreter);
            found(interpreter, true);
            continue;
        }
        if (!launcher::isExecutableFile(line.interpreter)) {
            if (line.interpreter.ends_with('\r'))
                return notFound(line.interpreter);
            return fail(ServerError::couldNotStart(program, "the first line of " + file + " names the interpreter " +
                                                                line.interpreter + ", which " +
                                                                launcher::whyNotExecutable(line.interpreter)));
        }
        const std::string_view interpreter(line.interpreter);
        if (interpreter.substr(interpreter.rfind('/') + 1) != "env") {
            file = line.interpreter;  // at a fixed place
            continue;
        }
        std::string refusal;
        std::optional<EnvCommand> command = followEnv(tail, line.argument ? 1 : 0, context, &refusal);
        if (!command)
            return fail(ServerError::couldNotStart(program, "env cannot run the first line of " + file + ": " +
                                                                refusal));
        tail = std::move(command->arguments);
        std::optional<std::string> path;
        bool throughFolder = false;
        if (command->command.find('/') != std::string::npos) {
            path = launcher::pathFrom(context.folder, command->command);
            throughFolder = command->command.front() != '/';
            if (!launcher::isExecutableFile(*path))
                path.reset();
        } else {
            path = launcher::findExecutableOnPath(
                command->command, launcher::childPath(context.environment), context.folder, &throughFolder,
                [&](const std::string& candidate) { return systemRuns(candidate, context.folder); });
        }
        if (!path)
            return notFound(command->command);
        found(*path, throughFolder);
        executed = launch;
    }
    return launch;
}

}  // namespace

ServerLaunch ServerLaunch::of(const std::string& program, const std::vector<std::string>& arguments,
                              const std::optional<Environment>& environment, const std::string& directory) {
    return workOut(program, program, arguments, environment, directory);
}

std::optional<ServerError> ServerLaunch::refusalNow() const {
    return workOut(program, file, arguments, environment, workingDirectory).error;
}

}  // namespace lorvane
