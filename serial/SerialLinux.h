// Parts of the Linux serial backend that tests reach directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serial/SerialLine.h"

namespace ostra::serial {

namespace linux_kernel {

// The ports from any tree laid out like /sys/class/tty, as paths under devDir in PortNameLess
// order, with a probe that tells whether a serial-core port has no hardware behind it.
std::vector<std::string> PortsFromSysfs(const std::string& classTtyDir, const std::string& devDir,
                                        const std::function<bool(const std::string& devPath)>& isPlaceholder);

// What sysfs tells of a port, from a tree laid out like /sys/class/tty.
PortDetails DescribeFromSysfs(const std::string& classTtyDir, const std::string& port);

}  // namespace linux_kernel

}  // namespace ostra::serial
