#include "download/DownloadSession.h"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "download/Components.h"
#include "download/TransferCommon.h"
#include "download/WindowBar.h"
#include "image/ImageFormat.h"
#include "image/ImageLayout.h"
#include "link/Queries.h"

namespace ostra::download {

namespace {

class Run {
public:
    Run(CDownloadSession& session, serial::CSerialPort& port, const image::IImageBytes* image, const ImageOpener& open,
        const DownloadFacts& facts, IDownloadSink& sink, const DownloadOptions& options, DownloadReport& report)
        : m_session(session), m_port(port), m_given(image), m_open(open), m_facts(facts), m_sink(sink),
          m_options(options), m_report(report)
    {
    }

    void Execute()
    {
        m_session.EnterState(SessionState::Checking);
        if (m_session.Stopped())
            return EndOfRun(false);
        const bool opened = OpenImage();
        if (opened)
            m_layout = image::ReadImageLayout(*m_image);
        MakePlan(opened);
        // The plan's refusals are carried out where the dialogue meets them: the model before the
        // image is looked at, the GPS once its header is read, the database's model before waking.
        if (m_plan.refusal == SendRefusal::WrongModel) {
            FailAsPlanned();
            return StopEarly(DownloadOutcome::ModelMismatch);
        }
        if (!opened)
            return StopEarly(DownloadOutcome::OpenFailed);
        if (!LayoutAsPlanned())
            return;
        if (!m_facts.fullImage) {
            m_report.lengths.length[Part::Db] = m_layout.send.dbLength;
            if (CheckBeforeWaking())
                RunSteps({{Part::Db, &Run::DatabaseStep}});
            return;
        }
        if (!CheckContainer() || !CheckBeforeWaking())
            return;

        // Which firmware goes out, before the first transfer.
        std::vector<Step> steps;
        for (const ComponentInfo& c : Components()) {
            if (IsFirmware(c.part) && m_plan.Sends(c.part))
                m_session.StepOf(c.part, ProgressStep::Planned, FirmwarePacketCount(FirmwareSize(c.part)));
            steps.push_back({c.part, IsFirmware(c.part)      ? &Run::FirmwareStep
                                     : c.part == Part::Sound ? &Run::SoundStep
                                                             : &Run::DatabaseStep});
        }
        m_session.RunStep(ProgressStep::Laid);
        RunSteps(steps);
    }

private:
    // The lengths of the pieces the image read carries (none when it could not be opened).
    image::PerPiece<uint32_t> LayoutLengths(bool opened) const
    {
        if (!opened)
            return {};
        const image::SendLayout& send = m_layout.send;
        image::PerPiece<uint32_t> lengths{};
        lengths[Part::Db] = send.dbLength;
        if (!m_layout.fullImage)
            return lengths;
        for (size_t i = 0; i < image::FIRMWARE_COUNT; ++i)
            lengths[i] = m_layout.firmwareLength[i];
        lengths[Part::Sound] = send.soundLength;
        return lengths;
    }

    // The one decision of the run: the caller's, or made here from the facts and the image read.
    void MakePlan(bool opened)
    {
        if (m_options.plan) {
            m_plan = *m_options.plan;
            return;
        }
        const SendOptions options{m_sink.RecoveryMode(), false};
        m_plan = PlanSend(ImageFactsOf(m_facts, LayoutLengths(opened)), DeviceVersionsOf(m_facts), options);
    }

    // The image read must still be of the kind inspected, carry the pieces planned, and not be too
    // short to hold them. False when the run has ended.
    bool LayoutAsPlanned()
    {
        const image::PerPiece<uint32_t> lengths = LayoutLengths(true);
        bool samePieces = m_layout.fullImage == m_facts.fullImage;
        for (Part part : ALL_PARTS)
            samePieces = samePieces && m_plan.Has(part) == (lengths[part] != 0);
        if (!samePieces) {
            m_session.SetFailureAt(nullptr, FailureKind::ImageChanged, "the image is not of the kind inspected");
            StopEarly(DownloadOutcome::FileIncorrect);
            return false;
        }
        m_fit = image::CheckLayoutFit(m_layout);
        if (m_fit == image::LayoutFit::TooShort) {
            StopEarly(DownloadOutcome::FileIncorrect);
            return false;
        }
        return true;
    }

