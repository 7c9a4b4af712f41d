// What the serial backend shares across Unix systems (the termios line, claims of ports across
// processes, reached directly by tests), and what each system adds in its own file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "serial/SerialLine.h"

namespace ostra::serial {

namespace posix {

// One system's settings of an open line beyond termios (Linux: the low-latency flag), taken as
// found at the open and put back at the close.
class LineTuning {
public:
    virtual ~LineTuning() = default;
    // After the line is set to the protocol's speed.
    virtual void Configured() = 0;
    // Before the termios settings are put back.
    virtual void Restore() = 0;
};

// Defined by the system's file: its tuning of a just opened line (null for none), its port list
// in PortNameLess order, and what it tells of a port.
std::unique_ptr<LineTuning> TuneLine(int fd);
std::vector<std::string> SystemPorts();
PortDetails Describe(const std::string& port);

// The system's lock directory: OSTRA_LOCK_DIR, else /run/lock.
std::string LockDir();
// The name claim files start with, followed by the claim's key ('/' as '_').
constexpr char CLAIM_FILE_PREFIX[] = "LCK..";

// The device a port's path stands for: "char-MAJOR-MINOR" for a character device, whatever link or
// path leads to it; otherwise the resolved path, or the path as given when it resolves to nothing.
std::string ClaimKey(const std::string& port);

// Claims of ports across processes, by key: lock files in lockDir (the system's lock directory when
// empty).
std::string ClaimFilePath(const std::string& key, const std::string& lockDir = {});
long ClaimHolder(const std::string& key, const std::string& lockDir = {});
bool Claim(const std::string& key, long& holder, const std::string& lockDir = {});
void ReleaseClaim(const std::string& key, const std::string& lockDir = {});

}  // namespace posix

}  // namespace ostra::serial
