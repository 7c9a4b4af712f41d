// A serial port's position: its socket in the USB tree, stable while the hubs stay where they are,
// the same for any adapter plugged into that socket. Kept free of the system so it can be tested
// anywhere.
#pragma once

#include <string>
#include <vector>

namespace ostra::serial {

// From the resolved sysfs path of a tty's device ("/sys/devices/.../usb1/1-1/1-1.3/1-1.3:1.1/ttyUSB1"):
// the bus and port chain ("1-1.3"), with the configuration and interface ("1-1.3:1.1") for every
// interface but the first, so that each port of a multi-port adapter has its own. Empty for a port
// that is not on USB.
std::string PositionFromSysfsPath(const std::string& devicePath);

// From the location paths Windows gives for a port's device or its nearest ancestor that has them
// ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)"): the first one on USB, upper case, with the
// interface ("#USBMI(1)") for every interface but the first. Empty when none is on USB.
std::string PositionFromLocationPaths(const std::vector<std::string>& locationPaths);

// Shell-style pattern: '*' any run, '?' one character, "[a-z]" and "[!0-9]" sets, '\' quotes the next
// character. Case-insensitive where the system's own names are.
bool PositionPatternMatches(const std::string& pattern, const std::string& position, bool ignoreCase);

// Whether a port at the position is selected: no patterns selects every port; otherwise a position
// matching one of them (a port with no position never matches).
bool PositionSelected(const std::vector<std::string>& patterns, const std::string& position);

}  // namespace ostra::serial
