// Finding devices on many ports at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serial/SerialPort.h"

namespace ostra::app {

// The ports of the list once each, in order: a port named twice, or by two names of one device (a
// link and the path it leads to), counts once, by the name it first has.
std::vector<std::string> UniquePorts(const std::vector<std::string>& ports,
                                     serial::ISerialDriver& driver = serial::PlatformSerialDriver());

// Listens on every port at the same time for a device's announcement, without answering it; one
// note per port, in the order of the list.
std::vector<serial::ScanNote> ProbePorts(const std::vector<std::string>& ports);

}  // namespace ostra::app
