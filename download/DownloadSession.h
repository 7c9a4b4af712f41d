// One download into one device: a session with a state, a progress sink, options and a report.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "download/Download.h"
#include "download/Failure.h"
#include "download/Progress.h"
#include "download/SendPlan.h"
#include "image/ImageBytes.h"
#include "os/Clock.h"
#include "serial/SerialPort.h"

namespace ostra::download {

// Where the download shows itself. Called on the session's thread.
class IDownloadSink {
public:
    virtual ~IDownloadSink() = default;
    virtual void Status(const std::string& text) = 0;
    // The window's bar, as CWindowBar draws it from the run's events.
    virtual void ProgressRange(uint16_t lower, uint16_t upper) = 0;
    virtual void ProgressPos(int pos) = 0;
    // Read at each moment the decision is due, so a change during the run counts from then on.
    virtual bool RecoveryMode() = 0;
    // A transfer reached its closing "END": "UI", "DSP", "GPS", "Sound data" or "GPS DB".
    virtual void Sent(const std::string& /*component*/) {}
    // Each packet acknowledged (step Acked), for front ends that draw their own progress.
    virtual void Progress(const ProgressEvent& /*event*/) {}
};

// What the window knows when the download starts.
struct DownloadFacts {
    bool fullImage = true;
    uint8_t fileModel = 0;
    uint8_t deviceModel = 0;
    uint8_t dbKind = 0;
    image::PerPiece<std::string> file;      // the image's version of each piece
    image::PerFirmware<std::string> device; // the device's version of each firmware
};

// The facts as the plan takes them; the lengths are those of the image the run reads.
ImageFacts ImageFactsOf(const DownloadFacts& facts, const image::PerPiece<uint32_t>& lengths);
DeviceVersions DeviceVersionsOf(const DownloadFacts& facts);

// The image's lengths as the run leaves them (the window keeps them).
struct DownloadLengths {
    image::PerPiece<uint32_t> length{};
    uint8_t header = 0;
};

struct DownloadOptions {
    bool log = false;                          // append the database write's log
    std::string logPath = TRANSFER_LOG_NAME;
    size_t blockLimit = SIZE_MAX;              // larger memory blocks are refused as if none were left
    os::IClock* clock = nullptr;                   // for the session's timing; the port's when null
    // Set from any thread (a signal handler included): no further packet is sent.
    const std::atomic<bool>* stop = nullptr;
    // What to send, decided by the caller from the image it inspected; the image the run reads must
    // carry the same pieces. Null: the run plans from its facts and the image it reads, with
    // "Recovery Mode" as the sink says at the start.
    const SendPlan* plan = nullptr;
};

// Opens the image when the run needs it; null when it cannot be opened. The run copies what it
// gives into memory at its start and sends from the copy.
using ImageOpener = std::function<const image::IImageBytes*()>;

enum class DownloadOutcome {
    Completed,
    Failed,          // a transfer aborted, or the last "END" was not acknowledged
    ModelMismatch,   // file or database made for another model
    OpenFailed,
    FileIncorrect,
    NoGps,           // GPS firmware for the model without GPS
    Interrupted,     // stopped from outside before its end
    Refused,         // the options forbid what the plan would send (older firmware); nothing was sent
};

// The text of the message box that ends a run of this outcome, and whether it has the error icon.
const char* OutcomeMessage(DownloadOutcome outcome);
bool OutcomeErrorIcon(DownloadOutcome outcome);
// How a plan's refusal ends the run; Completed for none.
DownloadOutcome RefusalOutcome(SendRefusal refusal);

// Where a run is: before its pieces, sending one of them (a state per piece, from Sending on, in
// the pieces' order), or ended.
enum class SessionState : uint8_t { Idle, Checking, Ended, Sending };
constexpr SessionState SendingState(Part part)
{
    return SessionState(static_cast<uint8_t>(SessionState::Sending) + image::Index(part));
}
// The piece a state sends; none for the states around them.
constexpr std::optional<Part> PartSent(SessionState state)
{
    const size_t at = static_cast<uint8_t>(state);
    const size_t first = static_cast<uint8_t>(SessionState::Sending);
    if (at < first || at - first >= PART_COUNT)
        return std::nullopt;
    return ALL_PARTS[at - first];
}
// The transfer a state stands for, as the status line names it; null for the states between them.
const char* TransferName(SessionState state);
// Whatever the exchange saw, a port that hung up took the device with it.
Failure AsThePortSawIt(Failure failure, const serial::CSerialPort& port);

struct DownloadReport {
    DownloadOutcome outcome = DownloadOutcome::Failed;
    const char* message = MSG_FAILED;
    bool errorIcon = false;
    // The end of run was carried out (status line cleared, progress moved); early stops leave both.
    bool ranToEnd = false;
    std::vector<std::string> sent;
    uint64_t bytesSent = 0;                    // payload bytes the device acknowledged
    SessionState stoppedIn = SessionState::Idle;
    uint32_t packet = 0;                       // the packet under way when it stopped
    Failure cause;                             // kind None when it completed; else why, and where
    uint32_t elapsedMs = 0;
    DownloadLengths lengths;
};

class CDownloadSession {
public:
    // image: the bytes that were inspected, held in memory and unchanged until Run returns; every
    // byte sent comes from them.
    CDownloadSession(serial::CSerialPort& port, const image::IImageBytes& image, const DownloadFacts& facts,
                     IDownloadSink& sink, const DownloadOptions& options = {});
    CDownloadSession(serial::CSerialPort& port, ImageOpener openImage, const DownloadFacts& facts, IDownloadSink& sink,
                     const DownloadOptions& options = {});
    CDownloadSession(const CDownloadSession&) = delete;
    CDownloadSession& operator=(const CDownloadSession&) = delete;

