#include "link/Monitor.h"

#include "wire/Wire.h"

namespace ostra::link {

namespace {

constexpr uint32_t MONITOR_PAUSE_MS = 500;

void WatchPass(IMonitorHost& host, const MonitorFlags& f)
{
    // A download may have started while we waited for the port.
    if (f.downloading)
        return;
    if (host.Port().FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::QUERY_SCAN_ATTEMPTS) == serial::SP_OK) {
        if (f.needVersionRead && !f.downloadDone) {
            if (host.ReadVersionsForMonitor())
                f.needVersionRead = false;
        } else if (!f.needVersionRead) {
            host.ShowConnected();
        }
        return;
    }
    f.needVersionRead = true;
    f.downloadDone = false;
    host.ShowDeviceAbsent();
}

}  // namespace

void RunMonitor(IMonitorHost& host, std::stop_token stop)
{
    const MonitorFlags f = host.Flags();
    for (;;) {
        if (stop.stop_requested()) {
            f.thread.End();
            return;
        }
        if (f.autoConnect) {
            if (!f.downloading) {
                serial::CPortHold hold(host.PortLock());
                // The scan and the reading after it are one use of the port, under one claim.
                host.Port().HoldClaim(true);
                WatchPass(host, f);
                host.Port().HoldClaim(false);
                host.Port().ReleaseClaim();
            }
        } else if (!f.downloading) {
            if (!f.downloadDone)
                host.SendReadVersionCommand();
            f.thread.End();
            // A click that ticked the box again while we were ending found the slot still taken
            // and started no monitor: carry on as that monitor.
            if (!f.autoConnect || !f.thread.Revive())
                return;
            f.needVersionRead = true;
            continue;
        }
        if (serial::IPortEvents* events = host.PortEvents())
            events->Wait(MONITOR_PAUSE_MS);
        else
            host.Port().Clock().SleepMs(MONITOR_PAUSE_MS);
    }
}

}  // namespace ostra::link
