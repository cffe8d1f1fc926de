#include "platform/LockHolders.h"

#include "platform/ProcessMark.h"
#include "platform/Text.h"

#include <unicode/utf8.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace lorvane {

namespace {

// Whether text is a process's number, as /proc names it.
bool isPid(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           text.find_first_not_of('0') != std::string_view::npos;
}

// The processes that took a lock (flock) on the file, from the system's list
// of locks, in its order.
std::vector<std::string> lockTakers(const struct stat& file) {
    std::vector<std::string> pids;
    std::ifstream locks("/proc/locks");
    std::string line;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953351 0 EOF" (a waiter's has
    // "->" before its kind; one of a process that this PID namespace can't
    // see, 0 for its number).
    while (std::getline(locks, line)) {
        char kind[16] = {}, pid[16] = {};
        unsigned int high = 0, low = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*[^:]: %15s %*s %*s %15s %x:%x:%llu", kind, pid, &high, &low, &inode) == 5 &&
            std::string_view(kind) == "FLOCK" && inode == file.st_ino && high == major(file.st_dev) &&
            low == minor(file.st_dev) && isPid(pid) && std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.emplace_back(pid);
    }
    return pids;
}

// The path of the program that the process runs, as the system says it
// (nothing is looked up through it); empty when it can't be read (another
// user's process, or one that has ended).
std::string executableOf(const std::string& pid) {
    char path[4096];
    const ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), path, sizeof path);
    return length > 0 && std::size_t(length) < sizeof path ? std::string(path, std::size_t(length)) : std::string();
}

// Whether a terminal acts on the character rather than showing it: a control
// character (U+0000 to U+001F, U+007F to U+009F) or a bidi control, which
// reorders what is shown after it (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069).
bool actedOn(UChar32 c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x61c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// A process's name as a terminal may show it: each byte of a character that
// a terminal acts on (and, in a name that is not UTF-8, each byte above
// ASCII) written as "\xHH", so that no name can move the cursor, ring, cut a
// sentence or turn the text after it around.
std::string escaped(std::string_view name) {
    const bool utf8 = text::isValidUtf8(name);
    const auto length = static_cast<int32_t>(name.size());
    std::string shown;
    char escape[8];
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = static_cast<unsigned char>(name[std::size_t(i)]);
        if (utf8)
            U8_NEXT(name.data(), i, length, c);
        else
            ++i;
        const bool escaping = utf8 ? actedOn(c) : c < 0x20 || c >= 0x7f;
        for (int32_t k = start; k < i; ++k) {
            const auto byte = static_cast<unsigned char>(name[std::size_t(k)]);
            if (escaping) {
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                shown += escape;
            } else {
                shown += char(byte);
            }
        }
    }
    return shown;
}

// The process pid, as a refusal names it (see lockHolder), and whether it
// runs this program (then it is another run).
struct Process {
    std::string text;
    bool ours = false;
};
Process processOf(const std::string& pid) {
    const std::optional<ProcessStat> stat = processStat(pid);
    if (!stat) {
        // A /proc that hides other users' processes (hidepid) shows nothing
        // of one that lives: it has ended only when the system says that no
        // such process is left.
        std::uint64_t number = 0;
        std::from_chars(pid.data(), pid.data() + pid.size(), number);
        if (!processIsGone(number))
            return {"a process"};
    }
    if (!stat || stat->ended())
        return {"process " + pid + ", which has ended; a process it started may hold the lock"};
    Process process{"process " + pid + " (" + escaped(stat->name) + ")"};
    const std::string executable = executableOf(pid);
    process.ours = !executable.empty() && executable == executableOf("self");
    struct stat owner;
    if (::stat(("/proc/" + pid).c_str(), &owner) == 0)
        process.text += " of user " + userName(owner.st_uid);
    return process;
}

}  // namespace

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char names[4096];
    return ::getpwuid_r(uid, &entry, names, sizeof names, &found) == 0 && found ? std::string(found->pw_name)
                                                                                 : std::to_string(uid);
}

std::string lockHolder(int fd) {
    struct stat file;
    if (::fstat(fd, &file) != 0)
        return "a process";
    std::string text;
    for (const std::string& pid : lockTakers(file)) {
        const Process process = processOf(pid);
        if (process.ours)
            return {};
        text += (text.empty() ? "" : ", ") + process.text;
    }
    return text.empty() ? "a process" : text;
}

}  // namespace lorvane