    // A container's lengths into the report (the sizes replace the raw lengths as the run goes on),
    // then the rule on GPS data for the M5, the fit and the UI's closing mark.
    bool CheckContainer()
    {
        const image::SendLayout& send = m_layout.send;
        DownloadLengths& len = m_report.lengths;
        len.header = m_layout.headerLength;
        len.length[Part::Sound] = send.soundLength;
        for (size_t i = 0; i < image::FIRMWARE_COUNT; ++i)
            len.length[i] = static_cast<uint32_t>(send.firmwareSize[i]);
        // A run refused for its GPS data leaves that piece's raw length.
        len.length[Part::Gps] = m_layout.firmwareLength[Part::Gps];
        if (m_plan.refusal == SendRefusal::NoGps) {
            FailAsPlanned();
            StopEarly(DownloadOutcome::NoGps);
            return false;
        }
        len.length[Part::Gps] = static_cast<uint32_t>(send.firmwareSize[Part::Gps]);
        len.length[Part::Db] = send.dbLength;
        if (m_fit != image::LayoutFit::Fits) {
            StopEarly(DownloadOutcome::FileIncorrect);
            return false;
        }
        if (send.firmwareSize[Part::Ui] != 0 && !send.uiTailMarked) {
            m_session.SetFailureAt(NAME_UI, FailureKind::ImageUnreadable, "the component has no closing mark");
            StopEarly(DownloadOutcome::FileIncorrect);
            return false;
        }
        return true;
    }

    // One step of the plan; false once the run has ended.
    struct Step {
        Part part;
        bool (Run::*run)(Part);
    };

    void RunSteps(const std::vector<Step>& steps)
    {
        for (const Step& step : steps)
            if (!(this->*step.run)(step.part))
                return;
        EndOfRun(m_success && !m_session.Stopped());
    }

    // A firmware piece's size in the image: data area and descriptor.
    uint64_t FirmwareSize(Part part) const { return m_layout.send.firmwareSize[part]; }

    bool FirmwareStep(Part part)
    {
        const image::SendLayout& send = m_layout.send;
        const uint64_t size = FirmwareSize(part);
        if (size == 0 || !m_plan.Sends(part))
            return true;
        const ComponentInfo& c = ComponentOf(part);
        m_session.EnterState(SendingState(c.part));
        m_sink.Status(c.name);
        FirmwareJob job;
        job.which = c.wire;
        job.dataStart = send.firmwareStart[part];
        job.size = size;
        job.packets = FirmwarePacketCount(size);
        std::memcpy(job.headerTag, send.uiTag, image::TAG_SIZE);
        return Account(SendFirmware(Context(), job));
    }

    // Settles a piece whose version the device is asked for at its turn, with the piece's own query;
    // true when it goes out.
    bool SettleAsked(Part part)
    {
        return m_plan.Settle(
            part, [this] { return m_sink.RecoveryMode(); },
            [this, part] { return link::AskVersion(m_port, *ComponentOf(part).query); });
    }

    // The sound data when the device's differs, then the firmware's progress bar to its end.
    bool SoundStep(Part)
    {
        const uint32_t length = m_report.lengths.length[Part::Sound];
        if (length != 0 && !m_session.Stopped()) {
            const bool send = SettleAsked(Part::Sound);
            m_session.EnterState(SendingState(Part::Sound));
            if (send && !Account(SendSoundData(Context(), m_layout.send.soundStart, length)))
                return false;
        }
        m_session.RunStep(ProgressStep::SoundDone);
        return true;
    }

