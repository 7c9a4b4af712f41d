#include "app/DownloadJob.h"

#include "app/WindowPieces.h"
#include "download/Components.h"
#include "image/ImageFileBytes.h"
#include "image/ImageFormat.h"
#include "image/Inspection.h"
#include "wire/Wire.h"

namespace ostra::app {

namespace {

// The device side of the facts, as a reading of the versions leaves them.
class FactsVersionSink : public CFieldVersionSink {
public:
    explicit FactsVersionSink(download::DownloadFacts& facts) : m_facts(facts) {}
    void DeviceModel(uint8_t model) override { m_facts.deviceModel = model; }
    void DeviceVersion(wire::Component which, const std::string& text) override
    {
        m_facts.device[download::FirmwareOnWire(which).part] = text;
    }

private:
    download::DownloadFacts& m_facts;
};

// Message boxes of the inspection go to the job's output; the texts are not shown.
class JobInspectionSink : public image::IInspectionSink {
public:
    explicit JobInspectionSink(IJobOutput& out) : m_out(out) {}
    void ShowText(image::FileField, const std::string&) override {}
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { m_out.Message(text, false); }

private:
    IJobOutput& m_out;
};

// The inspection of the image into the facts; values it does not reach stay as they were.
void Inspect(const JobImage& image, bool fromDownload, image::FileFacts& file, IJobOutput& out)
{
    JobInspectionSink sink(out);
    if (image.bytes) {
        image::InspectImage(*image.bytes, file, sink, !fromDownload);
        return;
    }
    image::CImageFile f;
    if (f.Open(image.path))
        image::InspectImage(image::CImageFileBytes(f), file, sink, !fromDownload);
}

download::DownloadFacts FactsOf(const image::FileFacts& file)
{
    download::DownloadFacts f;
    f.fullImage = file.fullImage;
    f.fileModel = file.fileModel;
    f.dbKind = file.dbKind;
    f.file = file.version;
    return f;
}

// The session's sink: the job's output, and the recovery switch of its settings.
class JobSink : public download::IDownloadSink {
public:
    JobSink(IJobOutput& out, bool recovery) : m_out(out), m_recovery(recovery) {}
    void Status(const std::string& text) override { m_out.Status(text); }
    // The window's bar is not a job's: its output draws from the packets.
    void ProgressRange(uint16_t, uint16_t) override {}
    void ProgressPos(int) override {}
    bool RecoveryMode() override { return m_recovery; }
    void Sent(const std::string& component) override { m_out.Sent(component); }
    void Progress(const download::ProgressEvent& event) override { m_out.Progress(event); }

private:
    IJobOutput& m_out;
    bool m_recovery;
};

// The image as the plan sees it.
download::ImageFacts PlanImage(const image::FileFacts& file)
{
    download::ImageFacts image;
    image.fullImage = file.fullImage;
    image.model = file.fileModel;
    image.dbKind = file.dbKind;
    image.length = file.length;
    image.version = file.version;
    // A database image's sound length is not a piece it carries.
    if (!file.fullImage)
        image.length[download::Part::Sound] = 0;
    return image;
}

// Payload bytes of everything present, as an upper bound of what a run sends.
uint64_t PlannedBytes(const image::FileFacts& file, const download::ImageFacts& image,
                      const std::vector<download::PlanItem>& firmware)
{
    uint64_t bytes = 0;
    for (const download::PlanItem& item : firmware)
        if (item.send)
            bytes += uint64_t{download::FirmwarePacketCount(download::ComponentSize(image.length[item.part]))} *
                     wire::FW_PACKET;
    bytes += uint64_t{file.Length(download::Part::Sound) / wire::SOUND_PACKET} * wire::SOUND_PACKET;
    bytes += uint64_t{download::DbPacketCount(file.Length(download::Part::Db))} * wire::DB_PACKET;
    return bytes;
}

// A dry run's whole plan: each piece settled as the run would settle it when its turn came, the
// device asked what the run would ask. A plan already refused asks nothing more: the run would not
// get that far.
std::vector<download::PlanItem> CompletePlan(serial::CSerialPort& port, bool recovery, download::SendPlan plan)
{
    if (plan.refusal != download::SendRefusal::None)
        return plan.items;
    const auto switchOn = [recovery] { return recovery; };
    const auto ask = [&port](download::Part part) {
        return [&port, part] { return link::AskVersion(port, *download::ComponentOf(part).query); };
    };
    if (plan.Has(download::Part::Sound)) {
        plan.Settle(download::Part::Sound, switchOn, ask(download::Part::Sound));
        port.Close();
    }
    plan.Settle(download::Part::Db, switchOn, ask(download::Part::Db));
    return plan.items;
}

// What the job knows before it sends: the image's facts, the device's versions, the plan.
struct Prepared {
    image::FileFacts file;
    download::DownloadFacts facts;
    download::DownloadLengths lengths;
    download::ImageFacts image;
    download::DeviceVersions device;
    download::SendPlan plan;  // the device's sound and database versions not yet asked
};

// The image inspected, the device read, the image inspected again, as "Start Download" does.
Prepared Prepare(serial::CSerialPort& port, const JobImage& image, const download::SendOptions& options,
                 IJobOutput& out, JobResult& result)
{
    Prepared p;
    Inspect(image, false, p.file, out);
    download::DownloadFacts device;
    FactsVersionSink versions(device);
    result.answered = link::ReadDeviceVersions(port, versions);
    if (result.answered)
        out.Note(std::string("device ") + image::ModelName(device.deviceModel) + " on " + port.m_szPortName);
    Inspect(image, true, p.file, out);
    p.facts = FactsOf(p.file);
    p.facts.deviceModel = device.deviceModel;
    p.facts.device = device.device;
    p.lengths.length = p.file.length;
    p.lengths.header = p.file.headerLength;
    p.image = PlanImage(p.file);
    p.device = download::DeviceVersionsOf(p.facts);
    p.plan = download::PlanSend(p.image, p.device, options);
    for (const download::PlanItem& item : p.plan.items)
        if (image::IsFirmware(item.part))
            result.plan.push_back(item);
    result.port = port.m_szPortName;
    result.deviceModel = p.facts.deviceModel;
    return p;
}

// Why the first reading of the versions got nothing.
download::Failure SilenceFailure(bool heard)
{
    if (heard)
        return {download::FailureKind::NoAnswer, "", std::nullopt, "the device did not answer the model query"};
    return {download::FailureKind::NoDevice, "", std::nullopt, "no device answered"};
}

// The verdict the run would reach, for a dry run: what the plan refuses ends the run as the session
// ends it.
void DryRunVerdict(const Prepared& p, bool heard, JobResult& result, IJobOutput& out)
{
    download::DownloadReport& r = result.report;
    if (p.plan.refusal == download::SendRefusal::None) {
        if (!result.answered)
            r.cause = SilenceFailure(heard);
        return;
    }
    r.outcome = download::RefusalOutcome(p.plan.refusal);
    r.message = download::OutcomeMessage(r.outcome);
    r.errorIcon = download::OutcomeErrorIcon(r.outcome);
    r.cause = p.plan.failure;
    result.refused = r.outcome == download::DownloadOutcome::Refused;
    // A device that never told its model is not of another model: say what happened instead.
    if (!result.answered && !result.refused)
        r.cause = SilenceFailure(heard);
    out.Message(r.message, r.errorIcon);
}

// Warns of every component that would go back to an older version.
void WarnOfDowngrades(const std::vector<download::PlanItem>& plan, IJobOutput& out)
{
    for (const download::PlanItem& item : plan)
        if (item.older)
            out.Note("warning: " + item.component + " would go from version " + item.device + " to the older " +
                     item.image);
}

// A port gone from the system took the device with it, whatever the exchange saw.
void NoteVanishedPort(const std::string& port, bool replaced, download::Failure& cause)
{
    switch (cause.kind) {
    case download::FailureKind::NoDevice:
    case download::FailureKind::NoAnswer:
    case download::FailureKind::WrongAnswer:
    case download::FailureKind::Refused:
    case download::FailureKind::WriteFailed:
        break;
    default:
        return;
    }
    if (port.empty() || (!replaced && serial::PlatformSerialDriver().Present(port)))
        return;
    cause.kind = download::FailureKind::DeviceGone;
    cause.text = cause.text.empty() ? "the device went away" : cause.text + "; the device went away";
}

}  // namespace

JobResult RunDownloadJob(const JobImage& image, const JobSettings& settings, IJobOutput& out)
{
    serial::CSerialPort port;
    if (!settings.ports.empty())
        port.SetPortList(settings.ports);
    // The port the device answers on is ours until the job ends; other tools pass it by.
    port.HoldClaim(true);
    port.SetTrace(settings.trace);

    // Whether any device announced itself, to tell a silent device from none.
    bool heard = false;
    port.SetScanObserver([&heard, observer = settings.scanObserver](const serial::ScanNote& note) {
        heard = heard || note.kind == serial::ScanNote::Kind::Answered;
        if (observer)
            observer(note);
    });

    JobResult result;
    const download::SendOptions plan{settings.recovery, settings.noDowngrade};
    const Prepared p = Prepare(port, image, plan, out, result);
    WarnOfDowngrades(result.plan, out);
    if (settings.dryRun) {
        DryRunVerdict(p, heard, result, out);
        result.plan = CompletePlan(port, settings.recovery, p.plan);
        port.Close();
        return result;
    }

    // Sent from memory: the bytes the inspection saw, or a copy the session takes of the file.
    image::CImageFile imageFile;
    image::CImageFileBytes fileBytes(imageFile);
    download::ImageOpener open = [&]() -> const image::IImageBytes* {
        return imageFile.Open(image.path) ? &fileBytes : nullptr;
    };
    download::DownloadOptions options;
    options.log = settings.log;
    options.logPath = settings.logPath;
    options.stop = settings.stop;
    options.plan = &p.plan;
    JobSink sink(out, settings.recovery);
    download::CDownloadSession session = image.bytes
                                             ? download::CDownloadSession(port, *image.bytes, p.facts, sink, options)
                                             : download::CDownloadSession(port, open, p.facts, sink, options);
    out.SessionStarted(PlannedBytes(p.file, p.image, result.plan));

    result.report = session.Run(p.lengths);
    imageFile.Close();
    result.refused = result.report.outcome == download::DownloadOutcome::Refused;
    result.ran = !result.refused && p.plan.refusal == download::SendRefusal::None;
    // A device that never told its model is not of another model: say what happened instead.
    if (!result.answered && p.plan.refusal != download::SendRefusal::None && !result.refused)
        result.report.cause = SilenceFailure(heard);
    NoteVanishedPort(port.m_szPortName, port.DeviceReplaced(), result.report.cause);
    out.Message(result.report.message, result.report.errorIcon);
    if (result.report.outcome == download::DownloadOutcome::Completed) {
        if (result.report.sent.empty())
            out.Note("already up to date");
        download::DownloadFacts after;
        FactsVersionSink again(after);
        link::ReadDeviceVersions(port, again);
        result.deviceModel = after.deviceModel;
    }
    result.port = port.m_szPortName;
    return result;
}

}  // namespace ostra::app
