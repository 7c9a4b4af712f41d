// The operating system's side of a serial port, as a runtime interface: one implementation per
// platform (chosen by the build), and in-memory ones for tests and fuzzers. CSerialPort holds the
// logic that does not depend on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostra::serial {

// Completion rules of one low-level read of n bytes: at n bytes; READ_INTERVAL_MS of silence after
// the first byte; READ_TOTAL_MULTIPLIER_MS * n + READ_TOTAL_CONSTANT_MS in all. A write of n bytes
// gives up after WRITE_TOTAL_MULTIPLIER_MS * n + WRITE_TOTAL_CONSTANT_MS.
constexpr uint32_t READ_INTERVAL_MS = 50;
constexpr uint32_t READ_TOTAL_MULTIPLIER_MS = 10;
constexpr uint32_t READ_TOTAL_CONSTANT_MS = 50;
constexpr uint32_t WRITE_TOTAL_MULTIPLIER_MS = 10;
constexpr uint32_t WRITE_TOTAL_CONSTANT_MS = 50;
// Driver queues of at least this many bytes each way.
constexpr unsigned PORT_QUEUE_SIZE = 4096;

// One open port, held exclusively; closing is destruction (input discarded, queued output let go,
// bounded).
class ISerialLine {
public:
    virtual ~ISerialLine() = default;
    // Raw 8N1 at the speed; false when the port refuses it.
    virtual bool Configure(uint32_t baud) = 0;
    // One low-level read under the completion rules (all of count; READ_INTERVAL_MS of silence after
    // the first byte; READ_TOTAL_MULTIPLIER_MS * count + READ_TOTAL_CONSTANT_MS in all). Stores only
    // the bytes that arrived and returns their number. A dead line is waited out like a silent one.
    virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
    // The whole buffer unless WRITE_TOTAL_MULTIPLIER_MS * count + WRITE_TOTAL_CONSTANT_MS pass or the
    // line dies first; returns the number of bytes passed on.
    virtual uint32_t Write(const uint8_t* buffer, uint32_t count) = 0;
    // Lets queued output go (bounded), then discards received input, and output only if it is stuck.
    virtual void Purge() = 0;
    // The far end is gone for good (the port vanished, or the driver hung up): every later read and
    // write fails at once. A line that cannot tell says false and is waited out like a silent one.
    virtual bool HungUp() const { return false; }
};

struct PortDetails {
    std::string friendlyName;  // the system's name for the port, where it has one
    std::string driver;
    std::string usbVendor, usbProduct, usbSerial;  // hexadecimal ids, and the serial number
    std::string position;  // the socket in the USB tree ("1-1.3"); empty off USB
};

class ISerialDriver {
public:
    virtual ~ISerialDriver() = default;
    // Exclusive read/write access to an existing port; null when it does not exist or another
    // program holds it.
    virtual std::unique_ptr<ISerialLine> Open(const std::string& name) = 0;
    // The ports the system has, in a stable, natural order.
    virtual std::vector<std::string> SystemPorts() = 0;
    // Whether the port still exists (a USB adapter pulled out takes its port with it).
    virtual bool Present(const std::string& /*name*/) { return true; }
    // What the system tells of a port; fields it does not know stay empty.
    virtual PortDetails Describe(const std::string& /*name*/) { return {}; }
    // What a path is when it exists but is no serial port ("a regular file", "a directory", ...);
    // empty for a port, and for a path that is not there.
    virtual std::string NotAPort(const std::string& /*name*/) { return {}; }

    // Claims of a port, seen by every process of the system, are kept by the device a name stands
    // for: every name of one device (a link to it, another path of it) gives the same key.
    virtual std::string ClaimKey(const std::string& name) { return name; }
    // The device node a name leads to now, told apart from a later node that reuses its name and
    // number (a tty number taken by the next adapter); empty when the system does not tell.
    virtual std::string NodeIdentity(const std::string& /*name*/) { return {}; }
    // This process as the holders of claims name it.
    virtual long ProcessId() { return 0; }
    // By key. A driver without claims lets every claim succeed.
    // The live process other than this one that holds the port, or 0.
    virtual long ClaimHolder(const std::string& /*key*/) { return 0; }
    // False, with the holder, when another live process holds the port; a dead holder's claim is
    // taken over.
    virtual bool Claim(const std::string& /*key*/, long& holder)
    {
        holder = 0;
        return true;
    }
    virtual void ReleaseClaim(const std::string& /*key*/) {}
};

// The platform's driver.
ISerialDriver& PlatformSerialDriver();

// Port-name order: text, with runs of digits compared by value (ttyS2 before ttyS10, COM2 before
// COM10).
bool PortNameLess(const std::string& a, const std::string& b);

}  // namespace ostra::serial
