/*
 * Finds the machine's display name. machineName reads the machine-info file and takes its
 * PRETTY_HOSTNAME, falling back to Qt's host name when the file is absent or unreadable or sets no
 * non-empty value. prettyHostname scans the text line by line, trims spaces, tabs and carriage
 * returns, and unquotes the value with shell-like rules.
 */
#include "buildsteps/MachineNameReader.h"

#include "platform/RegularFile.h"

#include <QString>
#include <QSysInfo>

namespace lorvane::buildsteps {

namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// A shell value: quotes removed, backslash escapes undone.
std::string unquoted(std::string_view value) {
    std::string result;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
            // Outside single quotes, a backslash keeps the next character literally, so "a\"b"
            // gives a"b; a lone trailing backslash is kept as is.
            result.push_back(value[++i]);
        } else {
            result.push_back(c);
        }
    }
    return result;
}

}  // namespace

std::optional<std::string> HostMachineNameReader::prettyHostname(const std::string& machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::optional<std::string> found;
    std::size_t start = 0;
    // The <= lets a text that ends in a newline still visit its empty last line; an empty text
    // runs one pass, then start becomes 1.
    while (start <= machineInfo.size()) {
        std::size_t end = machineInfo.find('\n', start);
        if (end == std::string::npos)
            end = machineInfo.size();
        const std::string line = trimmed(std::string_view(machineInfo).substr(start, end - start));
        // Every matching line overwrites found, so the last assignment wins, as it would in a
        // shell.
        if (line.starts_with(key))
            found = unquoted(trimmed(std::string_view(line).substr(key.size())));
        start = end + 1;
    }
    // An explicit empty value such as PRETTY_HOSTNAME="" counts as unset, so machineName falls
    // back to the host name.
    if (found && found->empty())
        return std::nullopt;
    return found;
}

std::optional<std::string> HostMachineNameReader::machineName() const {
    try {
        if (const auto info = readRegularFile(m_machineInfoPath))
            if (auto pretty = prettyHostname(*info))
                return pretty;
    } catch (...) {
        // An unreadable file leaves the host name.
    }
    const std::string host = QSysInfo::machineHostName().toStdString();
    if (host.empty())
        return std::nullopt;
    return host;
}

}  // namespace lorvane::buildsteps
