#include "link/Monitor.h"

#include "wire/Wire.h"

namespace {

constexpr uint32_t MONITOR_PAUSE_MS = 500;

// Marks the monitor pointer taken by a monitor that carried on after its end was cancelled.
char g_monitorRevived;

void WatchPass(IMonitorHost& host, const MonitorFlags& f)
{
    // A download may have started while we waited for the port.
    if (f.downloading)
        return;
    if (host.Port().FindPort(ANNOUNCE_BYTE, ANNOUNCE_BAUD, QUERY_SCAN_ATTEMPTS) == SP_OK) {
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

void RunMonitor(IMonitorHost& host)
{
    const MonitorFlags f = host.Flags();
    for (;;) {
        if (f.autoConnect) {
            if (!f.downloading) {
                host.PortLock().Lock();
                WatchPass(host, f);
                host.PortLock().Unlock();
            }
        } else if (!f.downloading) {
            if (!f.downloadDone)
                host.SendReadVersionCommand();
            f.thread = nullptr;
            // A click that ticked the box again while we were ending found the pointer still set
            // and started no monitor: carry on as that monitor.
            void* expected = nullptr;
            if (!f.autoConnect || !f.thread.compare_exchange_strong(expected, &g_monitorRevived))
                return;
            f.needVersionRead = true;
            continue;
        }
        host.Port().Clock().SleepMs(MONITOR_PAUSE_MS);
    }
}
