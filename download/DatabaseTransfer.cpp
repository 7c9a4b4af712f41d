// Writing the GPS database, with its optional transfer log.
#include <array>

#include "download/TransferCommon.h"
#include "image/ImageFormat.h"
#include "image/Scramble.h"

using namespace dl;

namespace {
constexpr size_t STAMP_SIZE = 4;
}  // namespace

// The progress moments of the opening.
class DbOpening : public IOpeningSteps {
public:
    explicit DbOpening(TransferContext& ctx) : m_ctx(ctx) {}
    void AfterWakeUp() override { m_ctx.Pos(10); }
    void AfterSyn() override { m_ctx.Pos(17); }
    void AfterSynEcho() override { m_ctx.Pos(20); }

private:
    TransferContext& m_ctx;
};

TransferResult SendDatabase(TransferContext& ctx, int64_t bodyStart, uint32_t dbLength, uint8_t dbKind)
{
    CSerialPort& port = ctx.port;
    auto pos = [&](uint32_t p) { ctx.Pos(p); };

    if (ctx.Stopped())
        return TransferResult::Aborted;
    CTransferLog logFile(ctx.options.log, ctx.options.logPath);
    ctx.sink.Status(NAME_DB);
    if (dbLength < DB_TAIL_SIZE)
        return TransferResult::Aborted;

    // The tail: check word, stamp, kind magic.
    uint8_t tail[DB_TAIL_SIZE] = {};
    if (!ctx.ReadAt(bodyStart + dbLength - DB_TAIL_SIZE, tail, sizeof tail))
        return TransferResult::Aborted;
    ScrambleDbBytes(tail, DB_CHECK_WORD_SIZE, dbKind);
    const uint16_t check = LoadLE16(tail);
    if (check == 0)
        return TransferResult::Aborted;
    const uint8_t* stamp = tail + DB_CHECK_WORD_SIZE;
    if (DbKindFromMagic(tail + DB_CHECK_WORD_SIZE + STAMP_SIZE) == DB_KIND_NONE)
        return TransferResult::Aborted;

    const uint32_t x = DbPacketCount(dbLength);
    ctx.sink.ProgressRange(0, static_cast<uint16_t>(x + x / 512 + 40));
    pos(5);
    // The whole body is read before the device is woken: no file access between packets.
    std::unique_ptr<uint8_t[]> body = AllocateBlock(dbLength, ctx.options.blockLimit);
    if (!body)
        return TransferResult::Aborted;
    if (!ctx.ReadAt(bodyStart, body.get(), dbLength))
        return TransferResult::Aborted;

    DbOpening opening(ctx);
    if (OpenExchange(port, DOWNLOAD_SCAN_ATTEMPTS, TO_SYN_ECHO, WakeRule::Required, &opening) != Opening::Ok)
        return TransferResult::Aborted;
    port.Purge();
    SendWord(port, W_DBW);
    pos(23);
    if (ReadWord(port, TO_RDY_DB, W_RDY) != WordResult::Match)
        return TransferResult::Aborted;
    pos(25);
    port.Purge();

    // The check value and the stamp share one budget.
    Retries retries;
    uint8_t checkFrame[2];
    PutLE16(checkFrame, check);
    if (!EchoedFrame(port, retries, {checkFrame, sizeof checkFrame, false, TO_COUNT_ECHO}, [&] { pos(27); }))
        return TransferResult::Aborted;
    port.Purge();
    if (!EchoedFrame(port, retries, {stamp, STAMP_SIZE, true, TO_COUNT_ECHO}))
        return TransferResult::Aborted;

    retries.Reset();
    port.Purge();
    uint8_t countFrame[2];
    PutLE16(countFrame, x);
    if (!EchoedFrame(port, retries, {countFrame, sizeof countFrame, false, TO_COUNT_ECHO, x <= MAX_COUNT16},
                     [&] { pos(30); }))
        return TransferResult::Aborted;

    pos(32);
    port.Purge();
    SendWord(port, W_CLR);
    pos(33);
    uint32_t t = 0;
    for (;;) {
        uint8_t b = 0;
        if (!port.ReadByteTimeout(TO_CLEAR_TICK, &b))
            return TransferResult::Aborted;
        if (b == ACK)
            break;
        ++t;
        pos(t + 33);
    }

    pos(t + 35);
    port.Purge();
    SendWord(port, W_END);
    pos(t + 37);
    if (ReadWord(port, TO_RDY_DB, W_RDY) != WordResult::Match)
        return TransferResult::Aborted;
    pos(t + 40);
    port.Purge();
    retries.Reset();
    logFile.Entry("--- Start DB writing...\r\n");

    std::array<uint8_t, DB_PACKET + 1> frame;
    for (uint32_t k = 0; k < x; ++k) {
        for (;;) {
            if (ctx.Stopped())
                return TransferResult::Aborted;
            // Copied and scrambled anew on every attempt.
            std::memcpy(frame.data(), body.get() + size_t{k} * DB_PACKET, DB_PACKET);
            ScrambleDbBytes(frame.data(), DB_PACKET, dbKind);
            frame[DB_PACKET] = Checksum(frame.data(), DB_PACKET);
            port.WriteBytes(frame.data(), static_cast<uint32_t>(frame.size()));
            uint8_t b = 0;
            if (!port.ReadByteTimeout(TO_PACKET_ACK, &b)) {
                logFile.Entry("No response at packetcnt=%u\r\n", k);
                return TransferResult::Aborted;
            }
            if (b == ACK) {
                retries.Reset();
                ctx.session.PacketAcked(k, DB_PACKET);
                pos(t + 40 + k);
                break;
            }
            logFile.Entry("NAK or other = %u at packetcnt=%u\r\n", unsigned{b}, k);
            if (retries.Fail()) {
                logFile.Entry("Retry Timeout \r\n");
                return TransferResult::Aborted;
            }
            pos(k == 0 ? t + 40 : t + 40 + k - 1);
        }
    }

    port.Purge();
    SendWord(port, W_END);
    uint8_t b = 0;
    TransferResult result = TransferResult::EndNotAcked;
    if (!port.ReadByteTimeout(TO_END_ACK_DB, &b))
        logFile.Entry("No response after send 'END' \r\n");
    else if (b != ACK)
        logFile.Entry("NAK of other char received, char = %u \r\n", unsigned{b});
    else
        result = TransferResult::EndAcked;
    body.reset();
    pos(static_cast<uint32_t>(DbProgressEnd(x)));
    ctx.Sent(NAME_DB);
    return result;
}
