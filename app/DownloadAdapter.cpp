// The download worker of the window: a session bound to the window's port, image and controls.
#include "app/PellanDlg.h"
#include "app/WindowPieces.h"
#include "download/DownloadSession.h"

namespace ostra::app {

namespace {

// Shows the session's progress in the window; each call is carried out on the window's thread.
class WindowDownloadSink : public download::IDownloadSink {
public:
    explicit WindowDownloadSink(CPellanDlg& dlg) : m_dlg(dlg) {}
    void Status(const std::string& text) override { m_dlg.SetDownloadStatus(text); }
    void ProgressRange(uint16_t lower, uint16_t upper) override { m_dlg.Ops().SetProgressRange(lower, upper); }
    void ProgressPos(int pos) override { m_dlg.Ops().SetProgressPos(pos); }
    bool RecoveryMode() override { return m_dlg.Ops().IsChecked(IDC_RECOVERY); }

private:
    CPellanDlg& m_dlg;
};

download::DownloadFacts FactsOf(const CPellanDlg& d)
{
    download::DownloadFacts f;
    f.fullImage = d.m_bFullImage;
    f.fileModel = d.m_fileModel;
    f.deviceModel = d.m_deviceModel;
    f.dbKind = d.m_dbKind;
    for (const WindowPiece& w : WindowPieces()) {
        f.file[w.part] = d.*w.fileVersion;
        if (w.deviceVersion)
            f.device[w.part] = d.*w.deviceVersion;
    }
    return f;
}

void RunWorker(CPellanDlg& d)
{
    IWindowOps& ops = d.Ops();
    d.m_bDownloading = true;
    // The port is ours until the end of the run; the monitor and "Read Version" wait for it, and
    // other programs pass it by.
    serial::CPortHold hold(d.m_portLock);
    d.m_serialPort.HoldClaim(true);

    // The copy that was inspected is what goes out, whatever happens to the file meanwhile.
    std::shared_ptr<const image::CMemoryImage> image = d.m_heldImage.Bytes();
    download::ImageOpener open = [&]() -> const image::IImageBytes* { return image.get(); };
    download::DownloadOptions options;
    options.log = d.m_bLogEnabled == 1;
    WindowDownloadSink sink(d);
    download::CDownloadSession session(d.m_serialPort, open, FactsOf(d), sink, options);
    download::DownloadLengths lengths;
    for (const WindowPiece& w : WindowPieces())
        lengths.length[w.part] = d.*w.length;
    lengths.header = d.m_headerLength;
    const download::DownloadReport report = session.Run(lengths);
    for (const WindowPiece& w : WindowPieces())
        d.*w.length = report.lengths.length[w.part];
    d.m_headerLength = report.lengths.header;
    d.m_serialPort.HoldClaim(false);
    d.m_serialPort.ReleaseClaim();
    hold.Release();

    ops.MessageBox(report.message, report.errorIcon ? MsgIcon::Error : MsgIcon::None);
    if (report.outcome == download::DownloadOutcome::Completed) {
        // Read with the flag still set: the reading leaves the controls off.
        if (d.m_bAutoConnect) {
            serial::CPortHold reading(d.m_portLock);
            d.ReadVersion();
        } else {
            ops.SendReadVersionCommand();
        }
        d.m_bDownloadDone = true;
    }
    image.reset();
    d.m_bDownloading = false;
    // The worker's last call on the window: nothing a click could start meets it still running.
    d.RestoreControls();
}

}  // namespace

unsigned DownloadThreadProc(CPellanDlg* dlg)
{
    RunWorker(*dlg);
    return 0;
}

}  // namespace ostra::app
