// Parts of the POSIX serial backend that tests reach directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serial/SerialLine.h"

namespace serial_posix {

// The ports from any tree laid out like /sys/class/tty, as paths under devDir in PortNameLess
// order, with a probe that tells whether a serial-core port has no hardware behind it.
std::vector<std::string> PortsFromSysfs(const std::string& classTtyDir, const std::string& devDir,
                                        const std::function<bool(const std::string& devPath)>& isPlaceholder);

// Claims of ports across processes: lock files in lockDir (the system's lock directory when empty).
std::string ClaimFilePath(const std::string& port, const std::string& lockDir = {});
long ClaimHolder(const std::string& port, const std::string& lockDir = {});
bool Claim(const std::string& port, long& holder, const std::string& lockDir = {});
void ReleaseClaim(const std::string& port, const std::string& lockDir = {});

// What sysfs tells of a port, from a tree laid out like /sys/class/tty.
PortDetails DescribeFromSysfs(const std::string& classTtyDir, const std::string& port);

}  // namespace serial_posix
