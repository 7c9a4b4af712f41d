// Word from the system that serial ports came or went, so that listings follow plugs at once instead
// of on the next round of a timer. One implementation per platform, and the polling fallback that
// only waits, for systems (and tests) that give no such word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/Clock.h"

namespace ostra::serial {

class IPortEvents {
public:
    virtual ~IPortEvents() = default;
    // Waits until a port came or went, or timeoutMs passed: true when one did (the list is worth
    // reading again now). The fallback always waits out the time and says false.
    virtual bool Wait(uint32_t timeoutMs) = 0;
    // What the word comes from, for diagnostics: "kernel", "udev", "device notifications", "polling".
    virtual const char* Source() const = 0;
};

class CPollingPortEvents final : public IPortEvents {
public:
    explicit CPollingPortEvents(os::IClock& clock = os::SystemClock()) : m_clock(clock) {}
    bool Wait(uint32_t timeoutMs) override
    {
        m_clock.SleepMs(timeoutMs);
        return false;
    }
    const char* Source() const override { return "polling"; }

private:
    os::IClock& m_clock;
};

// Environment variable that, set to "polling", makes OpenPortEvents give the fallback.
constexpr char PORT_EVENTS_ENV[] = "OSTRA_PORT_EVENTS";

// The system's own events where it gives them, else the polling fallback. Each caller has its own.
std::unique_ptr<IPortEvents> OpenPortEvents();

namespace linux_kernel {
// Whether one kernel uevent ("add@/devices/...\0ACTION=add\0SUBSYSTEM=tty\0DEVNAME=ttyUSB0\0...") is a
// serial port coming or going.
bool UeventChangesPorts(const std::string& message);
}  // namespace linux_kernel

}  // namespace ostra::serial
