// Writing one firmware component (UI, DSP, GPS) or the sound data.
#include <array>

#include "download/TransferCommon.h"
#include "image/ImageFormat.h"
#include "image/Scramble.h"

using namespace dl;

namespace {


struct ComponentTraits {
    const char* name;     // status line and observer
    const char* tag;      // required tag after "DRSW"
    const char* command;  // begin command
    const char* answer;   // accepted answer
};

const ComponentTraits& Traits(Component c)
{
    static const ComponentTraits ui{NAME_UI, UI_TAG, W_UWS, W_REN};
    static const ComponentTraits dsp{NAME_DSP, DSP_TAG, W_DSW, W_M0A};
    static const ComponentTraits gps{NAME_GPS, GPS_TAG, W_FSW, W_M0AT};
    return c == Component::Ui ? ui : c == Component::Dsp ? dsp : gps;
}

// The progress moments of one firmware transfer; UI and DSP/GPS differ in which they show.
class FirmwareProgress : public IOpeningSteps {
public:
    FirmwareProgress(TransferContext& ctx, const FirmwareJob& job)
        : m_ctx(ctx), m_ui(job.which == Component::Ui), m_a(job.allowance), m_base(job.base),
          m_u(m_ui ? job.allowance / 8 : job.allowance / 5)
    {
    }
    void AfterWakeUp() override { if (m_ui) Set(2 * m_u); }
    void AfterOpen() override { if (!m_ui) Set(m_base); }
    void AfterSyn() override { Set(m_ui ? 3 * m_u : m_base + m_u); }
    void AfterSynEcho() override { Set(m_ui ? 4 * m_u : m_base + 2 * m_u); }
    void AfterCommand() { Set(m_ui ? 5 * m_u : m_base + 3 * m_u); }
    void BeforeRdy() { if (m_ui) Set(6 * m_u); }
    void CountAttempt() { Set(m_ui ? 7 * m_u : m_base + 4 * m_u); }
    void CountAcked() { Set(m_base + m_a); }
    void PacketAcked(uint32_t i) { Set(m_base + m_a + i); }

private:
    void Set(uint32_t pos) { m_ctx.Pos(pos); }
    TransferContext& m_ctx;
    bool m_ui;
    uint32_t m_a, m_base, m_u;
};

std::string WordText(const uint8_t* word) { return std::string(reinterpret_cast<const char*>(word), WORD_LEN); }

// Sends the same frame again after every answer but ACK; how it ended: acknowledged, silence, the
// retries used up, or a write not taken.
enum class Acked { Yes, Silence, UsedUp, WriteFailed };
Acked SendUntilAck(CSerialPort& port, Retries& retries, uint32_t timeoutMs, const std::function<bool()>& send)
{
    for (;;) {
        if (!send())
            return Acked::WriteFailed;
        uint8_t b = 0;
        if (!port.ReadByteTimeout(timeoutMs, &b))
            return Acked::Silence;
        if (b == ACK) {
            retries.Reset();
            return Acked::Yes;
        }
        if (retries.Fail())
            return Acked::UsedUp;
    }
}

TransferResult NotAcked(TransferContext& ctx, Acked a, const Retries& r, const std::string& what, uint32_t timeoutMs,
                        uint32_t packet)
{
    if (a == Acked::WriteFailed)
        return WriteFailed(ctx, what, packet);
    return ctx.Abort(RefusalKind(r), Refusal(r, what, timeoutMs), packet);
}

// Every write exchange ends with "END"; the port is left as it is. An "END" not acknowledged is noted
// in the session; the run goes on and reports failure at its end.
TransferResult FinalEnd(TransferContext& ctx, uint32_t timeoutMs)
{
    CSerialPort& port = ctx.port;
    port.Purge();
    if (!PutWord(port, W_END)) {
        ctx.session.NoteFailure(FailureKind::WriteFailed, std::string("the port did not take ") + W_END);
        return TransferResult::EndNotAcked;
    }
    uint8_t b = 0;
    const bool any = port.ReadByteTimeout(timeoutMs, &b);
    if (any && b == ACK)
        return TransferResult::EndAcked;
    NoteEndNotAcked(ctx, any, b, timeoutMs);
    return TransferResult::EndNotAcked;
}

}  // namespace

