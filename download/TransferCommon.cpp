#include "download/TransferCommon.h"

#include <new>

namespace dl {

std::unique_ptr<uint8_t[]> AllocateBlock(size_t bytes, size_t limit)
{
    if (bytes > limit)
        return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
}

uint8_t Checksum(const uint8_t* data, size_t len)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i)
        sum ^= data[i];
    return sum;
}

Echo ReadEcho(CSerialPort& port, uint32_t timeoutMs, const uint8_t* expected, size_t len)
{
    uint8_t got[8];
    for (size_t i = 0; i < len; ++i)
        got[i] = static_cast<uint8_t>(~expected[i]);
    if (!port.ReadBytesTimeout(timeoutMs, got, static_cast<uint32_t>(len)))
        return Echo::Silence;
    return std::memcmp(got, expected, len) == 0 ? Echo::Match : Echo::Wrong;
}

void WriteFrameBytewise(CSerialPort& port, const uint8_t* frame, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        port.WriteByte(frame[i]);
}

bool EchoedFrame(CSerialPort& port, Retries& retries, const EchoedFrameSpec& spec,
                 const std::function<void()>& beforeRead)
{
    for (;;) {
        if (spec.oneWrite)
            port.WriteBytes(spec.frame, static_cast<uint32_t>(spec.len));
        else
            WriteFrameBytewise(port, spec.frame, spec.len);
        if (beforeRead)
            beforeRead();
        Echo echo = ReadEcho(port, spec.timeoutMs, spec.frame, spec.len);
        if (echo == Echo::Match && !spec.matchable)
            echo = Echo::Wrong;
        if (echo == Echo::Match) {
            port.WriteByte(ACK);
            return true;
        }
        if (retries.Fail())
            return false;
        if (echo == Echo::Wrong)
            port.WriteByte(NAK);
    }
}

}  // namespace dl
