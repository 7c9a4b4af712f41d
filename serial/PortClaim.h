// A port's claim within this process, over the driver's claims across processes. The claim is kept
// by the device, so a device named twice (a link and its real path) is claimed once. A thread is one
// user of a port: a claim it takes of a device it already holds nests in the one it has; another
// thread, like another process, is refused.
#pragma once

#include <string>

#include "serial/SerialLine.h"

namespace ostra::serial {

// Who holds a port that could not be claimed.
struct ClaimRefusal {
    long process = 0;    // the holder's process id, this process's own when one of its threads holds it
    std::string sameAs;  // that thread's name for the port; empty when another process holds it
};

class CPortClaim {
public:
    CPortClaim() = default;
    ~CPortClaim() { Release(); }
    CPortClaim(CPortClaim&& other) noexcept;
    CPortClaim& operator=(CPortClaim&& other) noexcept;
    CPortClaim(const CPortClaim&) = delete;
    CPortClaim& operator=(const CPortClaim&) = delete;

    // The calling thread's claim of the device behind name; an empty one, with who holds the device,
    // when another process or another thread of this one does.
    static CPortClaim Take(ISerialDriver& driver, const std::string& name, ClaimRefusal* refusal = nullptr);

    explicit operator bool() const { return m_driver != nullptr; }
    const std::string& Key() const { return m_key; }
    // Whether this claim covers the device behind name.
    bool Covers(const std::string& name) const;
    // The last release of a device's claim gives it back to every process.
    void Release();

private:
    ISerialDriver* m_driver = nullptr;
    std::string m_key;
};

}  // namespace ostra::serial