TransferResult SendFirmware(TransferContext& ctx, const FirmwareJob& job)
{
    const ComponentTraits& tr = Traits(job.which);
    CSerialPort& port = ctx.port;
    FirmwareProgress progress(ctx, job);
    const uint32_t n = job.packets;
    if (ctx.Stopped())
        return ctx.Interrupted();

    std::string tag(job.uiTag, TAG_SIZE);
    std::unique_ptr<uint8_t[]> block;
    if (job.which != Component::Ui) {
        const auto tail = TailTag(ctx, job.dataStart + static_cast<int64_t>(job.size) - int64_t{COMPONENT_TAIL_SIZE});
        if (!tail)
            return TransferResult::FileIncorrect;
        tag = *tail;
        // The whole data area goes into memory before the device is woken.
        const size_t bytes = size_t{n} * FW_PACKET;
        block = AllocateBlock(bytes, ctx.options.blockLimit);
        if (!block)
            return ctx.Abort(FailureKind::NoMemory, "no memory for the component's data");
        if (!ctx.ReadAt(job.dataStart, block.get(), bytes))
            return ctx.Abort(FailureKind::ImageUnreadable, "the component's data cannot be read in full");
    }

    if (const Opening o = OpenExchange(port, DOWNLOAD_SCAN_ATTEMPTS, TO_SYN_ECHO, WakeRule::Required, &progress);
        o != Opening::Ok)
        return ctx.Abort(OpeningKind(o), OpeningFailure(o, TO_SYN_ECHO));
    port.Purge();

    if (tag == tr.tag) {
        if (!PutWord(port, tr.command) || (job.which == Component::Gps && !PutWord(port, W_DSW)))
            return WriteFailed(ctx, tr.command);
        uint8_t got[WORD_LEN];
        WordResult answer = ReadWord(port, TO_BEGIN_ANSWER, tr.answer, got);
        if (answer == WordResult::Wrong && job.which == Component::Gps && std::memcmp(got, W_M0A, WORD_LEN) == 0)
            answer = WordResult::Match;
        if (answer == WordResult::Silence)
            return ctx.Abort(FailureKind::NoAnswer,
                             std::string("no answer to ") + tr.command + " " + Within(TO_BEGIN_ANSWER));
        if (answer == WordResult::Wrong) {
            PutByte(port, NAK);
            return ctx.Abort(FailureKind::WrongAnswer,
                             std::string("wrong answer '") + WordText(got) + "' to " + tr.command);
        }
        if (!PutByte(port, ACK))
            return WriteFailed(ctx, "the ACK of the begin answer");
    } else if (job.which != Component::Gps) {
        return ctx.Abort(FailureKind::ImageUnreadable, std::string("the image's tag is not ") + tr.tag);
    }
    // A GPS component with another tag sends no command and waits for "RDY" all the same.
    progress.AfterCommand();

    progress.BeforeRdy();
    if (const WordResult rdy = ReadWord(port, TO_RDY_FIRMWARE, W_RDY); rdy != WordResult::Match)
        return ctx.Abort(AnswerKind(rdy), "no RDY " + Within(TO_RDY_FIRMWARE));

    Retries retries;
    // The count travels in the last two of four bytes.
    uint8_t count[4] = {0, 0, 0, 0};
    PutLE16(count + 2, n);
    if (const Echoed e = EchoedFrame(port, retries, {count, sizeof count, false, TO_COUNT_ECHO, n <= MAX_COUNT16},
                                     [&] { progress.CountAttempt(); });
        e != Echoed::Ok)
        return EchoFailure(ctx, e, "the packet count");
    progress.CountAcked();

    uint8_t release = 0;
    if (!port.ReadByteTimeout(TO_RELEASE, &release))
        return ctx.Abort(FailureKind::NoAnswer, "nothing after the count " + Within(TO_RELEASE));
    if (release == NAK)
        return ctx.Abort(FailureKind::Refused, "NAK after the count");
    port.Purge();
    retries.Reset();

    std::array<uint8_t, FW_PACKET + 1> frame;
    for (uint32_t i = 0; i < n; ++i) {
        if (ctx.Stopped())
            return ctx.Interrupted(i);
        uint8_t number[2];
        PutLE16(number, i);
        const std::string numberText = "the number of packet " + std::to_string(i);
        if (const Acked a = SendUntilAck(port, retries, TO_PACKET_NUMBER_ACK,
                                         [&] { return PutBytewise(port, number, sizeof number); });
            a != Acked::Yes)
            return NotAcked(ctx, a, retries, numberText, TO_PACKET_NUMBER_ACK, i);

        if (!block) {
            if (!ctx.ReadAt(job.dataStart + int64_t{i} * FW_PACKET, frame.data(), FW_PACKET))
                return ctx.Abort(FailureKind::ImageUnreadable, "packet " + std::to_string(i) + " cannot be read", i);
        } else {
            std::memcpy(frame.data(), block.get() + size_t{i} * FW_PACKET, FW_PACKET);
        }
        frame[FW_PACKET] = Checksum(frame.data(), FW_PACKET);
        if (const Acked a = SendUntilAck(port, retries, TO_PACKET_ACK,
                                         [&] { return PutBytes(port, frame.data(), frame.size()); });
            a != Acked::Yes)
            return NotAcked(ctx, a, retries, "packet " + std::to_string(i), TO_PACKET_ACK, i);
        ctx.session.PacketAcked(i, FW_PACKET);
        progress.PacketAcked(i);
    }

    TransferResult result = FinalEnd(ctx, TO_END_ACK);
    port.Close();
    ctx.Sent(tr.name);
    return result;
}

