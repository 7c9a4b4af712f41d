// Parts of the Windows serial backend kept apart from the line itself.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "serial/SerialLine.h"

namespace ostra::serial {

namespace w32 {

// A port's one name: "\\.\COM7", "com7" and "COM7" are one port, "COM7".
std::string PortKey(const std::string& name);

// Claims of ports across processes: a file "ostra-LCK..<key>" in the temporary folder (or
// OSTRA_LOCK_DIR) whose first byte the holder keeps locked. The claims of this process keep their
// files open, hence one table per driver. Any name of a port reaches its one claim.
class PortClaims {
public:
    PortClaims() = default;
    PortClaims(const PortClaims&) = delete;
    PortClaims& operator=(const PortClaims&) = delete;

    long Holder(const std::string& name);
    bool Claim(const std::string& name, long& holder);
    void Release(const std::string& name);

private:
    std::mutex m_mutex;
    std::map<std::string, void*> m_held;  // port key -> open claim file
};

// What the system's device list tells of a COM port; empty fields where it tells nothing.
PortDetails DescribePort(const std::string& name);

}  // namespace w32

}  // namespace ostra::serial
