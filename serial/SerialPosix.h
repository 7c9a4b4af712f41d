// Parts of the POSIX serial backend that tests reach directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace serial_posix {

// The ports from any tree laid out like /sys/class/tty, as paths under devDir in PortNameLess
// order, with a probe that tells whether a serial-core port has no hardware behind it.
std::vector<std::string> PortsFromSysfs(const std::string& classTtyDir, const std::string& devDir,
                                        const std::function<bool(const std::string& devPath)>& isPlaceholder);

}  // namespace serial_posix
