// Writing the GPS database, with its optional transfer log.
#include <array>

#include "download/Components.h"
#include "download/TransferCommon.h"
#include "image/ImageFormat.h"
#include "image/Scramble.h"

namespace ostra::download {

namespace {

constexpr size_t STAMP_SIZE = 4;
// One database write, phase by phase; each phase returns false once the write has given up (the
// reason is in the session).
class DatabaseWrite : TransferPhases {
public:
    // The packet count is derived once from dbLength and then serves the progress range, the count
    // frame and the packet loop, so the three agree.
    DatabaseWrite(TransferContext& ctx, int64_t bodyStart, uint32_t dbLength, uint8_t dbKind)
        : TransferPhases(ctx), m_port(ctx.port), m_log(ctx.options.log, ctx.options.logPath), m_bodyStart(bodyStart),
          m_length(dbLength), m_kind(dbKind), m_packets(DbPacketCount(dbLength))
    {
    }

    // The phases run strictly in this order, and && keeps a later one from starting once an
    // earlier one has returned false.
    TransferResult Run()
    {
        if (m_ctx.Stopped())
            return m_ctx.Interrupted();
        m_ctx.sink.Status(NAME_DB);
        if (!ReadTailAndBody() || !Begin() || !SendValues() || !Clear() || !SendPackets())
            return TransferResult::Aborted;
        return Finish();
    }

private:
    bool EchoFail(Echoed e, const std::string& what)
    {
        EchoFailure(m_ctx, e, what);
        return false;
    }

    // The tail (check word, stamp, kind magic), then the whole body, before the device is woken: no
    // file access between packets.
    bool ReadTailAndBody()
    {
        DbTail tail;
        if (const auto fault = ReadDbTail(m_ctx, m_bodyStart, m_length, m_kind, tail))
            return Fail(fault->kind, fault->text);
        std::memcpy(m_tail, tail.bytes, sizeof m_tail);
        m_check = tail.check;

        m_ctx.Step(ProgressStep::Checked, 0, m_packets);
        m_body = AllocateBlock(m_length, m_ctx.options.blockLimit);
        if (!m_body)
            return Fail(FailureKind::NoMemory, "no memory for the database");
        if (!m_ctx.ReadAt(m_bodyStart, m_body.get(), m_length))
            return Fail(FailureKind::ImageUnreadable, "the database cannot be read in full");
        return true;
    }

    bool Begin()
    {
        OpeningSteps opening(m_ctx);
        if (const link::Opening o = link::OpenExchange(m_port, wire::DOWNLOAD_SCAN_ATTEMPTS, wire::TO_SYN_ECHO,
                                                       link::WakeRule::Required, &opening);
            o != link::Opening::Ok)
            return Fail(OpeningKind(o), OpeningFailure(o, wire::TO_SYN_ECHO));
        m_port.Purge();
        if (!PutWord(m_port, wire::W_DBW))
            return WriteFail(wire::W_DBW);
        m_ctx.Step(ProgressStep::Commanded);
        if (const link::WordResult r = link::ReadWord(m_port, wire::TO_RDY_DB, wire::W_RDY);
            r != link::WordResult::Match)
            return Fail(AnswerKind(r), std::string("no RDY after ") + wire::W_DBW + " " + Within(wire::TO_RDY_DB));
        m_ctx.Step(ProgressStep::Ready);
        m_port.Purge();
        return true;
    }

    // The check value and the stamp share one budget; the count has its own.
    bool SendValues()
    {
        uint8_t checkFrame[2];
        PutLE16(checkFrame, m_check);
        if (const Echoed e = EchoedFrame(m_port, m_retries, {checkFrame, sizeof checkFrame, false, wire::TO_COUNT_ECHO},
                                         [&] { m_ctx.Step(ProgressStep::CheckSent); });
            e != Echoed::Ok)
            return EchoFail(e, "the check value");
        m_port.Purge();
        if (const Echoed e = EchoedFrame(m_port, m_retries,
                                         {m_tail + image::DB_CHECK_WORD_SIZE, STAMP_SIZE, true, wire::TO_COUNT_ECHO});
            e != Echoed::Ok)
            return EchoFail(e, "the stamp");

        m_retries.Reset();
        m_port.Purge();
        uint8_t countFrame[2];
        PutLE16(countFrame, m_packets);
        if (const Echoed e =
                EchoedFrame(m_port, m_retries,
                            {countFrame, sizeof countFrame, false, wire::TO_COUNT_ECHO, m_packets <= MAX_COUNT16},
                            [&] { m_ctx.Step(ProgressStep::CountSent); });
            e != Echoed::Ok)
            return EchoFail(e, "the packet count");
        return true;
    }

