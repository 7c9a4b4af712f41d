// Writing one firmware component or the sound data.
#include <array>

#include "download/Components.h"
#include "download/TransferCommon.h"
#include "image/ImageFormat.h"
#include "image/Scramble.h"

namespace ostra::download {

namespace {

const ComponentInfo& Traits(wire::Component c) { return FirmwareOnWire(c); }

std::string WordText(const uint8_t* word) { return std::string(reinterpret_cast<const char*>(word), wire::WORD_LEN); }

// Sends the same frame again after every answer but ACK; how it ended: acknowledged, silence, the
// retries used up, or a write not taken.
enum class Acked { Yes, Silence, UsedUp, WriteFailed };
Acked SendUntilAck(serial::CSerialPort& port, Retries& retries, uint32_t timeoutMs, const std::function<bool()>& send)
{
    for (;;) {
        if (!send())
            return Acked::WriteFailed;
        uint8_t b = 0;
        if (!port.ReadByteTimeout(timeoutMs, &b))
            return Acked::Silence;
        if (b == wire::ACK) {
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
    serial::CSerialPort& port = ctx.port;
    port.Purge();
    if (!PutWord(port, wire::W_END)) {
        ctx.Note(FailureKind::WriteFailed, std::string("the port did not take ") + wire::W_END);
        return TransferResult::EndNotAcked;
    }
    uint8_t b = 0;
    const bool any = port.ReadByteTimeout(timeoutMs, &b);
    if (any && b == wire::ACK)
        return TransferResult::EndAcked;
    NoteEndNotAcked(ctx, any, b, timeoutMs);
    return TransferResult::EndNotAcked;
}

// One firmware write, phase by phase as the database's: each phase returns false once the write has
// given up (the reason is in the session).
class FirmwareWrite : TransferPhases {
public:
    FirmwareWrite(TransferContext& ctx, const FirmwareJob& job)
        : TransferPhases(ctx), m_port(ctx.port), m_job(job), m_tr(Traits(job.which)), m_opening(ctx), m_n(job.packets),
          m_tag(job.headerTag, image::TAG_SIZE)
    {
    }

    TransferResult Run()
    {
        if (m_ctx.Stopped())
            return m_ctx.Interrupted();
        if (!Prepare())
            return m_incorrect ? TransferResult::FileIncorrect : TransferResult::Aborted;
        if (!Begin() || !Count() || !SendPackets())
            return TransferResult::Aborted;
        return Finish();
    }

private:

    // The tag from the component's tail, and the whole data area in memory before the device is
    // woken; a component whose tag came with the header has its packets read one by one.
    bool Prepare()
    {
        if (m_tr.tagWithHeader)
            return true;
        const auto tail =
            TailTag(m_ctx, m_job.dataStart + static_cast<int64_t>(m_job.size) - int64_t{image::COMPONENT_TAIL_SIZE});
        if (!tail) {
            m_incorrect = true;
            return false;
        }
        m_tag = *tail;
        const size_t bytes = size_t{m_n} * wire::FW_PACKET;
        m_block = AllocateBlock(bytes, m_ctx.options.blockLimit);
        if (!m_block)
            return Fail(FailureKind::NoMemory, "no memory for the component's data");
        if (!m_ctx.ReadAt(m_job.dataStart, m_block.get(), bytes))
            return Fail(FailureKind::ImageUnreadable, "the component's data cannot be read in full");
        return true;
    }

    // Wake-up and "SYN", the begin command and its answer, then "RDY". Another tag, where it is
    // allowed, sends no command and waits for "RDY" all the same.
    bool Begin()
    {
        if (const link::Opening o = link::OpenExchange(m_port, wire::DOWNLOAD_SCAN_ATTEMPTS, wire::TO_SYN_ECHO,
                                                       link::WakeRule::Required, &m_opening);
            o != link::Opening::Ok)
            return Fail(OpeningKind(o), OpeningFailure(o, wire::TO_SYN_ECHO));
        m_port.Purge();
        if (m_tag == m_tr.tag) {
            if (!Command())
                return false;
        } else if (m_tr.tagRequired) {
            return Fail(FailureKind::ImageUnreadable, std::string("the image's tag is not ") + m_tr.tag);
        }
        m_ctx.Step(ProgressStep::Commanded);
        m_ctx.Step(ProgressStep::AwaitingRdy);
        if (const link::WordResult rdy = link::ReadWord(m_port, wire::TO_RDY_FIRMWARE, wire::W_RDY);
            rdy != link::WordResult::Match)
            return Fail(AnswerKind(rdy), "no RDY " + Within(wire::TO_RDY_FIRMWARE));
        return true;
    }

    bool Command()
    {
        if (!PutWord(m_port, m_tr.command) || (m_tr.followedBy && !PutWord(m_port, m_tr.followedBy)))
            return WriteFail(m_tr.command);
        uint8_t got[wire::WORD_LEN];
        link::WordResult answer = link::ReadWord(m_port, wire::TO_BEGIN_ANSWER, m_tr.answer, got);
        if (answer == link::WordResult::Wrong && m_tr.alsoAccepted &&
            std::memcmp(got, m_tr.alsoAccepted, wire::WORD_LEN) == 0)
            answer = link::WordResult::Match;
        if (answer == link::WordResult::Silence)
            return Fail(FailureKind::NoAnswer,
                        std::string("no answer to ") + m_tr.command + " " + Within(wire::TO_BEGIN_ANSWER));
        if (answer == link::WordResult::Wrong) {
            PutByte(m_port, wire::NAK);
            return Fail(FailureKind::WrongAnswer,
                        std::string("wrong answer '") + WordText(got) + "' to " + m_tr.command);
        }
        if (!PutByte(m_port, wire::ACK))
            return WriteFail("the ACK of the begin answer");
        return true;
    }

    // The count travels in the last two of four bytes; any byte but NAK after it releases the device.
    bool Count()
    {
        uint8_t count[4] = {0, 0, 0, 0};
        PutLE16(count + 2, m_n);
        if (const Echoed e =
                EchoedFrame(m_port, m_retries, {count, sizeof count, false, wire::TO_COUNT_ECHO, m_n <= MAX_COUNT16},
                            [&] { m_ctx.Step(ProgressStep::CountSent); });
            e != Echoed::Ok) {
            EchoFailure(m_ctx, e, "the packet count");
            return false;
        }
        m_ctx.Step(ProgressStep::CountAcked);
        if (!AwaitRelease(wire::TO_RELEASE))
            return false;
        m_retries.Reset();
        return true;
    }

    // Each packet's number, then the packet, each sent again until acknowledged.
    bool SendPackets()
    {
        std::array<uint8_t, wire::FW_PACKET + 1> frame;
        for (uint32_t i = 0; i < m_n; ++i) {
            if (m_ctx.Stopped()) {
                m_ctx.Interrupted(i);
                return false;
            }
            uint8_t number[2];
            PutLE16(number, i);
            if (const Acked a = SendUntilAck(m_port, m_retries, wire::TO_PACKET_NUMBER_ACK,
                                             [&] { return PutBytewise(m_port, number, sizeof number); });
                a != Acked::Yes) {
                NotAcked(m_ctx, a, m_retries, "the number of packet " + std::to_string(i), wire::TO_PACKET_NUMBER_ACK,
                         i);
                return false;
            }
            if (!m_block) {
                if (!m_ctx.ReadAt(m_job.dataStart + int64_t{i} * wire::FW_PACKET, frame.data(), wire::FW_PACKET))
                    return Fail(FailureKind::ImageUnreadable, "packet " + std::to_string(i) + " cannot be read", i);
            } else {
                std::memcpy(frame.data(), m_block.get() + size_t{i} * wire::FW_PACKET, wire::FW_PACKET);
            }
            frame[wire::FW_PACKET] = Checksum(frame.data(), wire::FW_PACKET);
            if (const Acked a = SendUntilAck(m_port, m_retries, wire::TO_PACKET_ACK,
                                             [&] { return PutBytes(m_port, frame.data(), frame.size()); });
                a != Acked::Yes) {
                NotAcked(m_ctx, a, m_retries, "packet " + std::to_string(i), wire::TO_PACKET_ACK, i);
                return false;
            }
            m_ctx.session.PacketAcked(i, m_n, wire::FW_PACKET);
        }
        return true;
    }

    TransferResult Finish()
    {
        const TransferResult result = FinalEnd(m_ctx, wire::TO_END_ACK);
        m_port.Close();
        m_ctx.Sent(m_tr.name);
        return result;
    }

    serial::CSerialPort& m_port;
    const FirmwareJob& m_job;
    const ComponentInfo& m_tr;
    OpeningSteps m_opening;
    const uint32_t m_n;
    std::string m_tag;
    std::unique_ptr<uint8_t[]> m_block;  // the whole data area, unless the tag came with the header
    Retries m_retries;
    bool m_incorrect = false;            // the tail has no "DRSW": nothing was sent
};

// The sound data's write, phase by phase; the packets are read from the image, scrambled and summed
// anew on every attempt.
class SoundWrite : TransferPhases {
public:
    SoundWrite(TransferContext& ctx, int64_t dataStart, uint32_t soundLength)
        : TransferPhases(ctx), m_port(ctx.port), m_start(dataStart), m_length(soundLength),
          m_n(soundLength / wire::SOUND_PACKET)
    {
    }

    TransferResult Run()
    {
        if (m_ctx.Stopped())
            return m_ctx.Interrupted();
        if (!Prepare())
            return m_incorrect ? TransferResult::FileIncorrect : TransferResult::Aborted;
        if (!Begin() || !Count() || !SendPackets())
            return TransferResult::Aborted;
        // The port stays open; the session closes it at the end of the run.
        const TransferResult result = FinalEnd(m_ctx, wire::TO_END_ACK_SLOW);
        m_ctx.Sent(NAME_SOUND);
        return result;
    }

private:

    bool Prepare()
    {
        m_ctx.sink.Status(NAME_SOUND);
        m_ctx.Step(ProgressStep::Begun, 0, m_n);
        const auto tag = TailTag(m_ctx, m_start + m_length);
        if (!tag) {
            m_incorrect = true;
            return false;
        }
        m_ctx.Step(ProgressStep::Checked);
        m_port.Purge();
        if (*tag != image::SOUND_TAG)
            return Fail(FailureKind::ImageUnreadable, std::string("the image's sound tag is not ") + image::SOUND_TAG);
        m_ctx.Step(ProgressStep::TagChecked);
        return true;
    }

    // Wake-up and "SYN", "VWU" answered with "SYN", "SYN" answered with "RDY".
    bool Begin()
    {
        OpeningSteps opening(m_ctx);
        if (const link::Opening o = link::OpenExchange(m_port, wire::DOWNLOAD_SCAN_ATTEMPTS, wire::TO_SYN_ECHO_SLOW,
                                                       link::WakeRule::Required, &opening);
            o != link::Opening::Ok)
            return Fail(OpeningKind(o), OpeningFailure(o, wire::TO_SYN_ECHO_SLOW));
        m_port.Purge();
        if (!PutWord(m_port, wire::W_VWU))
            return WriteFail(wire::W_VWU);
        m_ctx.Step(ProgressStep::Commanded);
        if (const link::WordResult r = link::ReadWord(m_port, wire::TO_VWU_SYN, wire::W_SYN);
            r != link::WordResult::Match)
            return Fail(AnswerKind(r), std::string("no SYN after ") + wire::W_VWU + " " + Within(wire::TO_VWU_SYN));
        m_port.Purge();
        if (!PutWord(m_port, wire::W_SYN))
            return WriteFail(wire::W_SYN);
        if (const link::WordResult r = link::ReadWord(m_port, wire::TO_RDY_SOUND, wire::W_RDY);
            r != link::WordResult::Match)
            return Fail(AnswerKind(r), "no RDY " + Within(wire::TO_RDY_SOUND));
        m_ctx.Step(ProgressStep::Ready);
        m_port.Purge();
        return true;
    }

    bool Count()
    {
        uint8_t count[2];
        PutLE16(count, m_n);
        if (const Echoed e = EchoedFrame(m_port, m_retries,
                                         {count, sizeof count, true, wire::TO_COUNT_ECHO_SOUND, m_n <= MAX_COUNT16});
            e != Echoed::Ok) {
            EchoFailure(m_ctx, e, "the packet count");
            return false;
        }
        m_ctx.Step(ProgressStep::CountAcked);
        if (!AwaitRelease(wire::TO_RELEASE_SOUND))
            return false;
        m_retries.Reset();
        return true;
    }

    bool SendPackets()
    {
        std::array<uint8_t, wire::SOUND_PACKET + 1> frame;
        for (uint32_t j = 0; j < m_n; ++j) {
            for (;;) {
                if (m_ctx.Stopped()) {
                    m_ctx.Interrupted(j);
                    return false;
                }
                if (!m_ctx.ReadAt(m_start + int64_t{j} * wire::SOUND_PACKET, frame.data(), wire::SOUND_PACKET))
                    return Fail(FailureKind::ImageUnreadable, "the sound data cannot be read in full", j);
                image::ScrambleSoundBytes(frame.data(), wire::SOUND_PACKET);
                frame[wire::SOUND_PACKET] = Checksum(frame.data(), wire::SOUND_PACKET);
                if (!PutBytes(m_port, frame.data(), frame.size()))
                    return WriteFail("packet " + std::to_string(j), j);
                uint8_t b = 0;
                if (!m_port.ReadByteTimeout(wire::TO_SOUND_PACKET_ACK, &b))
                    return Fail(FailureKind::NoAnswer,
                                "no answer to packet " + std::to_string(j) + " " + Within(wire::TO_SOUND_PACKET_ACK),
                                j);
                if (b == wire::ACK) {
                    m_retries.Reset();
                    m_ctx.session.PacketAcked(j, m_n, wire::SOUND_PACKET);
                    break;
                }
                if (m_retries.Fail())
                    return Fail(FailureKind::Refused, "packet " + std::to_string(j) + " refused five times", j);
                m_ctx.Step(ProgressStep::Resent, j, m_n);
            }
        }
        return true;
    }

    serial::CSerialPort& m_port;
    const int64_t m_start;
    const uint32_t m_length;
    const uint32_t m_n;
    Retries m_retries;
    bool m_incorrect = false;
};

}  // namespace

TransferOutcome SendFirmware(TransferContext& ctx, const FirmwareJob& job)
{
    return ctx.Outcome(FirmwareWrite(ctx, job).Run());
}

TransferOutcome SendSoundData(TransferContext& ctx, int64_t dataStart, uint32_t soundLength)
{
    return ctx.Outcome(SoundWrite(ctx, dataStart, soundLength).Run());
}

}  // namespace ostra::download
