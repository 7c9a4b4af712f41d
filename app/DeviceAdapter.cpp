// The window's side of the device queries and of the auto-connect monitor.
#include "app/DevicePanel.h"
#include "app/PellanDlg.h"
#include "app/WindowPieces.h"
#include "link/Queries.h"

namespace ostra::app {

namespace {

// Shows a reading of the versions in the "Current Version" group and keeps it in the members.
class WindowVersionSink : public CFieldVersionSink {
public:
    explicit WindowVersionSink(CPellanDlg& dlg) : m_dlg(dlg) {}
    void DeviceModel(uint8_t model) override { m_dlg.m_deviceModel = model; }
    void DeviceVersion(wire::Component which, const std::string& text) override
    {
        const WindowPiece& w = WindowPieceOf(download::FirmwareOnWire(which).part);
        m_dlg.*w.deviceVersion = text;
        (m_dlg.*w.showDevice)(text);
    }
    void FieldText(DeviceField field, const std::string& text) override
    {
        m_dlg.Ops().SetDlgItemText(DeviceControlOf(field), text);
    }

private:
    CPellanDlg& m_dlg;
};

}  // namespace

bool CPellanDlg::ReadVersion()
{
    WindowVersionSink sink(*this);
    const bool connected = link::ReadDeviceVersions(m_serialPort, sink);
    // During a download the controls stay off until its worker has ended.
    if (!m_bDownloading) {
        Ops().EnableControl(IDC_READ_VERSION, true);
        Ops().EnableControl(IDC_OPEN, true);
        Ops().EnableControl(IDC_START_DOWNLOAD, true);
        Ops().EnableControl(IDC_CLOSE, true);
        Ops().EnableSystemMenuClose(true);
    }
    Ops().SetDlgItemText(IDC_CONNECTION, connected ? TEXT_CONNECTED : TEXT_DISCONNECTED);
    return connected;
}

link::MonitorFlags CPellanDlg::Flags()
{
    return {m_bAutoConnect, m_bDownloading, m_bNeedVersionRead, m_bDownloadDone, m_pMonitorThread};
}

bool CPellanDlg::ReadVersionsForMonitor()
{
    Ops().EnableControl(IDC_START_DOWNLOAD, false);
    Ops().EnableControl(IDC_OPEN, false);
    Ops().EnableControl(IDC_READ_VERSION, false);
    return ReadVersion();
}

void CPellanDlg::ShowConnected() { Ops().SetDlgItemText(IDC_CONNECTION, TEXT_CONNECTED); }

void CPellanDlg::ShowDeviceAbsent()
{
    // The members first, so that whoever sees the blanked texts also sees no versions and no model.
    m_deviceModel = 0;
    for (const WindowPiece& w : WindowPieces())
        if (w.deviceVersion)
            this->*w.deviceVersion = link::NO_DEVICE_VERSION;
    ShowDeviceAbsentTexts();
}

unsigned MonitorThreadProc(CPellanDlg* dlg, std::stop_token stop)
{
    link::RunMonitor(dlg->MonitorHost(), stop);
    return 0;
}

}  // namespace ostra::app
