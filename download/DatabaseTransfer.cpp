// Writing the GPS database, with its optional transfer log.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/PellanDlg.h"
#include "download/TransferCommon.h"
#include "image/Scramble.h"

using namespace dl;

namespace {

// Appends entries to the log in the working directory. A log that cannot be opened or written is
// simply not written: the transfer needs none of it.
class TransferLog {
public:
    explicit TransferLog(bool enabled)
    {
        if (enabled)
            m_fd = ::open(TRANSFER_LOG_NAME, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    ~TransferLog()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TransferLog(const TransferLog&) = delete;
    TransferLog& operator=(const TransferLog&) = delete;

    __attribute__((format(printf, 2, 3))) void Entry(const char* format, ...)
    {
        if (m_fd < 0)
            return;
        char text[1025];
        va_list args;
        va_start(args, format);
        int len = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (len <= 0)
            return;
        size_t left = std::min<size_t>(static_cast<size_t>(len), 1024);
        const char* p = text;
        while (left > 0) {
            ssize_t w = ::write(m_fd, p, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return;
            p += w;
            left -= static_cast<size_t>(w);
        }
    }

private:
    int m_fd = -1;
};

}  // namespace

TransferResult SendDatabase(CPellanDlg* dlg, int64_t bodyStart, uint32_t dbLength, uint8_t dbKind, bool log)
{
    CSerialPort& port = dlg->m_serialPort;
    CImageFile& file = dlg->m_imageFile;
    IWindowOps& ops = dlg->Ops();
    auto pos = [&](uint32_t p) { ops.SetProgressPos(static_cast<int>(p)); };

    TransferLog logFile(log);
    dlg->SetDownloadStatus("GPS DB");
    if (dbLength < 12)
        return TransferResult::Aborted;

    // The tail: check word, stamp, kind magic.
    uint8_t tail[12] = {};
    int64_t tailAt = bodyStart + dbLength - 12;
    if (file.Seek(tailAt, CImageFile::From::Begin) != tailAt || file.Read(tail, sizeof tail) != sizeof tail)
        return TransferResult::Aborted;
    ScrambleDbBytes(tail, 4, dbKind);
    const uint16_t check = static_cast<uint16_t>(tail[0] | (tail[1] << 8));
    if (check == 0)
        return TransferResult::Aborted;
    const uint8_t* stamp = tail + 4;
    if (std::memcmp(tail + 8, "LRDB", 4) != 0 && std::memcmp(tail + 8, "DFDB", 4) != 0)
        return TransferResult::Aborted;

    const uint32_t x = DbPacketCount(dbLength);
    file.Seek(bodyStart, CImageFile::From::Begin);
    ops.SetProgressRange(0, static_cast<uint16_t>(x + x / 512 + 40));
    pos(5);
    // The whole body is read before the device is woken: no file access between packets.
    std::unique_ptr<uint8_t[]> body = AllocateBlock(dbLength);
    if (!body)
        return TransferResult::Aborted;
    if (file.Read(body.get(), dbLength) != dbLength)
        return TransferResult::Aborted;

    if (port.FindPort(ANNOUNCE_BYTE, ANNOUNCE_BAUD, DOWNLOAD_SCAN_ATTEMPTS) != SP_OK)
        return TransferResult::Aborted;
    pos(10);
    port.Open(port.m_szPortName, LINK_BAUD);
    SendWord(port, "SYN");
    pos(17);
    if (ReadWord(port, TO_SYN_ECHO, "SYN") != WordResult::Match)
        return TransferResult::Aborted;
    pos(20);
    port.Purge();
    SendWord(port, "DBW");
    pos(23);
    if (ReadWord(port, TO_RDY_DB, "RDY") != WordResult::Match)
        return TransferResult::Aborted;
    pos(25);
    port.Purge();

    // The check value and the stamp share one budget.
    Retries retries;
    const uint8_t checkFrame[2] = {static_cast<uint8_t>(check & 0xFF), static_cast<uint8_t>(check >> 8)};
    if (!EchoedFrame(port, retries, {checkFrame, sizeof checkFrame, false, TO_COUNT_ECHO}, [&] { pos(27); }))
        return TransferResult::Aborted;
    port.Purge();
    if (!EchoedFrame(port, retries, {stamp, 4, true, TO_COUNT_ECHO}))
        return TransferResult::Aborted;

    retries.Reset();
    port.Purge();
    const uint8_t countFrame[2] = {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>((x >> 8) & 0xFF)};
    if (!EchoedFrame(port, retries, {countFrame, sizeof countFrame, false, TO_COUNT_ECHO, x <= 0xFFFF},
                     [&] { pos(30); }))
        return TransferResult::Aborted;

    pos(32);
    port.Purge();
    SendWord(port, "CLR");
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
    SendWord(port, "END");
    pos(t + 37);
    if (ReadWord(port, TO_RDY_DB, "RDY") != WordResult::Match)
        return TransferResult::Aborted;
    pos(t + 40);
    port.Purge();
    retries.Reset();
    logFile.Entry("--- Start DB writing...\r\n");

    std::array<uint8_t, DB_PACKET + 1> frame;
    for (uint32_t k = 0; k < x; ++k) {
        for (;;) {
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
    SendWord(port, "END");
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
    NotifySent(dlg, "GPS DB");
    return result;
}
