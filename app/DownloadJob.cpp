#include "app/DownloadJob.h"

#include "app/PellanDlg.h"
#include "app/RecordingWindow.h"
#include "image/ImageFormat.h"

namespace {

// The device side of the facts, as a reading of the versions leaves them.
class FactsVersionSink : public IVersionSink {
public:
    explicit FactsVersionSink(DownloadFacts& facts) : m_facts(facts) {}
    void DeviceModel(uint8_t model) override { m_facts.deviceModel = model; }
    void DeviceVersion(DeviceComponent which, const std::string& text) override
    {
        (which == DeviceComponent::Ui ? m_facts.deviceUi : which == DeviceComponent::Dsp ? m_facts.deviceDsp
                                                                                          : m_facts.deviceGps) = text;
    }
    void ModelText(const std::string&) override {}
    void GpsText(const std::string&) override {}
    void DbText(const std::string&) override {}

private:
    DownloadFacts& m_facts;
};

// The inspection of the image into the facts; values it does not reach stay as they were.
void Inspect(const std::string& path, bool fromDownload, DownloadFacts& f, DownloadLengths& len, IJobOutput& out)
{
    CRecordingWindow win;
    CPellanDlg d(&win);
    win.Attach(&d);
    d.m_bFullImage = f.fullImage;
    d.m_fileModel = f.fileModel;
    d.m_dbKind = f.dbKind;
    d.m_strFileUiVersion = f.fileUi;
    d.m_strFileDspVersion = f.fileDsp;
    d.m_strFileGpsVersion = f.fileGps;
    d.m_strFileSoundVersion = f.fileSound;
    d.m_strFileDbVersion = f.fileDb;
    d.m_uiLength = len.ui;
    d.m_dspLength = len.dsp;
    d.m_gpsLength = len.gps;
    d.m_soundLength = len.sound;
    d.m_dbLength = len.db;
    d.m_headerLength = len.header;
    d.m_strFilePath = path;
    d.ReloadImage(fromDownload);
    for (const auto& m : win.Messages())
        out.Message(m, false);
    f.fullImage = d.m_bFullImage;
    f.fileModel = d.m_fileModel;
    f.dbKind = d.m_dbKind;
    f.fileUi = d.m_strFileUiVersion;
    f.fileDsp = d.m_strFileDspVersion;
    f.fileGps = d.m_strFileGpsVersion;
    f.fileSound = d.m_strFileSoundVersion;
    f.fileDb = d.m_strFileDbVersion;
    len = {d.m_uiLength, d.m_dspLength, d.m_gpsLength, d.m_soundLength, d.m_dbLength, d.m_headerLength};
}

// The session's sink: the job's output, and the recovery switch of its settings.
class JobSink : public IDownloadSink {
public:
    JobSink(IJobOutput& out, bool recovery) : m_out(out), m_recovery(recovery) {}
    void Status(const std::string& text) override { m_out.Status(text); }
    void ProgressRange(uint16_t lower, uint16_t upper) override { m_out.ProgressRange(lower, upper); }
    void ProgressPos(int pos) override { m_out.ProgressPos(pos); }
    bool RecoveryMode() override { return m_recovery; }
    void Sent(const std::string& component) override { m_out.Sent(component); }

private:
    IJobOutput& m_out;
    bool m_recovery;
};

}  // namespace

JobResult RunDownloadJob(const std::string& imagePath, const JobSettings& settings, IJobOutput& out)
{
    CSerialPort port;
    if (!settings.ports.empty())
        port.SetPortList(settings.ports);

    DownloadFacts facts;
    DownloadLengths lengths;
    Inspect(imagePath, false, facts, lengths, out);
    FactsVersionSink versions(facts);
    ReadDeviceVersions(port, versions);
    out.ProgressPos(0);
    Inspect(imagePath, true, facts, lengths, out);
    if (facts.deviceDsp == NO_DEVICE_VERSION || (facts.deviceGps == NO_DEVICE_VERSION && facts.deviceModel != MODEL_M5))
        facts.deviceUi = NO_DEVICE_VERSION;

    CImageFile file;
    class FileBytes : public IImageBytes {
    public:
        explicit FileBytes(CImageFile& f) : m_f(f) {}
        uint64_t Size() const override { return m_f.GetLength(); }
        size_t ReadAt(uint64_t offset, void* buffer, size_t count) const override
        {
            const auto at = static_cast<int64_t>(offset);
            return m_f.Seek(at, CImageFile::From::Begin) == at ? m_f.Read(buffer, count) : 0;
        }

    private:
        CImageFile& m_f;
    } bytes(file);
    ImageOpener open = [&]() -> const IImageBytes* { return file.Open(imagePath) ? &bytes : nullptr; };
    DownloadOptions options;
    options.log = settings.log;
    JobSink sink(out, settings.recovery);
    CDownloadSession session(port, open, facts, sink, options);
    out.SessionStarted(session);

    JobResult result;
    result.report = session.Run(lengths);
    file.Close();
    out.Message(result.report.message, result.report.errorIcon);
    result.deviceModel = facts.deviceModel;
    if (result.report.outcome == DownloadOutcome::Completed) {
        DownloadFacts after;
        FactsVersionSink again(after);
        ReadDeviceVersions(port, again);
        result.deviceModel = after.deviceModel;
    }
    result.port = port.m_szPortName;
    return result;
}
