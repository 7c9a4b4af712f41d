// The download worker: one run per "Start Download".
#include <cstring>

#include "app/PellanDlg.h"
#include "download/Download.h"

namespace {

// The top byte is widened to unsigned before its shift, because a value of 0x80 or more would not
// fit a signed int.
uint32_t Le32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24); }

// Models that take part in the match checks; a file or device with any other number skips them.
bool IsKnownModel(uint8_t m) { return m == 1 || m == 3 || m == 4; }

// One run, used once. Each path out of Execute ends in exactly one StopEarly or EndOfRun, which
// release the port and call Finish; a helper that returns false has already done so, and its
// caller must just return.
class DownloadRun {
public:
    explicit DownloadRun(CPellanDlg* dlg) : d(dlg), ops(dlg->Ops()) {}

    void Execute()
    {
        d->m_bDownloading = true;
        // The port is ours until the end of the run; the monitor and "Read Version" wait for it.
        d->m_portLock.Lock();
        m_locked = true;

        // A database-only file has no header: its body starts at offset 0 and its whole length is
        // the database length.
        if (!d->m_bFullImage) {
            if (!d->m_imageFile.Open(d->m_strFilePath))
                return StopEarly(MSG_OPEN_FAILED, MsgIcon::None);
            uint64_t length = d->m_imageFile.GetLength();
            // A body shorter than its tail has nothing to send and no tail to read.
            if (length < 12)
                return StopEarly(MSG_FILE_INCORRECT, MsgIcon::None);
            d->m_dbLength = static_cast<uint32_t>(length);
            return DatabaseStep(0);
        }

        // Compared before the file is opened. A file whose model is not a known one is let through
        // for any device.
        const uint8_t fileModel = d->m_fileModel;
        if (IsKnownModel(fileModel) && d->m_deviceModel != fileModel)
            return StopEarly(MSG_MODEL, MsgIcon::Error);

        if (!d->m_imageFile.Open(d->m_strFilePath))
            return StopEarly(MSG_OPEN_FAILED, MsgIcon::None);
        const uint64_t fileLength = d->m_imageFile.GetLength();
        if (fileLength < 27)
            return StopEarly(MSG_FILE_INCORRECT, MsgIcon::None);
        if (!ReadHeader())
            return;
        if (!CheckLayout(fileLength))
            return;

        // The UI tail lies where the layout puts it: the data begins at the header length.
        if (m_sizeUi != 0) {
            uint8_t tail[7] = {};
            // The component's last seven bytes are "DRSW" and a three-character tag. With a
            // 12-byte header and a UI size of 1033, the tail starts at 12 + 1033 - 7 = 1038.
            int64_t at = d->m_headerLength + static_cast<int64_t>(m_sizeUi) - 7;
            if (d->m_imageFile.Seek(at, CImageFile::From::Begin) != at ||
                d->m_imageFile.Read(tail, sizeof tail) != sizeof tail || std::memcmp(tail, "DRSW", 4) != 0)
                return StopEarly(MSG_FILE_INCORRECT, MsgIcon::None);
            std::memcpy(m_uiTag, tail + 4, 3);
        }
        d->m_imageFile.Seek(d->m_headerLength, CImageFile::From::Begin);

        // Recovery sends all that is present. Otherwise a component goes out when its versions
        // differ in either direction, so an older file also replaces newer firmware.
        bool sendUi = true, sendDsp = true, sendGps = true;
        if (!ops.IsChecked(IDC_RECOVERY)) {
            sendUi = d->m_strDeviceUiVersion != d->m_strFileUiVersion;
            sendDsp = d->m_strDeviceDspVersion != d->m_strFileDspVersion;
            sendGps = d->m_strDeviceGpsVersion != d->m_strFileGpsVersion;
        }
        const ProgressPlan plan = MakeProgressPlan(m_sizeUi, sendUi, m_sizeDsp, sendDsp, m_sizeGps, sendGps);
        ops.SetProgressRange(0, plan.rangeUpper);
        ops.SetProgressPos(plan.startPos);

        // Starts are summed from all sizes, sent or not, since a skipped component still takes up
        // its place in the file.
        const int64_t h = d->m_headerLength;
        const int64_t dspStart = h + static_cast<int64_t>(m_sizeUi);
        const int64_t gpsStart = dspStart + static_cast<int64_t>(m_sizeDsp);
        const int64_t soundStart = gpsStart + static_cast<int64_t>(m_sizeGps);
        struct Step {
            Component which;
            const char* name;
            bool send;
            int64_t start;
            uint64_t size;
            uint32_t n;
            uint8_t a;
            uint32_t base;
        } steps[] = {
            {Component::Ui, "UI", sendUi, h, m_sizeUi, plan.nUi, plan.aUi, plan.baseUi},
            {Component::Dsp, "DSP", sendDsp, dspStart, m_sizeDsp, plan.nDsp, plan.aDsp, plan.baseDsp},
            {Component::Gps, "GPS", sendGps, gpsStart, m_sizeGps, plan.nGps, plan.aGps, plan.baseGps},
        };
        for (const Step& s : steps) {
            if (s.size == 0 || !s.send)
                continue;
            d->SetDownloadStatus(s.name);
            FirmwareJob job;
            job.which = s.which;
            job.dataStart = s.start;
            job.size = s.size;
            job.packets = s.n;
            job.allowance = s.a;
            job.base = s.base;
            std::memcpy(job.uiTag, m_uiTag, 3);
            // A closing "END" that was not acknowledged still lets the next component go; an abort
            // or an incorrect file has already ended the run here.
            if (!Account(SendFirmware(d, job)))
                return;
        }

        if (d->m_soundLength != 0) {
            // In recovery the short circuit keeps the device from being asked for its sound
            // version at all.
            bool send = ops.IsChecked(IDC_RECOVERY) || QueryDeviceSoundVersion(d) != d->m_strFileSoundVersion;
            if (send && !Account(SendSoundData(d, soundStart, d->m_soundLength)))
                return;
        }
        ops.SetProgressPos(static_cast<int>(plan.total + 10));

        DatabaseStep(m_dbHeaderAt + 12);
    }

private:
    // Reads the header fields; the sizes replace the raw lengths as the run goes on.
    bool ReadHeader()
    {
        CImageFile& f = d->m_imageFile;
        uint8_t head[12] = {};
        f.Seek(0, CImageFile::From::Begin);
        f.Read(head, sizeof head);
        // The UI length has only 24 bits; the fourth byte of that word is the sound flag.
        const uint32_t lUi = head[0] | (head[1] << 8) | (head[2] << 16);
        const uint8_t soundFlag = head[3];
        const uint32_t lDsp = Le32(head + 4);
        const uint32_t lGps = Le32(head + 8);

        d->m_headerLength = 12;
        d->m_soundLength = 0;
        // The extension counts only when both the flag and the "SNDD" mark are there; otherwise
        // the header stays 12 bytes and there is no sound. Its fifth byte is added to the 12, so a
        // value of 12 makes the header 24 bytes long. The sound length is read from the fixed
        // offset 20.
        if (soundFlag == 1) {
            uint8_t ext[5] = {};
            if (f.Read(ext, sizeof ext) == sizeof ext && std::memcmp(ext, "SNDD", 4) == 0) {
                d->m_headerLength = static_cast<uint8_t>(12 + ext[4]);
                uint8_t len[4] = {};
                f.Seek(20, CImageFile::From::Begin);
                if (f.Read(len, sizeof len) == sizeof len)
                    d->m_soundLength = Le32(len);
            }
        }

        m_sizeUi = ComponentSize(lUi);
        m_sizeDsp = ComponentSize(lDsp);
        d->m_uiLength = static_cast<uint32_t>(m_sizeUi);
        d->m_dspLength = static_cast<uint32_t>(m_sizeDsp);
        d->m_gpsLength = lGps;
        if (lGps != 0) {
            // GPS firmware in the file stops the run for this model even if the versions are
            // equal, before anything is sent.
            if (d->m_deviceModel == 1) {
                StopEarly(MSG_NO_GPS, MsgIcon::None);
                return false;
            }
            m_sizeGps = ComponentSize(lGps);
            d->m_gpsLength = static_cast<uint32_t>(m_sizeGps);
        }
        return true;
    }