    // Every check the transfers make of the image, made before the device is woken, so that an image
    // failing any of them writes nothing. Each ends the run as the transfer would have. False when the
    // run has ended.
    bool CheckBeforeWaking()
    {
        const image::SendLayout& send = m_layout.send;
        struct Checked {
            const char* name;
            uint64_t size;
            uint32_t packets;
            int64_t tailAt;      // where the closing "DRSW" and tag lie
            const char* tag;     // the tag the transfer requires; null: any
        };
        const auto tailOf = [](int64_t start, uint64_t size) {
            return start + static_cast<int64_t>(size) - int64_t{image::COMPONENT_TAIL_SIZE};
        };
        std::vector<Checked> pieces;
        if (m_facts.fullImage) {
            for (const ComponentInfo& c : Components()) {
                if (!IsFirmware(c.part))
                    continue;
                const uint64_t size = send.firmwareSize[c.part];
                pieces.push_back({c.name, size, FirmwarePacketCount(size), tailOf(send.firmwareStart[c.part], size),
                                  c.tagRequired ? c.tag : nullptr});
            }
            const ComponentInfo& sound = ComponentOf(Part::Sound);
            pieces.push_back(
                {sound.name, send.soundLength, send.soundLength / wire::SOUND_PACKET, send.soundTail, sound.tag});
        }
        for (const Checked& p : pieces) {
            if (p.size == 0)
                continue;
            const auto tag = TailTag(Context(), p.tailAt);
            if (!tag) {
                m_session.SetFailureAt(p.name, FailureKind::ImageUnreadable, "the component has no closing mark");
                StopEarly(DownloadOutcome::FileIncorrect);
                return false;
            }
            if (p.tag && *tag != p.tag)
                return Refuse(p.name, {TransferResult::Aborted, FailureKind::ImageUnreadable,
                                       std::string("the image's tag is not ") + p.tag});
            if (const auto fault = CountFault(p.name, p.packets))
                return Refuse(p.name, *fault);
        }
        const uint32_t dbLength = m_report.lengths.length[Part::Db];
        if (dbLength == 0)
            return CarryOutDowngradeRefusal();
        DbTail tail;
        const int64_t body = m_facts.fullImage ? send.dbBody : 0;
        if (const auto fault = ReadDbTail(Context(), body, dbLength, m_facts.dbKind, tail))
            return Refuse(NAME_DB, *fault);
        if (const auto fault = CountFault(NAME_DB, DbPacketCount(dbLength)))
            return Refuse(NAME_DB, *fault);
        if (m_plan.refusal == SendRefusal::DbWrongModel) {
            m_session.EnterState(SendingState(Part::Db));
            m_modelMismatch = true;
            EndOfRun(false);
            return false;
        }
        return CarryOutDowngradeRefusal();
    }

    // Older firmware the options forbid: refused before the device is woken. False when refused.
    bool CarryOutDowngradeRefusal()
    {
        if (m_plan.refusal != SendRefusal::Downgrade)
            return true;
        StopEarly(DownloadOutcome::Refused);
        return false;
    }

    // The plan's refusal, with the plan's own words.
    void FailAsPlanned()
    {
        const Failure& f = m_plan.failure;
        m_session.SetFailureAt(f.component.empty() ? nullptr : f.component.c_str(), f.kind, f.text);
    }

    bool Refuse(const char* component, const ImageFault& fault)
    {
        m_session.SetFailureAt(component, fault.kind, fault.text);
        if (fault.result == TransferResult::FileIncorrect)
            StopEarly(DownloadOutcome::FileIncorrect);
        else
            EndOfRun(false);
        return false;
    }

    TransferContext& Context()
    {
        if (!m_ctx)
            m_ctx.emplace(TransferContext{m_port, *m_image, m_sink, m_session, m_options, Failure{}});
        return *m_ctx;
    }

