#pragma once

#include <optional>
#include <string>

namespace lorvane::buildsteps {

// Where the step parser takes the machine name from when its caller gives none.
class MachineNameReader {
public:
    virtual ~MachineNameReader() = default;
    // The current machine's name, or none. Never fails.
    virtual std::optional<std::string> machineName() const = 0;
};

// The user-visible name of this machine: PRETTY_HOSTNAME of machineInfoPath
// when it sets one, else the host name; none when both are empty.
class HostMachineNameReader : public MachineNameReader {
public:
    explicit HostMachineNameReader(std::string machineInfoPath = "/etc/machine-info")
        : m_machineInfoPath(std::move(machineInfoPath)) {}
    std::optional<std::string> machineName() const override;

    // The PRETTY_HOSTNAME value of a machine-info text (shell-style
    // assignments, the value optionally quoted), or none.
    static std::optional<std::string> prettyHostname(const std::string& machineInfo);

private:
    std::string m_machineInfoPath;
};

// Always answers the name it was made with.
class FixedMachineNameReader : public MachineNameReader {
public:
    explicit FixedMachineNameReader(std::optional<std::string> name) : m_name(std::move(name)) {}
    std::optional<std::string> machineName() const override { return m_name; }

private:
    std::optional<std::string> m_name;
};

}  // namespace lorvane::buildsteps
