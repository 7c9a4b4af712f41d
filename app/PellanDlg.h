// The one window of the tool and the one object holding all of its state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "app/HeldImage.h"
#include "app/Resource.h"
#include "image/ImageFile.h"
#include "link/Monitor.h"
#include "serial/PortLock.h"
#include "serial/SerialPort.h"
#include "app/WindowOps.h"

namespace ostra::app {

class CPellanDlg : private link::IMonitorHost {
public:
    explicit CPellanDlg(IWindowOps* ops);
    virtual ~CPellanDlg();
    CPellanDlg(const CPellanDlg&) = delete;
    CPellanDlg& operator=(const CPellanDlg&) = delete;

    // ---- state ----
    link::CMonitorSlot m_pMonitorThread;  // whether the monitor runs
    std::atomic<uint8_t> m_fileModel{0};
    std::atomic<uint8_t> m_deviceModel{0};
    uint32_t m_uiLength = 0;
    uint32_t m_dspLength = 0;
    uint32_t m_gpsLength = 0;
    uint32_t m_soundLength = 0;
    uint8_t m_headerLength = 0;
    uint32_t m_dbLength = 0;
    std::atomic<bool> m_bDownloading{false};
    std::atomic<bool> m_bNeedVersionRead{true};
    std::atomic<bool> m_bAutoConnect{false};
    std::atomic<bool> m_bDownloadDone{false};
    bool m_bFullImage = false;
    image::CImageFile m_imageFile;
    // The image "Open" read: inspected and sent from memory, the file held open meanwhile.
    CHeldImage m_heldImage;
    serial::CSerialPort m_serialPort;
    std::string m_strIniPath;  // empty when the working directory gives no valid settings path
    std::string m_strFileName;
    std::string m_strFilePath;
    std::string m_strDeviceUiVersion;
    std::string m_strFileUiVersion;
    std::string m_strFileDspVersion;
    std::string m_strDeviceDspVersion;
    std::string m_strDeviceGpsVersion;
    std::string m_strFileGpsVersion;
    std::string m_strFileSoundVersion;
    std::string m_strFileDbVersion;
    int32_t m_bLogEnabled = 0;
    uint8_t m_dbKind = 0;

    // Only one thread at a time talks to m_serialPort.
    serial::CPortLock m_portLock;
    // Word of ports coming and going for the auto-connect monitor, set by the window's program;
    // null: the monitor's passes keep their pace on the port's clock.
    std::unique_ptr<serial::IPortEvents> m_portEvents;

    IWindowOps& Ops() { return *m_pOps; }

    // ---- controller (app/) ----
    bool OnInitDialog();
    void OnBnClickedReadVersion();
    void OnBnClickedAutoConnect();
    void OnBnClickedStartDownload();
    void OnBnClickedClose();
    void OnEnChangeFileName();
    int RestoreControls();
    // The four buttons and the Close item off.
    void DisableControls();
    void SetDownloadStatus(const std::string& text);
    // true: controls to members (m_strFileName from the file box); false: members to controls.
    void UpdateData(bool saveAndValidate);
    // The window's thread waits for the port while still carrying out workers' window operations.
    [[nodiscard]] serial::CPortHold LockPortOnWindowThread();

    // ---- image inspection and format (app/ImageAdapter.cpp over image/; device texts) ----
    void OnBnClickedOpen();
    void ReloadImage(bool bFromDownload);
    void ReadSoundExtension(uint8_t flag);
    uint32_t LocateDatabase();
    uint32_t ReadDatabaseHeader(int64_t position);
    void ShowDeviceUiVersion(const std::string& text);
    void ShowDeviceDspVersion(const std::string& text);
    void ShowDeviceGpsVersion(const std::string& text);
    void ShowDeviceAbsentTexts();

    // ---- device queries ----
    // Reads the device's versions; enables the controls at the end unless a download runs.
    bool ReadVersion();

    // The monitor's view of the window.
    link::IMonitorHost& MonitorHost() { return *this; }

private:
    // IMonitorHost
    link::MonitorFlags Flags() override;
    serial::CSerialPort& Port() override { return m_serialPort; }
    serial::CPortLock& PortLock() override { return m_portLock; }
    bool ReadVersionsForMonitor() override;
    void ShowConnected() override;
    void ShowDeviceAbsent() override;
    void SendReadVersionCommand() override { m_pOps->SendReadVersionCommand(); }
    serial::IPortEvents* PortEvents() override { return m_portEvents.get(); }

    IWindowOps* m_pOps;
};

// Thread entries, on the window. The monitor ends once stop is set; a download runs to its end.
unsigned MonitorThreadProc(CPellanDlg* dlg, std::stop_token stop);
unsigned DownloadThreadProc(CPellanDlg* dlg);

}  // namespace ostra::app
