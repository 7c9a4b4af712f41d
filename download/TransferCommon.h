// Small pieces shared by the write exchanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/Download.h"
#include "download/DownloadSession.h"
#include "download/TransferLog.h"
#include "image/ImageBytes.h"
#include "image/ImageFormat.h"
#include "link/Link.h"

namespace ostra::download {

// "within 100 ms"
inline std::string Within(uint32_t ms) { return "within " + std::to_string(ms) + " ms"; }

// What every transfer works with.
struct TransferContext {
    serial::CSerialPort& port;
    const image::IImageBytes& image;
    IDownloadSink& sink;
    CDownloadSession& session;
    const DownloadOptions& options;

    // A step of the transfer, for whoever draws its progress.
    void Step(ProgressStep step, uint32_t packet = 0, uint32_t packets = 0) { session.Step(step, packet, packets); }
    // Reads count bytes at offset; false when they are not all there (a negative offset included).
    bool ReadAt(int64_t offset, void* buffer, size_t count) const
    {
        return offset >= 0 && image.ReadAt(static_cast<uint64_t>(offset), buffer, count) == count;
    }
    void Sent(const char* component) { sink.Sent(component); }
    // Why the transfer under way stopped (or how its "END" went); the transfer returns it.
    Failure failure;
    // Ends the transfer, saying what happened; a port that hung up makes any failure the device's going.
    TransferResult Abort(FailureKind kind, const std::string& why, std::optional<uint32_t> packet = std::nullopt)
    {
        failure = Seen(kind, why, packet);
        return TransferResult::Aborted;
    }
    // A failure the transfer goes on after: its closing "END" not acknowledged.
    void Note(FailureKind kind, const std::string& why)
    {
        if (failure.kind == FailureKind::None)
            failure = Seen(kind, why, std::nullopt);
    }
    // The transfer's end, with its failure; the next one starts without.
    TransferOutcome Outcome(TransferResult result)
    {
        TransferOutcome o{result, std::move(failure)};
        failure = Failure{};
        return o;
    }
    // Ends the transfer because the run was asked to stop.
    TransferResult Interrupted(std::optional<uint32_t> packet = std::nullopt)
    {
        return Abort(FailureKind::Interrupted, INTERRUPTED_TEXT, packet);
    }
    bool Stopped() const { return session.Stopped(); }

private:
    Failure Seen(FailureKind kind, const std::string& why, std::optional<uint32_t> packet) const
    {
        const char* component = TransferName(session.State());
        return AsThePortSawIt({kind, component ? component : "", packet, why}, port);
    }
};

// The opening's moments as steps of the transfer.
class OpeningSteps : public link::IOpeningSteps {
public:
    explicit OpeningSteps(TransferContext& ctx) : m_ctx(ctx) {}
    void AfterWakeUp() override { m_ctx.Step(ProgressStep::Woken); }
    void AfterOpen() override { m_ctx.Step(ProgressStep::Opened); }
    void AfterSyn() override { m_ctx.Step(ProgressStep::Syn); }
    void AfterSynEcho() override { m_ctx.Step(ProgressStep::SynEcho); }

private:
    TransferContext& m_ctx;
};

// Why the opening of a write exchange failed.
inline std::string OpeningFailure(link::Opening o, uint32_t synTimeoutMs)
{
    return o == link::Opening::NoDevice ? "no device answered the wake-up" : "no SYN echo " + Within(synTimeoutMs);
}
inline FailureKind OpeningKind(link::Opening o)
{
    return o == link::Opening::NoDevice ? FailureKind::NoDevice : FailureKind::NoAnswer;
}
// Silence is no answer; anything else is the wrong one.
inline FailureKind AnswerKind(link::WordResult r)
{
    return r == link::WordResult::Silence ? FailureKind::NoAnswer : FailureKind::WrongAnswer;
}

// Writes whose result is looked at: false when the port did not take every byte.
bool PutByte(serial::CSerialPort& port, uint8_t value);
bool PutBytes(serial::CSerialPort& port, const uint8_t* bytes, size_t count);
// A word as three single-byte writes, as the link sends every word.
bool PutWord(serial::CSerialPort& port, const char* word);
bool PutBytewise(serial::CSerialPort& port, const uint8_t* bytes, size_t count);
// The failure of a write: the port would not take the bytes.
inline TransferResult WriteFailed(TransferContext& ctx, const std::string& what,
                                  std::optional<uint32_t> packet = std::nullopt)
{
    return ctx.Abort(FailureKind::WriteFailed, "the port did not take " + what, packet);
}

// What every transfer's phases share: the context, and ending with a failure from inside a phase.
class TransferPhases {
protected:
    explicit TransferPhases(TransferContext& ctx) : m_ctx(ctx) {}
    bool Fail(FailureKind kind, const std::string& why, std::optional<uint32_t> packet = std::nullopt)
    {
        m_ctx.Abort(kind, why, packet);
        return false;
    }
    bool WriteFail(const std::string& what, std::optional<uint32_t> packet = std::nullopt)
    {
        WriteFailed(m_ctx, what, packet);
        return false;
    }
    // After the acknowledged count the device releases the packets with a byte of its own; NAK
    // refuses them. What is left on the line is then dropped.
    bool AwaitRelease(uint32_t timeoutMs)
    {
        uint8_t release = 0;
        if (!m_ctx.port.ReadByteTimeout(timeoutMs, &release))
            return Fail(FailureKind::NoAnswer, "nothing after the count " + Within(timeoutMs));
        if (release == wire::NAK)
            return Fail(FailureKind::Refused, "NAK after the count");
        m_ctx.port.Purge();
        return true;
    }

