// The auto-connect monitor: watches for the device while "auto connect" is ticked.
#pragma once

#include <atomic>
#include <stop_token>

#include "link/MonitorSlot.h"
#include "serial/PortEvents.h"
#include "serial/PortLock.h"
#include "serial/SerialPort.h"

namespace ostra::link {

// The flags the monitor shares with the window and the download worker.
struct MonitorFlags {
    const std::atomic<bool>& autoConnect;
    std::atomic<bool>& downloading;
    std::atomic<bool>& needVersionRead;
    std::atomic<bool>& downloadDone;
    CMonitorSlot& thread;  // whether a monitor runs (or is being started)
};

// What the monitor does to the window and its state.
class IMonitorHost {
public:
    virtual ~IMonitorHost() = default;
    virtual MonitorFlags Flags() = 0;
    virtual serial::CSerialPort& Port() = 0;
    virtual serial::CPortLock& PortLock() = 0;
    // The device appeared and its versions are due: the read buttons off, then the reading.
    virtual bool ReadVersionsForMonitor() = 0;
    virtual void ShowConnected() = 0;
    // The device is not there: no versions, then the placeholder texts.
    virtual void ShowDeviceAbsent() = 0;
    // Has the window's thread read the versions (the box was cleared).
    virtual void SendReadVersionCommand() = 0;
    // Word of ports coming and going, which ends the pause between passes early; null: passes come
    // every half second on the port's clock alone.
    virtual serial::IPortEvents* PortEvents() { return nullptr; }
};

// Runs passes every half second (sooner when a port comes or goes) until the box is cleared and no
// download runs, or until stop is set (the window is going: no last reading then), noticed between
// passes.
void RunMonitor(IMonitorHost& host, std::stop_token stop = {});

}  // namespace ostra::link
