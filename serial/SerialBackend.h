// The operating-system side of CSerialPort. One implementation per system; CSerialPort holds the logic
// that does not depend on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace serial_backend {

constexpr int INVALID = -1;

// Exclusive read/write access to an existing port; INVALID when it does not exist or another program
// holds it.
int OpenExclusive(const std::string& path);

// Raw 8N1 at the given speed; false when the port is no terminal or refuses the speed.
bool Configure(int handle, uint32_t baud);

// One low-level read under the completion rules (all of count; READ_INTERVAL_MS of silence after the
// first byte; READ_TOTAL_MULTIPLIER_MS * count + READ_TOTAL_CONSTANT_MS in all). Stores only the bytes
// that arrived and returns their number. A dead line is waited out like a silent one.
uint32_t Read(int handle, uint8_t* buffer, uint32_t count);

// Writes the whole buffer unless WRITE_TOTAL_MULTIPLIER_MS * count + WRITE_TOTAL_CONSTANT_MS pass or
// the line dies first; returns the number of bytes passed on.
uint32_t Write(int handle, const uint8_t* buffer, uint32_t count);

// Lets queued output go (bounded), then discards received input, and output only if it is stuck.
void Purge(int handle);

// Discards received input, lets queued output go (bounded), releases the port.
void Close(int handle);

// Sleeps; for waits that have no line to listen to.
void WaitMs(uint32_t ms);

// The ports the system has, as device paths in a stable order.
std::vector<std::string> SystemPorts();

// The same from any tree laid out like /sys/class/tty, with a probe that tells whether a
// serial-core port has no hardware behind it; for tests.
std::vector<std::string> PortsFromSysfs(const std::string& classTtyDir, const std::string& devDir,
                                        const std::function<bool(const std::string& devPath)>& isPlaceholder);

// Port-name order: text, with runs of digits compared by value (ttyS2 before ttyS10).
bool PortNameLess(const std::string& a, const std::string& b);

}  // namespace serial_backend