    // "CLR": the device sends a byte now and then while it clears, then ACK; "END" then "RDY". The
    // phase ends at CLEARING_LIMIT_MS, or at once when the run is asked to stop.
    bool Clear()
    {
        m_ctx.Step(ProgressStep::ValuesSent);
        m_port.Purge();
        if (!PutWord(m_port, wire::W_CLR))
            return WriteFail(wire::W_CLR);
        m_ctx.Step(ProgressStep::ClearSent);
        os::IClock& clock = m_ctx.options.clock ? *m_ctx.options.clock : m_port.Clock();
        const uint32_t start = clock.TickMs();
        for (;;) {
            if (m_ctx.Stopped()) {
                m_ctx.Interrupted();
                return false;
            }
            if (clock.TickMs() - start >= CLEARING_LIMIT_MS)
                return Fail(FailureKind::ClearingLimit, "the device was still clearing the database after " +
                                                            std::to_string(CLEARING_LIMIT_MS / 1000) + " s");
            uint8_t b = 0;
            if (!m_port.ReadByteTimeout(wire::TO_CLEAR_TICK, &b))
                return Fail(FailureKind::NoAnswer,
                            "silence while the database was cleared, " + Within(wire::TO_CLEAR_TICK));
            if (b == wire::ACK)
                break;
            ++m_ticks;
            m_ctx.Step(ProgressStep::ClearTick, m_ticks);
        }
        m_ctx.Step(ProgressStep::Cleared);
        m_port.Purge();
        if (!PutWord(m_port, wire::W_END))
            return WriteFail(wire::W_END);
        m_ctx.Step(ProgressStep::EndSent);
        if (const link::WordResult r = link::ReadWord(m_port, wire::TO_RDY_DB, wire::W_RDY);
            r != link::WordResult::Match)
            return Fail(AnswerKind(r), "no RDY after the clearing " + Within(wire::TO_RDY_DB));
        m_ctx.Step(ProgressStep::PacketsReady);
        m_port.Purge();
        m_retries.Reset();
        return true;
    }

    bool SendPackets()
    {
        m_log.Entry("--- Start DB writing...\r\n");
        std::array<uint8_t, wire::DB_PACKET + 1> frame;
        for (uint32_t k = 0; k < m_packets; ++k) {
            for (;;) {
                if (m_ctx.Stopped()) {
                    m_ctx.Interrupted(k);
                    return false;
                }
                // Copied and scrambled anew on every attempt.
                std::memcpy(frame.data(), m_body.get() + size_t{k} * wire::DB_PACKET, wire::DB_PACKET);
                image::ScrambleDbBytes(frame.data(), wire::DB_PACKET, m_kind);
                frame[wire::DB_PACKET] = Checksum(frame.data(), wire::DB_PACKET);
                if (!PutBytes(m_port, frame.data(), frame.size()))
                    return WriteFail("packet " + std::to_string(k), k);
                uint8_t b = 0;
                if (!m_port.ReadByteTimeout(wire::TO_PACKET_ACK, &b)) {
                    m_log.Entry("No response at packetcnt=%u\r\n", k);
                    return Fail(FailureKind::NoAnswer,
                                "no answer to packet " + std::to_string(k) + " " + Within(wire::TO_PACKET_ACK), k);
                }
                if (b == wire::ACK) {
                    m_retries.Reset();
                    m_ctx.session.PacketAcked(k, m_packets, wire::DB_PACKET);
                    break;
                }
                m_log.Entry("NAK or other = %u at packetcnt=%u\r\n", unsigned{b}, k);
                if (m_retries.Fail()) {
                    m_log.Entry("Retry Timeout \r\n");
                    return Fail(FailureKind::Refused, "packet " + std::to_string(k) + " refused five times", k);
                }
                m_ctx.Step(ProgressStep::Resent, k, m_packets);
            }
        }
        return true;
    }

    TransferResult Finish()
    {
        m_port.Purge();
        TransferResult result = TransferResult::EndNotAcked;
        if (!PutWord(m_port, wire::W_END)) {
            m_ctx.Note(FailureKind::WriteFailed, std::string("the port did not take ") + wire::W_END);
        } else {
            uint8_t b = 0;
            const bool any = m_port.ReadByteTimeout(wire::TO_END_ACK_DB, &b);
            if (!any)
                m_log.Entry("No response after send 'END' \r\n");
            else if (b != wire::ACK)
                m_log.Entry("NAK of other char received, char = %u \r\n", unsigned{b});
            else
                result = TransferResult::EndAcked;
            if (result != TransferResult::EndAcked)
                NoteEndNotAcked(m_ctx, any, b, wire::TO_END_ACK_DB);
        }
        m_body.reset();
        m_ctx.Step(ProgressStep::Finished, 0, m_packets);
        m_ctx.Sent(NAME_DB);
        return result;
    }

    serial::CSerialPort& m_port;
    CTransferLog m_log;
    const int64_t m_bodyStart;
    const uint32_t m_length;
    const uint8_t m_kind;
    const uint32_t m_packets;  // X
    uint8_t m_tail[image::DB_TAIL_SIZE] = {};
    uint16_t m_check = 0;
    std::unique_ptr<uint8_t[]> m_body;
    // Shared by the value frames and the packets; reset before the count, before the packets and
    // after each acknowledged packet.
    Retries m_retries;
    uint32_t m_ticks = 0;      // t: the device's bytes while it cleared
};

}  // namespace

TransferOutcome SendDatabase(TransferContext& ctx, int64_t bodyStart, uint32_t dbLength, uint8_t dbKind)
{
    return ctx.Outcome(DatabaseWrite(ctx, bodyStart, dbLength, dbKind).Run());
}

}  // namespace ostra::download