    // The image the run sends from: the one given, or a copy of what the opener gives.
    bool OpenImage()
    {
        if (m_given) {
            m_image = m_given;
            return true;
        }
        const image::IImageBytes* opened = m_open ? m_open() : nullptr;
        std::vector<uint8_t> bytes;
        if (!opened || !image::ReadAllBytes(*opened, bytes)) {
            m_session.SetFailureAt(nullptr, FailureKind::ImageUnreadable,
                                   opened ? "the image cannot be read in full" : "the image cannot be opened");
            return false;
        }
        m_copy = image::CMemoryImage(std::move(bytes));
        m_image = &m_copy;
        return true;
    }

    bool DatabaseStep(Part)
    {
        const uint32_t dbLength = m_report.lengths.length[Part::Db];
        if (dbLength == 0)
            return true;
        m_session.EnterState(SendingState(Part::Db));
        if (m_session.Stopped()) {
            EndOfRun(false);
            return false;
        }
        // The switch is read only when the device's model makes the device's date count.
        if (SettleAsked(Part::Db))
            return Account(SendDatabase(Context(), m_facts.fullImage ? m_layout.send.dbBody : 0, dbLength,
                                        m_facts.dbKind));
        m_session.StepOf(Part::Db, ProgressStep::Skipped, DbPacketCount(dbLength));
        return true;
    }

    // Takes a transfer's outcome into the result; false when the run has ended.
    bool Account(const TransferOutcome& o)
    {
        switch (o.result) {
        case TransferResult::EndAcked:
            // The last "END" decides: an earlier one not acknowledged no longer counts.
            m_success = true;
            m_session.ForgetFailure();
            return true;
        case TransferResult::EndNotAcked:
            m_success = false;
            m_session.NoteFailure(o.failure);
            return true;
        case TransferResult::FileIncorrect:
            m_session.SetFailure(FailureKind::ImageUnreadable, "the component has no closing mark");
            StopEarly(DownloadOutcome::FileIncorrect);
            return false;
        case TransferResult::Aborted:
            m_session.Fail(o.failure);
            break;
        }
        EndOfRun(false);
        return false;
    }

    // Exits that leave the status line and the progress bar as they are.
    void StopEarly(DownloadOutcome outcome)
    {
        m_port.Close();
        m_report.outcome = outcome;
        m_report.message = OutcomeMessage(outcome);
        m_report.errorIcon = OutcomeErrorIcon(outcome);
        if (outcome == DownloadOutcome::FileIncorrect)
            m_session.NoteFailure(FailureKind::ImageUnreadable, "the image is not correct");
    }

    void EndOfRun(bool success)
    {
        m_port.Close();
        m_report.ranToEnd = true;
        m_sink.Status("");
        if (!success) {
            m_session.RunStep(ProgressStep::RunFailed);
            m_report.outcome = m_modelMismatch ? DownloadOutcome::ModelMismatch : DownloadOutcome::Failed;
            if (m_modelMismatch) {
                FailAsPlanned();
            } else if (m_session.Stopped()) {
                m_report.outcome = DownloadOutcome::Interrupted;
                m_session.MarkInterrupted();
            }
            m_session.NoteFailure(FailureKind::WrongAnswer, "the device did not acknowledge the end");
        } else {
            m_session.RunStep(ProgressStep::RunCompleted);
            m_report.outcome = DownloadOutcome::Completed;
        }
        m_report.message = OutcomeMessage(m_report.outcome);
        m_report.errorIcon = OutcomeErrorIcon(m_report.outcome);
    }