    // Every length of the header must stay inside the file, so nothing is read or allocated beyond it.
    bool CheckLayout(uint64_t fileLength)
    {
        // Summed in 64 bits, so that large 32-bit lengths cannot wrap round to a small total and
        // pass the test.
        uint64_t end = uint64_t{d->m_headerLength} + m_sizeUi + m_sizeDsp + m_sizeGps;
        if (end > fileLength) {
            StopEarly(MSG_FILE_INCORRECT, MsgIcon::None);
            return false;
        }
        if (d->m_soundLength != 0) {
            // Seven more bytes follow the sound data and belong to its share of the file.
            end += uint64_t{d->m_soundLength} + 7;
            if (end > fileLength) {
                StopEarly(MSG_FILE_INCORRECT, MsgIcon::None);
                return false;
            }
        }
        // The database header begins where the last component ends, so this position is known only
        // after the sums above. The database length is tested after the header is read; zero means
        // no database and passes.
        m_dbHeaderAt = static_cast<int64_t>(end);
        d->ReadDatabaseHeader(m_dbHeaderAt);
        if (d->m_dbLength != 0 && (d->m_dbLength < 12 || end + 12 + d->m_dbLength > fileLength)) {
            StopEarly(MSG_FILE_INCORRECT, MsgIcon::None);
            return false;
        }
        return true;
    }

