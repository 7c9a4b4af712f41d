#include "app/PellanDlg.h"

#include "app/Profile.h"
#include "app/WindowPieces.h"
#include "image/ImageFormat.h"
#include "download/DownloadSession.h"
#include "link/Queries.h"

namespace ostra::app {

namespace {
const char* const AUTO_SECTION = "Auto Connect Check Box";
const char* const AUTO_KEY = "Auto Connect State";
const char* const CHECK_ON = "Check On";
const char* const CHECK_OFF = "Check Off";
const char* const NOT_REMEMBERED = " ";  // what a missing latest-file key reads as
}  // namespace

CPellanDlg::CPellanDlg(IWindowOps* ops) : m_pOps(ops)
{
    m_portLock.SetReleaseHook([this] { m_pOps->Wake(); });
}

CPellanDlg::~CPellanDlg() { m_portLock.SetReleaseHook(nullptr); }

void CPellanDlg::UpdateData(bool saveAndValidate)
{
    if (saveAndValidate)
        m_strFileName = Ops().ExchangeFileBoxFromControl();
    else
        Ops().ExchangeFileBoxToControl(m_strFileName);
}

bool CPellanDlg::OnInitDialog()
{
    UpdateData(false);

    CreateSettingsFile();
    m_strIniPath = BuildIniPath();

    std::string state = ProfileGetString(AUTO_SECTION, AUTO_KEY, " ", 10, m_strIniPath);
    m_bDownloading = false;
    if (state == CHECK_ON) {
        Ops().SetCheck(IDC_AUTO_CONNECT, true);
        OnBnClickedAutoConnect();
    }

    if (!m_bAutoConnect) {
        m_bNeedVersionRead = true;
        Ops().SendReadVersionCommand();
    }

    // Remembered whole or not at all: a cut path names another file, or none, under the name shown.
    auto read = [this](const char* key) {
        return ProfileGetWholeString(LATEST_SECTION, key, NOT_REMEMBERED, LONGEST_PATH_CHARS, m_strIniPath);
    };
    auto path = read(LATEST_PATH_KEY);
    auto name = read(LATEST_NAME_KEY);
    if (!path || !name)
        path = name = NOT_REMEMBERED;
    // The path must be in place before the box's text changes: the change re-inspects it.
    m_strFilePath = *path;
    Ops().SetDlgItemText(IDC_FILE_NAME, *name);

    m_bLogEnabled = ProfileGetInt("logging", "log enabled", 0, m_strIniPath);
    return true;
}

void CPellanDlg::OnEnChangeFileName() { ReloadImage(false); }

serial::CPortHold CPellanDlg::LockPortOnWindowThread()
{
    if (!Ops().OnWindowThread())
        return serial::CPortHold(m_portLock);
    Ops().WaitPumping([this] { return m_portLock.TryLock(); });
    return serial::CPortHold(m_portLock, serial::CPortHold::Adopt{});
}

void CPellanDlg::OnBnClickedReadVersion()
{
    if (m_bAutoConnect) {
        m_bNeedVersionRead = true;
        return;
    }
    Ops().EnableControl(IDC_START_DOWNLOAD, false);
    Ops().EnableControl(IDC_OPEN, false);
    Ops().EnableControl(IDC_READ_VERSION, false);
    serial::CPortHold hold = LockPortOnWindowThread();
    ReadVersion();
}

void CPellanDlg::OnBnClickedAutoConnect()
{
    const char* state;
    if (Ops().IsChecked(IDC_AUTO_CONNECT)) {
        state = CHECK_ON;
        m_bAutoConnect = true;
        m_bDownloadDone = false;
        if (m_pMonitorThread.BeginStart()) {
            m_bNeedVersionRead = true;
            m_pMonitorThread.Started(
                Ops().StartThread([this](std::stop_token stop) { MonitorThreadProc(this, stop); }));
        }
    } else {
        state = CHECK_OFF;
        m_bAutoConnect = false;
        m_bDownloadDone = false;
    }
    ProfileWriteString(AUTO_SECTION, AUTO_KEY, state, m_strIniPath);
}

void CPellanDlg::OnBnClickedStartDownload()
{
    // A click that waited in the queue while a worker ran must not start a second one.
    if (m_bDownloading)
        return;
    // From the click on the window is busy: the monitor starts no pass, and a pass already under way
    // leaves the controls off when it ends; they come back as the worker's last call.
    m_bDownloading = true;
    DisableControls();
    serial::CPortHold hold = LockPortOnWindowThread();
    // The model that decides is that of the device there now, even when the monitor has not yet
    // noticed a new one; a device that does not answer leaves no model.
    ReadVersion();
    Ops().SetProgressPos(0);
    if (m_heldImage.ChangedOnDisk()) {
        // The user sees what would go out before anything does: the new file inspected as "Open"
        // does, and why nothing was sent.
        ReloadImage(false);
        Ops().MessageBox(TEXT_FILE_CHANGED, MsgIcon::None);
        hold.Release();
        m_bDownloading = false;
        RestoreControls();
        return;
    }
    ReloadImage(true);
    // The plan's reading of the device: a UI that counts as absent reads "0".
    download::DeviceVersions device;
    device.model = m_deviceModel;
    for (const WindowPiece& w : WindowPieces())
        if (w.deviceVersion)
            device.Firmware(w.part) = this->*w.deviceVersion;
    m_strDeviceUiVersion = download::DeviceVersionOf(download::Part::Ui, device);
    hold.Release();
    if (!Ops().StartThread([this](std::stop_token) { DownloadThreadProc(this); })) {
        // Without a worker nobody would enable the controls again.
        m_bDownloading = false;
        RestoreControls();
    }
}

void CPellanDlg::DisableControls()
{
    Ops().EnableControl(IDC_START_DOWNLOAD, false);
    Ops().EnableControl(IDC_OPEN, false);
    Ops().EnableControl(IDC_READ_VERSION, false);
    Ops().EnableControl(IDC_CLOSE, false);
    Ops().EnableSystemMenuClose(false);
}

void CPellanDlg::OnBnClickedClose() { Ops().EndModal(0); }

int CPellanDlg::RestoreControls()
{
    Ops().EnableControl(IDC_START_DOWNLOAD, true);
    Ops().EnableControl(IDC_OPEN, true);
    Ops().EnableControl(IDC_READ_VERSION, true);
    Ops().EnableControl(IDC_CLOSE, true);
    Ops().EnableSystemMenuClose(true);
    return 0;
}

void CPellanDlg::SetDownloadStatus(const std::string& text) { Ops().SetDlgItemText(IDC_STATUS_LINE, text); }

}  // namespace ostra::app