    CDownloadSession& m_session;
    serial::CSerialPort& m_port;
    const image::IImageBytes* m_given;
    const ImageOpener& m_open;
    const DownloadFacts& m_facts;
    IDownloadSink& m_sink;
    const DownloadOptions& m_options;
    DownloadReport& m_report;
    const image::IImageBytes* m_image = nullptr;
    image::CMemoryImage m_copy;
    std::optional<TransferContext> m_ctx;
    image::ImageLayout m_layout;
    image::LayoutFit m_fit = image::LayoutFit::Fits;
    SendPlan m_plan;
    bool m_success = true;
    bool m_modelMismatch = false;
};

// Records what reached its closing "END" before passing it on.
class RecordingSink : public IDownloadSink {
public:
    RecordingSink(IDownloadSink& inner, std::vector<std::string>& sent) : m_inner(inner), m_sent(sent) {}
    void Status(const std::string& text) override { m_inner.Status(text); }
    void ProgressRange(uint16_t lower, uint16_t upper) override { m_inner.ProgressRange(lower, upper); }
    void ProgressPos(int pos) override { m_inner.ProgressPos(pos); }
    bool RecoveryMode() override { return m_inner.RecoveryMode(); }
    void Sent(const std::string& component) override
    {
        m_sent.push_back(component);
        m_inner.Sent(component);
    }
    void Progress(const ProgressEvent& event) override { m_inner.Progress(event); }

private:
    IDownloadSink& m_inner;
    std::vector<std::string>& m_sent;
};

}  // namespace

const char* OutcomeMessage(DownloadOutcome outcome)
{
    switch (outcome) {
    case DownloadOutcome::Completed: return MSG_COMPLETED;
    case DownloadOutcome::Failed: return MSG_FAILED;
    case DownloadOutcome::ModelMismatch: return MSG_MODEL;
    case DownloadOutcome::OpenFailed: return MSG_OPEN_FAILED;
    case DownloadOutcome::FileIncorrect: return MSG_FILE_INCORRECT;
    case DownloadOutcome::NoGps: return MSG_NO_GPS;
    case DownloadOutcome::Interrupted: return MSG_INTERRUPTED;
    case DownloadOutcome::Refused: return MSG_REFUSED_DOWNGRADE;
    }
    return MSG_FAILED;
}

bool OutcomeErrorIcon(DownloadOutcome outcome)
{
    switch (outcome) {
    case DownloadOutcome::Failed:
    case DownloadOutcome::ModelMismatch:
    case DownloadOutcome::Interrupted:
    case DownloadOutcome::Refused:
        return true;
    default:
        return false;
    }
}

DownloadOutcome RefusalOutcome(SendRefusal refusal)
{
    switch (refusal) {
    case SendRefusal::None: return DownloadOutcome::Completed;
    case SendRefusal::WrongModel:
    case SendRefusal::DbWrongModel: return DownloadOutcome::ModelMismatch;
    case SendRefusal::NoGps: return DownloadOutcome::NoGps;
    case SendRefusal::Downgrade: return DownloadOutcome::Refused;
    }
    return DownloadOutcome::Failed;
}

const char* TransferName(SessionState state)
{
    const ComponentInfo* c = ComponentIn(state);
    return c ? c->name : nullptr;
}

ImageFacts ImageFactsOf(const DownloadFacts& f, const image::PerPiece<uint32_t>& lengths)
{
    ImageFacts image;
    image.fullImage = f.fullImage;
    image.model = f.fileModel;
    image.dbKind = f.dbKind;
    image.length = lengths;
    image.version = f.file;
    return image;
}

DeviceVersions DeviceVersionsOf(const DownloadFacts& f)
{
    DeviceVersions device;
    device.model = f.deviceModel;
    device.firmware = f.device;
    return device;
}

CDownloadSession::CDownloadSession(serial::CSerialPort& port, const image::IImageBytes& image,
                                   const DownloadFacts& facts, IDownloadSink& sink, const DownloadOptions& options)
    : m_port(port), m_image(&image), m_facts(facts), m_sink(sink), m_options(options)
{
}

CDownloadSession::CDownloadSession(serial::CSerialPort& port, ImageOpener openImage, const DownloadFacts& facts,
                                   IDownloadSink& sink, const DownloadOptions& options)
    : m_port(port), m_openImage(std::move(openImage)), m_facts(facts), m_sink(sink), m_options(options)
{
}

void CDownloadSession::SetFailureAt(const char* component, FailureKind kind, const std::string& text,
                                    std::optional<uint32_t> packet)
{
    m_cause = AsThePortSawIt({kind, component ? component : "", packet, text}, m_port);
}

Failure AsThePortSawIt(Failure failure, const serial::CSerialPort& port)
{
    if (failure.kind != FailureKind::Interrupted && failure.kind != FailureKind::None && port.DeviceGone()) {
        failure.kind = FailureKind::DeviceGone;
        failure.text = "the device went away";
    }
    return failure;
}

void CDownloadSession::NoteFailure(const Failure& failure)
{
    if (m_cause.kind == FailureKind::None)
        m_cause = failure;
}

void CDownloadSession::SetFailure(FailureKind kind, const std::string& text, std::optional<uint32_t> packet)
{
    SetFailureAt(TransferName(m_state.load()), kind, text, packet);
}

// Keeps the first cause: a general text given late cannot hide the exact one an exchange recorded.
// SetFailure, by contrast, overwrites.
void CDownloadSession::NoteFailure(FailureKind kind, const std::string& text)
{
    if (m_cause.kind == FailureKind::None)
        SetFailure(kind, text);
}

namespace {

// The piece a transfer's state stands for; Ui for the states between them.
Part PartOf(SessionState state)
{
    const ComponentInfo* c = ComponentIn(state);
    return c ? c->part : Part::Ui;
}

}  // namespace

void CDownloadSession::Emit(const ProgressEvent& event)
{
    if (event.step == ProgressStep::Acked && m_runSink)
        m_runSink->Progress(event);
    if (m_bar)
        m_bar->On(event);
}

void CDownloadSession::PacketAcked(uint32_t index, uint32_t packets, uint32_t payloadBytes)
{
    m_packet = index + 1;
    m_bytes += payloadBytes;
    Step(ProgressStep::Acked, index, packets);
}

void CDownloadSession::Step(ProgressStep step, uint32_t packet, uint32_t packets)
{
    const SessionState state = m_state.load();
    const char* component = TransferName(state);
    Emit({component ? component : "", packet, packets, m_bytes.load(), step, PartOf(state)});
}

void CDownloadSession::RunStep(ProgressStep step) { Emit({"", 0, 0, m_bytes.load(), step, Part::Ui}); }

void CDownloadSession::StepOf(Part part, ProgressStep step, uint32_t packets)
{
    Emit({PartName(part), 0, packets, m_bytes.load(), step, part});
}

// Writes the cause directly, replacing one already noted and leaving out the port check in
// SetFailureAt. An interruption already recorded is kept as it is, together with any packet number
// stored with it.
void CDownloadSession::MarkInterrupted()
{
    if (m_cause.kind == FailureKind::Interrupted)
        return;
    const char* component = TransferName(m_state.load());
    m_cause.component = component ? component : "";
    m_cause.kind = FailureKind::Interrupted;
    m_cause.text = INTERRUPTED_TEXT;
}

DownloadReport CDownloadSession::Run(const DownloadLengths& lengths)
{
    os::IClock& clock = m_options.clock ? *m_options.clock : m_port.Clock();
    const uint32_t start = clock.TickMs();
    DownloadReport report;
    report.lengths = lengths;
    m_bytes = 0;
    m_cause = Failure{};
    RecordingSink sink(m_sink, report.sent);
    CWindowBar bar(sink);
    m_runSink = &sink;
    m_bar = &bar;
    download::Run(*this, m_port, m_image, m_openImage, m_facts, sink, m_options, report).Execute();
    m_runSink = nullptr;
    m_bar = nullptr;
    report.stoppedIn = m_state.load();
    if (report.outcome != DownloadOutcome::Completed)
        report.cause = m_cause;
    report.packet = m_packet.load();
    report.bytesSent = m_bytes.load();
    report.elapsedMs = clock.TickMs() - start;
    m_state = SessionState::Ended;
    return report;
}

}  // namespace ostra::download
