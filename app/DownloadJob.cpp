#include "app/DownloadJob.h"

#include "image/ImageFileBytes.h"
#include "image/ImageFormat.h"
#include "image/Inspection.h"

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

// Message boxes of the inspection go to the job's output; the texts are not shown.
class JobInspectionSink : public IInspectionSink {
public:
    explicit JobInspectionSink(IJobOutput& out) : m_out(out) {}
    void ShowText(FileField, const std::string&) override {}
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { m_out.Message(text, false); }

private:
    IJobOutput& m_out;
};

// The inspection of the image into the facts; values it does not reach stay as they were.
void Inspect(const JobImage& image, bool fromDownload, FileFacts& file, IJobOutput& out)
{
    JobInspectionSink sink(out);
    if (image.bytes) {
        InspectImage(*image.bytes, file, sink, !fromDownload);
        return;
    }
    CImageFile f;
    if (f.Open(image.path))
        InspectImage(CImageFileBytes(f), file, sink, !fromDownload);
}

DownloadFacts FactsOf(const FileFacts& file)
{
    DownloadFacts f;
    f.fullImage = file.fullImage;
    f.fileModel = file.fileModel;
    f.dbKind = file.dbKind;
    f.fileUi = file.uiVersion;
    f.fileDsp = file.dspVersion;
    f.fileGps = file.gpsVersion;
    f.fileSound = file.soundVersion;
    f.fileDb = file.dbVersion;
    return f;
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

JobResult RunDownloadJob(const JobImage& image, const JobSettings& settings, IJobOutput& out)
{
    CSerialPort port;
    if (!settings.ports.empty())
        port.SetPortList(settings.ports);
    // The port the device answers on is ours until the job ends; other tools pass it by.
    port.HoldClaim(true);
    port.SetScanObserver(settings.scanObserver);

    FileFacts file;
    Inspect(image, false, file, out);
    DownloadFacts device;
    FactsVersionSink versions(device);
    JobResult result;
    result.answered = ReadDeviceVersions(port, versions);
    out.ProgressPos(0);
    Inspect(image, true, file, out);
    DownloadFacts facts = FactsOf(file);
    facts.deviceModel = device.deviceModel;
    facts.deviceUi = device.deviceUi;
    facts.deviceDsp = device.deviceDsp;
    facts.deviceGps = device.deviceGps;
    if (facts.deviceDsp == NO_DEVICE_VERSION || (facts.deviceGps == NO_DEVICE_VERSION && facts.deviceModel != MODEL_M5))
        facts.deviceUi = NO_DEVICE_VERSION;
    const DownloadLengths lengths{file.uiLength,    file.dspLength, file.gpsLength,
                                  file.soundLength, file.dbLength,  file.headerLength};

    CImageFile imageFile;
    CImageFileBytes fileBytes(imageFile);
    ImageOpener open = [&]() -> const IImageBytes* {
        if (image.bytes)
            return image.bytes;
        return imageFile.Open(image.path) ? &fileBytes : nullptr;
    };
    DownloadOptions options;
    options.log = settings.log;
    options.logPath = settings.logPath;
    options.stop = settings.stop;
    JobSink sink(out, settings.recovery);
    CDownloadSession session(port, open, facts, sink, options);
    out.SessionStarted(session);

    result.report = session.Run(lengths);
    imageFile.Close();
    out.Message(result.report.message, result.report.errorIcon);
    result.deviceModel = facts.deviceModel;
    if (result.report.outcome == DownloadOutcome::Completed) {
        DownloadFacts after;
        FactsVersionSink again(after);
        ReadDeviceVersions(port, again);
        result.deviceModel = after.deviceModel;
    }
    result.port = port.m_szPortName;
    port.ReleaseClaim();
    return result;
}
