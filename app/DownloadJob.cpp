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

// What the job knows before it sends: the image's facts, the device's versions, the plan.
struct Prepared {
    FileFacts file;
    DownloadFacts facts;
    DownloadLengths lengths;
};

// The image inspected, the device read, the image inspected again, as "Start Download" does.
Prepared Prepare(CSerialPort& port, const JobImage& image, bool recovery, IJobOutput& out, JobResult& result)
{
    Prepared p;
    Inspect(image, false, p.file, out);
    DownloadFacts device;
    FactsVersionSink versions(device);
    result.answered = ReadDeviceVersions(port, versions);
    if (result.answered)
        out.Note(std::string("device ") + ModelName(device.deviceModel) + " on " + port.m_szPortName);
    out.ProgressPos(0);
    Inspect(image, true, p.file, out);
    p.facts = FactsOf(p.file);
    p.facts.deviceModel = device.deviceModel;
    p.facts.deviceUi = device.deviceUi;
    p.facts.deviceDsp = device.deviceDsp;
    p.facts.deviceGps = device.deviceGps;
    if (UiMustBeResent(p.facts.deviceDsp, p.facts.deviceGps, p.facts.deviceModel))
        p.facts.deviceUi = NO_DEVICE_VERSION;
    p.lengths = {p.file.uiLength,    p.file.dspLength, p.file.gpsLength,
                 p.file.soundLength, p.file.dbLength,  p.file.headerLength};
    result.plan = FirmwarePlan(p.file, p.facts, recovery);
    result.port = port.m_szPortName;
    result.deviceModel = p.facts.deviceModel;
    return p;
}

// Warns of every component that would go back to an older version; true when there is one.
bool WarnOfDowngrades(const std::vector<PlanItem>& plan, IJobOutput& out)
{
    bool older = false;
    for (const PlanItem& item : plan) {
        if (item.older)
            out.Note("warning: " + item.component + " would go from version " + item.device + " to the older " +
                     item.image);
        older = older || item.older;
    }
    return older;
}

// A port gone from the system took the device with it, whatever the exchange saw.
void NoteVanishedPort(const std::string& port, Failure& cause)
{
    switch (cause.kind) {
    case FailureKind::NoDevice:
    case FailureKind::NoAnswer:
    case FailureKind::WrongAnswer:
    case FailureKind::Refused:
    case FailureKind::WriteFailed:
        break;
    default:
        return;
    }
    if (port.empty() || PlatformSerialDriver().Present(port))
        return;
    cause.kind = FailureKind::DeviceGone;
    cause.text = cause.text.empty() ? "the device went away" : cause.text + "; the device went away";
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

    JobResult result;
    const Prepared p = Prepare(port, image, settings.recovery, out, result);
    const bool older = WarnOfDowngrades(result.plan, out);
    if (settings.dryRun) {
        CompletePlan(port, p.file, p.facts, settings.recovery, result.plan);
        port.Close();
        return result;
    }
    if (older && settings.noDowngrade) {
        result.refused = true;
        result.report.message = MSG_REFUSED_DOWNGRADE;
        out.Message(MSG_REFUSED_DOWNGRADE, true);
        return result;
    }

    // Sent from memory: the bytes the inspection saw, or a copy the session takes of the file.
    CImageFile imageFile;
    CImageFileBytes fileBytes(imageFile);
    ImageOpener open = [&]() -> const IImageBytes* { return imageFile.Open(image.path) ? &fileBytes : nullptr; };
    DownloadOptions options;
    options.log = settings.log;
    options.logPath = settings.logPath;
    options.stop = settings.stop;
    JobSink sink(out, settings.recovery);
    CDownloadSession session = image.bytes ? CDownloadSession(port, *image.bytes, p.facts, sink, options)
                                           : CDownloadSession(port, open, p.facts, sink, options);
    out.SessionStarted(session, PlannedBytes(p.file, result.plan));

    result.ran = true;
    result.report = session.Run(p.lengths);
    imageFile.Close();
    NoteVanishedPort(port.m_szPortName, result.report.cause);
    out.Message(result.report.message, result.report.errorIcon);
    if (result.report.outcome == DownloadOutcome::Completed) {
        if (result.report.sent.empty())
            out.Note("already up to date");
        DownloadFacts after;
        FactsVersionSink again(after);
        ReadDeviceVersions(port, again);
        result.deviceModel = after.deviceModel;
    }
    result.port = port.m_szPortName;
    return result;
}
