// The auto-connect monitor: watches for the device while "auto connect" is ticked.
#include <chrono>
#include <thread>

#include "app/PellanDlg.h"
#include "image/VersionText.h"
#include "link/Link.h"

namespace {

constexpr std::chrono::milliseconds MONITOR_PAUSE{500};

// Marks m_pMonitorThread taken by a monitor that carried on after its end was cancelled.
char g_monitorRevived;

void ShowDeviceAbsent(CPellanDlg& dlg)
{
    IWindowOps& ops = dlg.Ops();
    ops.SetDlgItemText(IDC_CONNECTION, "Searching....");
    ops.SetDlgItemText(IDC_DEV_MODEL, BAD_MODEL_TEXT);
    ops.SetDlgItemText(IDC_DEV_DSP, BAD_VERSION_DOTTED);
    ops.SetDlgItemText(IDC_DEV_UI, BAD_VERSION_DOTTED);
    ops.SetDlgItemText(IDC_DEV_GPS, BAD_VERSION_PLAIN);
    ops.SetDlgItemText(IDC_DEV_DB, BAD_DB_TEXT);
}

void WatchPass(CPellanDlg& dlg)
{
    // A download may have started while we waited for the port.
    if (dlg.m_bDownloading)
        return;
    int found = dlg.m_serialPort.FindPort(ANNOUNCE_BYTE, ANNOUNCE_BAUD, QUERY_SCAN_ATTEMPTS);
    if (found == SP_OK) {
        if (dlg.m_bNeedVersionRead && !dlg.m_bDownloadDone) {
            dlg.Ops().EnableControl(IDC_START_DOWNLOAD, false);
            dlg.Ops().EnableControl(IDC_OPEN, false);
            dlg.Ops().EnableControl(IDC_READ_VERSION, false);
            if (dlg.ReadVersion())
                dlg.m_bNeedVersionRead = false;
        } else if (!dlg.m_bNeedVersionRead) {
            dlg.Ops().SetDlgItemText(IDC_CONNECTION, "Connected!");
        }
        return;
    }
    dlg.m_bNeedVersionRead = true;
    dlg.m_bDownloadDone = false;
    // The members first, so that whoever sees the blanked texts also sees no versions.
    dlg.m_strDeviceUiVersion = "0";
    dlg.m_strDeviceDspVersion = "0";
    dlg.m_strDeviceGpsVersion = "0";
    ShowDeviceAbsent(dlg);
}

}  // namespace

unsigned MonitorThreadProc(void* param)
{
    auto& dlg = *static_cast<CPellanDlg*>(param);
    for (;;) {
        if (dlg.m_bAutoConnect) {
            if (!dlg.m_bDownloading) {
                dlg.m_portLock.Lock();
                WatchPass(dlg);
                dlg.m_portLock.Unlock();
            }
        } else if (!dlg.m_bDownloading) {
            if (!dlg.m_bDownloadDone)
                dlg.Ops().SendReadVersionCommand();
            dlg.m_pMonitorThread = nullptr;
            // A click that ticked the box again while we were ending found the pointer still set
            // and started no monitor: carry on as that monitor.
            void* expected = nullptr;
            if (!dlg.m_bAutoConnect || !dlg.m_pMonitorThread.compare_exchange_strong(expected, &g_monitorRevived))
                return 0;
            dlg.m_bNeedVersionRead = true;
            continue;
        }
        std::this_thread::sleep_for(MONITOR_PAUSE);
    }
}
