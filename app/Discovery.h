// Finding devices on many ports at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serial/SerialPort.h"

// The ports of the list once each, in order (a port named twice counts once).
std::vector<std::string> UniquePorts(const std::vector<std::string>& ports);

// Listens on every port at the same time for a device's announcement, without answering it; one
// note per port, in the order of the list.
std::vector<ScanNote> ProbePorts(const std::vector<std::string>& ports);