    // Last step of both kinds of run; it always finishes the run, with or without a database.
    void DatabaseStep(int64_t bodyStart)
    {
        if (d->m_dbLength != 0) {
            const uint32_t x = DbPacketCount(d->m_dbLength);
            const uint8_t model = d->m_deviceModel;
            bool send = true;
            // With an unknown device model there is neither a query nor a match check, and the
            // database is sent.
            if (IsKnownModel(model)) {
                const bool recovery = ops.IsChecked(IDC_RECOVERY);
                std::string deviceDb;
                if (!recovery)
                    deviceDb = QueryDeviceDbDate(d);
                // Recovery does not lift this check: a database of another kind is refused even
                // then, though firmware sent earlier in the run stays on the device.
                if (model != d->m_dbKind) {
                    m_modelMismatch = true;
                    return EndOfRun(false);
                }
                send = recovery || deviceDb != d->m_strFileDbVersion;
            }
            if (send) {
                if (!Account(SendDatabase(d, bodyStart, d->m_dbLength, d->m_dbKind, d->m_bLogEnabled == 1)))
                    return;
            } else {
                // A skipped database still moves the bar to its end position: 1000 packets give
                // 1000 + 1 + 50 = 1051.
                ops.SetProgressPos(DbProgressEnd(x));
            }
        }
        // m_success starts as true, so a run in which everything was up to date and nothing was
        // sent reports completion.
        EndOfRun(m_success);
    }

    // Takes a transfer's outcome into the result; false when the run has ended.
    bool Account(TransferResult r)
    {
        // The last transfer to reach its "END" decides: an acknowledged one sets success again
        // after an earlier one that was not.
        switch (r) {
        case TransferResult::EndAcked:
            m_success = true;
            return true;
        case TransferResult::EndNotAcked:
            m_success = false;
            return true;
        case TransferResult::FileIncorrect:
            StopEarly(MSG_FILE_INCORRECT, MsgIcon::None);
            return false;
        case TransferResult::Aborted:
            break;
        }
        EndOfRun(false);
        return false;
    }

    // The port is closed before the lock is given up, so whoever waits for the lock does not find
    // this run's connection open. The flag limits the unlock to one.
    void ReleasePort()
    {
        d->m_serialPort.Close();
        if (m_locked) {
            m_locked = false;
            d->m_portLock.Unlock();
        }
    }

    // Exits that leave the status line and the progress bar as they are.
    void StopEarly(const char* message, MsgIcon icon)
    {
        // Released first, so the lock is not held while the message is shown.
        ReleasePort();
        ops.MessageBox(message, icon);
        Finish();
    }

    // Ends a run that got as far as a transfer or the database step. The port must be released
    // first, because reading the version below takes the same lock again.
    void EndOfRun(bool success)
    {
        ReleasePort();
        d->SetDownloadStatus("");
        if (!success) {
            ops.SetProgressPos(0);
            ops.MessageBox(m_modelMismatch ? MSG_MODEL : MSG_FAILED, MsgIcon::Error);
        } else {
            // A range of 0 to 1 with position 1 shows a full bar whatever range the transfers left
            // behind.
            ops.SetProgressRange(0, 1);
            ops.SetProgressPos(1);
            ops.MessageBox(MSG_COMPLETED, MsgIcon::None);
            // With auto-connect the version is read here on the worker thread, under the lock;
            // otherwise the window is sent the command.
            if (d->m_bAutoConnect) {
                d->m_portLock.Lock();
                d->ReadVersion();
                d->m_portLock.Unlock();
            } else {
                ops.SendReadVersionCommand();
            }
            d->m_bDownloadDone = true;
        }
        Finish();
    }

    // The downloading flag is cleared last, once the controls are back and the image file is
    // closed.
    void Finish()
    {
        d->RestoreControls();
        d->m_imageFile.Close();
        d->m_bDownloading = false;
    }

    CPellanDlg* d;
    IWindowOps& ops;
    bool m_locked = false;
    bool m_success = true;
    bool m_modelMismatch = false;
    uint64_t m_sizeUi = 0, m_sizeDsp = 0, m_sizeGps = 0;
    int64_t m_dbHeaderAt = 0;
    // Three characters without a terminating zero; copy them by length.
    char m_uiTag[3] = {};
};

}  // namespace

// param must be the dialog, which has to outlive the run. The result is always 0; the outcome
// reaches the user through the window.
unsigned DownloadThreadProc(void* param)
{
    DownloadRun(static_cast<CPellanDlg*>(param)).Execute();
    return 0;
}