    // Runs to the end on the calling thread; the port is closed afterwards.
    DownloadReport Run(const DownloadLengths& lengths = {});

    SessionState State() const { return m_state.load(); }
    bool Stopped() const { return m_options.stop && m_options.stop->load(); }
    uint64_t BytesSent() const { return m_bytes.load(); }
    uint32_t Packet() const { return m_packet.load(); }

    // For the transfers.
    void EnterState(SessionState s)
    {
        m_state = s;
        m_packet = 0;
    }
    // Why a transfer gave up (the last word counts); the component is the one under way.
    void SetFailure(FailureKind kind, const std::string& text, std::optional<uint32_t> packet = std::nullopt);
    // A failure the run goes on after (a closing "END" not acknowledged); kept unless another comes.
    void NoteFailure(FailureKind kind, const std::string& text);
    void NoteFailure(const Failure& failure);
    // A transfer's failure: it stands, whatever came before.
    void Fail(const Failure& failure) { m_cause = failure; }
    // For a failure found outside a transfer: component null for none.
    void SetFailureAt(const char* component, FailureKind kind, const std::string& text,
                      std::optional<uint32_t> packet = std::nullopt);
    void ForgetFailure() { m_cause = Failure{}; }
    // The run ends because it was asked to stop; where a transfer said so, that stands.
    void MarkInterrupted();
    // Packet `index` of `packets` was acknowledged; the sink hears of it.
    void PacketAcked(uint32_t index, uint32_t packets, uint32_t payloadBytes);
    // A step of the transfer under way.
    void Step(ProgressStep step, uint32_t packet = 0, uint32_t packets = 0);
    // A step of the run itself, between transfers.
    void RunStep(ProgressStep step);
    // A step of the run for one piece, outside its transfer.
    void StepOf(Part part, ProgressStep step, uint32_t packets = 0);

private:
    serial::CSerialPort& m_port;
    const image::IImageBytes* m_image = nullptr;
    ImageOpener m_openImage;
    DownloadFacts m_facts;
    IDownloadSink& m_sink;
    DownloadOptions m_options;
    std::atomic<SessionState> m_state{SessionState::Idle};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint32_t> m_packet{0};
    Failure m_cause;  // the session's thread only
    // The run's listeners while Run is under way.
    IDownloadSink* m_runSink = nullptr;
    class CWindowBar* m_bar = nullptr;
    void Emit(const ProgressEvent& event);
};

}  // namespace ostra::download
