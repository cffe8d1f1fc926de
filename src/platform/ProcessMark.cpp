#include "platform/ProcessMark.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace lorvane {

namespace {

constexpr std::string_view kPrefix = "run.";
// What a mark says where the system doesn't (no machine id, say): never
// taken for another mark's machine or boot.
constexpr std::string_view kUnknown = "0";

struct Mark {
    std::string machine;  // hexadecimal digits, or kUnknown
    std::string boot;     // the same
    std::uint64_t pidNamespace = 0;  // 0 where unknown
    std::uint64_t pid = 0;
    std::uint64_t start = 0;
};

// The hexadecimal digits of the first line of the file at path, in lower
// case (a boot's id comes with dashes); kUnknown when there are none.
std::string hexadecimalIn(const char* path) {
    std::ifstream in(path);
    std::string line, digits;
    std::getline(in, line);
    for (const char c : line)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += char(std::tolower(static_cast<unsigned char>(c)));
    return digits.empty() ? std::string(kUnknown) : digits;
}

}  // namespace

std::optional<ProcessStat> processStat(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // "1234 (name) S 1 ...": the name may hold any byte but a zero, ")" and
    // newlines included; the state is the third field, and the start the
    // twenty-second.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcessStat process;
    process.name = stat.substr(open + 1, close - open - 1);
    std::string_view rest = std::string_view(stat).substr(close + 1);
    for (int field = 3; field <= 22; ++field) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(begin);
        const std::string_view value = rest.substr(0, rest.find(' '));
        rest.remove_prefix(value.size());
        if (field == 3)
            process.state = value.empty() ? 0 : value[0];
        if (field == 22 && std::from_chars(value.data(), value.data() + value.size(), process.start).ec != std::errc())
            return std::nullopt;
    }
    return process;
}

bool processIsGone(std::uint64_t pid) {
    return pid > 0 && pid <= std::uint64_t(std::numeric_limits<pid_t>::max()) && ::kill(pid_t(pid), 0) != 0 &&
           errno == ESRCH;
}

namespace {

// This process's mark.
Mark ownMark() {
    // (A process's machine, boot and PID namespace stay as they are; a
    // child made by fork has a number and a start of its own.)
    static const Mark system = [] {
        Mark mark;
        mark.machine = hexadecimalIn("/etc/machine-id");
        mark.boot = hexadecimalIn("/proc/sys/kernel/random/boot_id");
        struct stat info;
        if (::stat("/proc/self/ns/pid", &info) == 0)
            mark.pidNamespace = std::uint64_t(info.st_ino);
        return mark;
    }();
    Mark mark = system;
    mark.pid = std::uint64_t(::getpid());
    const auto started = processStat("self");
    mark.start = started ? started->start : 0;
    return mark;
}

bool isHexadecimal(std::string_view text) {
    return !text.empty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<Mark> markOf(std::string_view name) {
    if (!name.starts_with(kPrefix))
        return std::nullopt;
    name.remove_prefix(kPrefix.size());
    std::vector<std::string_view> fields;
    for (std::size_t dot; (dot = name.find('.')) != std::string_view::npos; name.remove_prefix(dot + 1))
        fields.push_back(name.substr(0, dot));
    fields.push_back(name);
    if (fields.size() != 5 || !isHexadecimal(fields[0]) || !isHexadecimal(fields[1]))
        return std::nullopt;
    Mark mark{std::string(fields[0]), std::string(fields[1])};
    std::uint64_t* const numbers[] = {&mark.pidNamespace, &mark.pid, &mark.start};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view field = fields[2 + i];
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *numbers[i]);
        if (field.empty() || error != std::errc() || end != field.data() + field.size())
            return std::nullopt;
    }
    // (A process's number is positive, and far below this.)
    if (mark.pid == 0 || mark.pid > 0x3fffffff)
        return std::nullopt;
    return mark;
}

}  // namespace

std::string processMark() {
    const Mark mark = ownMark();
    return std::string(kPrefix) + mark.machine + "." + mark.boot + "." + std::to_string(mark.pidNamespace) + "." +
           std::to_string(mark.pid) + "." + std::to_string(mark.start);
}

bool isProcessMark(std::string_view name) {
    return markOf(name).has_value();
}

MarkedProcess markedProcess(std::string_view name) {
    const auto mark = markOf(name);
    if (!mark)
        return MarkedProcess::untold;
    const Mark self = ownMark();
    if (self.boot != kUnknown && mark->boot == self.boot) {
        // This system, since its last start: the process number is this
        // system's in the PID namespace that the mark says.
        if (self.pidNamespace == 0 || mark->pidNamespace != self.pidNamespace)
            return MarkedProcess::untold;
        if (processIsGone(mark->pid))
            return MarkedProcess::gone;
        // (One of another user's where /proc hides it can't be looked at:
        // it runs, as far as can be told.)
        const auto started = processStat(std::to_string(mark->pid));
        if (!started)
            return MarkedProcess::running;
        return started->ended() || started->start != mark->start ? MarkedProcess::gone : MarkedProcess::running;
    }
    // This machine, started anew since: every process of then is gone.
    if (self.machine != kUnknown && mark->machine == self.machine && mark->boot != kUnknown)
        return MarkedProcess::gone;
    return MarkedProcess::untold;
}

}  // namespace lorvane