    TransferContext& m_ctx;
};

// A block the size of a component; null when it is over the limit or the memory cannot be had.
std::unique_ptr<uint8_t[]> AllocateBlock(size_t bytes, size_t limit);

uint8_t Checksum(const uint8_t* data, size_t len);

enum class Echo { Match, Wrong, Silence };
// Room for the frames the dialogues echo (four bytes at most).
constexpr size_t MAX_ECHO = 8;
// Reads len bytes into a buffer first filled with the complement of what is expected, so that an
// answer that arrives short can never match. A len over MAX_ECHO is Wrong, and nothing is read.
Echo ReadEcho(serial::CSerialPort& port, uint32_t timeoutMs, const uint8_t* expected, size_t len);

// Retry counter of a phase: the failure that brings it to RETRY_LIMIT aborts.
struct Retries {
    int count = 0;
    void Reset() { count = 0; }
    // Counts a failure; true when the budget is used up.
    bool Fail() { return ++count >= wire::RETRY_LIMIT; }
    bool UsedUp() const { return count >= wire::RETRY_LIMIT; }
};

// Why a send-until-acknowledged step ended: silence, or the retries used up.
inline std::string Refusal(const Retries& r, const std::string& what, uint32_t timeoutMs)
{
    return r.UsedUp() ? what + " refused five times" : "no answer to " + what + " " + Within(timeoutMs);
}
inline FailureKind RefusalKind(const Retries& r) { return r.UsedUp() ? FailureKind::Refused : FailureKind::NoAnswer; }

// Each echoed frame: send, read the echo, ACK it; silence is a failure without NAK; a wrong echo is
// a failure answered with NAK unless it is the one that aborts. The budget runs out (UsedUp), or a
// write is not taken (WriteFailed). A frame whose value did not fit its 16-bit field (matchable
// false) is never acknowledged.
struct EchoedFrameShape {
    const uint8_t* frame;
    size_t len;
    bool oneWrite;
    uint32_t timeoutMs;
    bool matchable = true;
};
enum class Echoed { Ok, UsedUp, WriteFailed };
Echoed EchoedFrame(serial::CSerialPort& port, Retries& retries, const EchoedFrameShape& shape,
                   const std::function<void()>& beforeRead = {});
// Notes (for the run's end) a closing "END" answered with `b`, or not at all (any false).
void NoteEndNotAcked(TransferContext& ctx, bool any, uint8_t b, uint32_t timeoutMs);
// Ends the transfer after an echoed frame that did not go through.
TransferResult EchoFailure(TransferContext& ctx, Echoed e, const std::string& what);

// A 16-bit count as its two little-endian bytes.
inline void PutLE16(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}
constexpr uint32_t MAX_COUNT16 = 0xFFFF;

// What the transfers would refuse in the image, found before the device is woken.
struct ImageFault {
    TransferResult result = TransferResult::Aborted;  // FileIncorrect, or Aborted
    FailureKind kind = FailureKind::ImageUnreadable;
    std::string text;
};
// A component's (or the sound data's) closing 7 bytes at `at`: its tag after "DRSW"; none without.
std::optional<std::string> TailTag(const TransferContext& ctx, int64_t at);
// The database tail as the write reads it: the check value (not 0) and a kind magic.
struct DbTail {
    uint8_t bytes[image::DB_TAIL_SIZE] = {};
    uint16_t check = 0;
};
std::optional<ImageFault> ReadDbTail(const TransferContext& ctx, int64_t bodyStart, uint32_t dbLength,
                                     uint8_t dbKind, DbTail& tail);
// A packet count the device's 16-bit field cannot carry: no transfer of it can succeed.
std::optional<ImageFault> CountFault(const char* component, uint32_t packets);

// The transfers run on the session's thread with the port held and the image open.
TransferOutcome SendFirmware(TransferContext& ctx, const FirmwareJob& job);
TransferOutcome SendSoundData(TransferContext& ctx, int64_t dataStart, uint32_t soundLength);
TransferOutcome SendDatabase(TransferContext& ctx, int64_t bodyStart, uint32_t dbLength, uint8_t dbKind);

}  // namespace ostra::download