TransferResult SendSoundData(TransferContext& ctx, int64_t dataStart, uint32_t soundLength)
{
    CSerialPort& port = ctx.port;

    if (ctx.Stopped())
        return ctx.Interrupted();
    ctx.sink.Status(NAME_SOUND);
    const uint32_t n = soundLength / SOUND_PACKET;
    const uint8_t a = ProgressAllowance(n);
    const uint32_t u = a / 8;
    ctx.sink.ProgressRange(0, static_cast<uint16_t>(a + n + 10));
    ctx.Pos(u);

    const auto tag = TailTag(ctx, dataStart + soundLength);
    if (!tag)
        return TransferResult::FileIncorrect;
    ctx.Pos(2 * u);
    port.Purge();
    if (*tag != SOUND_TAG)
        return ctx.Abort(FailureKind::ImageUnreadable, std::string("the image's sound tag is not ") + SOUND_TAG);
    ctx.Pos(3 * u);
    ctx.Pos(4 * u);

    if (const Opening o = OpenExchange(port, DOWNLOAD_SCAN_ATTEMPTS, TO_SYN_ECHO_SLOW); o != Opening::Ok)
        return ctx.Abort(OpeningKind(o), OpeningFailure(o, TO_SYN_ECHO_SLOW));
    port.Purge();
    if (!PutWord(port, W_VWU))
        return WriteFailed(ctx, W_VWU);
    ctx.Pos(6 * u);
    if (const WordResult r = ReadWord(port, TO_VWU_SYN, W_SYN); r != WordResult::Match)
        return ctx.Abort(AnswerKind(r), std::string("no SYN after ") + W_VWU + " " + Within(TO_VWU_SYN));
    port.Purge();
    if (!PutWord(port, W_SYN))
        return WriteFailed(ctx, W_SYN);
    if (const WordResult r = ReadWord(port, TO_RDY_SOUND, W_RDY); r != WordResult::Match)
        return ctx.Abort(AnswerKind(r), "no RDY " + Within(TO_RDY_SOUND));
    ctx.Pos(7 * u);
    port.Purge();

    Retries retries;
    uint8_t count[2];
    PutLE16(count, n);
    if (const Echoed e = EchoedFrame(port, retries, {count, sizeof count, true, TO_COUNT_ECHO_SOUND, n <= MAX_COUNT16});
        e != Echoed::Ok)
        return EchoFailure(ctx, e, "the packet count");
    ctx.Pos(a);
    uint8_t release = 0;
    if (!port.ReadByteTimeout(TO_RELEASE_SOUND, &release))
        return ctx.Abort(FailureKind::NoAnswer, "nothing after the count " + Within(TO_RELEASE_SOUND));
    if (release == NAK)
        return ctx.Abort(FailureKind::Refused, "NAK after the count");
    port.Purge();
    retries.Reset();

    std::array<uint8_t, SOUND_PACKET + 1> frame;
    for (uint32_t j = 0; j < n; ++j) {
        for (;;) {
            if (ctx.Stopped())
                return ctx.Interrupted(j);
            // Read, scrambled and summed anew on every attempt.
            if (!ctx.ReadAt(dataStart + int64_t{j} * SOUND_PACKET, frame.data(), SOUND_PACKET))
                return ctx.Abort(FailureKind::ImageUnreadable, "the sound data cannot be read in full", j);
            ScrambleSoundBytes(frame.data(), SOUND_PACKET);
            frame[SOUND_PACKET] = Checksum(frame.data(), SOUND_PACKET);
            if (!PutBytes(port, frame.data(), frame.size()))
                return WriteFailed(ctx, "packet " + std::to_string(j), j);
            uint8_t b = 0;
            if (!port.ReadByteTimeout(TO_SOUND_PACKET_ACK, &b))
                return ctx.Abort(FailureKind::NoAnswer,
                                 "no answer to packet " + std::to_string(j) + " " + Within(TO_SOUND_PACKET_ACK), j);
            if (b == ACK) {
                retries.Reset();
                ctx.session.PacketAcked(j, SOUND_PACKET);
                ctx.Pos(a + j);
                break;
            }
            if (retries.Fail())
                return ctx.Abort(FailureKind::Refused, "packet " + std::to_string(j) + " refused five times", j);
            ctx.Pos(j == 0 ? a : a + j - 1);
        }
    }

    // The port stays open; the session closes it at the end of the run.
    TransferResult result = FinalEnd(ctx, TO_END_ACK_SLOW);
    ctx.Sent(NAME_SOUND);
    return result;
}
