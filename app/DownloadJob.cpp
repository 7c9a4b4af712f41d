#include "app/DownloadJob.h"

#include <cstdlib>

#include "image/ImageFileBytes.h"
#include "image/ImageFormat.h"
#include "image/Inspection.h"
#include "wire/Wire.h"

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

int VersionNumber(const std::string& text) { return std::atoi(text.c_str()); }

// The firmware part of the plan, by the rule the session follows.
std::vector<PlanItem> FirmwarePlan(const FileFacts& file, const DownloadFacts& f, bool recovery)
{
    struct Row {
        const char* name;
        uint32_t length;
        const std::string& image;
        const std::string& device;
    } rows[] = {{NAME_UI, file.uiLength, f.fileUi, f.deviceUi},
                {NAME_DSP, file.dspLength, f.fileDsp, f.deviceDsp},
                {NAME_GPS, file.gpsLength, f.fileGps, f.deviceGps}};
    std::vector<PlanItem> plan;
    for (const Row& r : rows) {
        if (r.length == 0)
            continue;
        PlanItem item{r.name, r.image, r.device, recovery || r.device != r.image, false};
        item.older = item.send && r.device != NO_DEVICE_VERSION && VersionNumber(r.image) < VersionNumber(r.device);
        plan.push_back(item);
    }
    return plan;
}

// Payload bytes of everything present, as an upper bound of what a run sends.
uint64_t PlannedBytes(const FileFacts& file, const std::vector<PlanItem>& firmware)
{
    uint64_t bytes = 0;
    const uint32_t lengths[] = {file.uiLength, file.dspLength, file.gpsLength};
    size_t next = 0;
    for (uint32_t length : lengths) {
        if (length == 0)
            continue;
        if (firmware[next++].send)
            bytes += uint64_t{FirmwarePacketCount(ComponentSize(length))} * FW_PACKET;
    }
    bytes += uint64_t{file.soundLength / SOUND_PACKET} * SOUND_PACKET;
    bytes += uint64_t{DbPacketCount(file.dbLength)} * DB_PACKET;
    return bytes;
}

// The rest of a dry run's plan: the sound data and the database, by asking the device as the run would.
void CompletePlan(CSerialPort& port, const FileFacts& file, const DownloadFacts& f, bool recovery,
                  std::vector<PlanItem>& plan)
{
    if (file.fullImage && file.soundLength != 0) {
        const std::string device = recovery ? std::string() : QuerySoundVersion(port);
        plan.push_back({NAME_SOUND, f.fileSound, device, recovery || device != f.fileSound, false});
        port.Close();
    }
    if (file.dbLength != 0) {
        const bool known = f.deviceModel == MODEL_M5 || f.deviceModel == MODEL_M7 || f.deviceModel == MODEL_M7_AUREL;
        const std::string device = known && !recovery ? QueryDbDate(port) : std::string();
        const bool send = !known || (f.deviceModel == f.dbKind && (recovery || device != f.fileDb));
        plan.push_back({NAME_DB, f.fileDb, device, send, false});
    }
}

}  // namespace

JobResult RunDownloadJob(const JobImage& image, const JobSettings& settings, IJobOutput& out)
{
    CSerialPort port;
    if (!settings.ports.empty())
        port.SetPortList(settings.ports);
    // The port the device answers on is ours until the job ends; other tools pass it by.
    port.HoldClaim(true);
    port.SetScanObserver(settings.scanObserver);
    port.SetTrace(settings.trace);

    FileFacts file;
    Inspect(image, false, file, out);
    DownloadFacts device;
    FactsVersionSink versions(device);
    JobResult result;
    result.answered = ReadDeviceVersions(port, versions);
    if (result.answered)
        out.Note(std::string("device ") + ModelName(device.deviceModel) + " on " + port.m_szPortName);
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

    result.plan = FirmwarePlan(file, facts, settings.recovery);
    bool older = false;
    for (const PlanItem& item : result.plan) {
        if (!item.older)
            continue;
        older = true;
        out.Note("warning: " + item.component + " would go from version " + item.device + " to the older " +
                 item.image);
    }
    result.port = port.m_szPortName;
    result.deviceModel = facts.deviceModel;
    if (settings.dryRun || (older && settings.noDowngrade)) {
        if (settings.dryRun)
            CompletePlan(port, file, facts, settings.recovery, result.plan);
        result.refused = !settings.dryRun;
        if (result.refused) {
            result.report.message = MSG_REFUSED_DOWNGRADE;
            out.Message(MSG_REFUSED_DOWNGRADE, true);
        }
        port.Close();
        port.ReleaseClaim();
        return result;
    }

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
    out.SessionStarted(session, PlannedBytes(file, result.plan));

    result.ran = true;
    result.report = session.Run(lengths);
    imageFile.Close();
    out.Message(result.report.message, result.report.errorIcon);
    if (result.report.outcome == DownloadOutcome::Completed && result.report.sent.empty())
        out.Note("already up to date");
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
