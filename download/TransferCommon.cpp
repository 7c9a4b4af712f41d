/*
 * Provides the write exchanges with checked port writes, echo reads, the loop that repeats an
 * echoed frame, and checks on fields of the image. EchoedFrame joins the port helpers: it writes a
 * frame, compares the echo through ReadEcho, then closes with ACK or goes round again. Helpers
 * given only a port return a bool or an enum, and NoteEndNotAcked and EchoFailure turn such
 * results into the failure kept in the context. The image checks write nothing to the port and
 * return a fault for the caller to act on.
 */
#include "download/TransferCommon.h"

#include <new>

#include "image/Scramble.h"

namespace ostra::download {

std::unique_ptr<uint8_t[]> AllocateBlock(size_t bytes, size_t limit)
{
    if (bytes > limit)
        return nullptr;
    // A request for 0 bytes still allocates one, so a null result means only "over the limit" or
    // "no memory", never "empty". The nothrow form keeps a failed allocation from throwing out of
    // the transfer.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
}

uint8_t Checksum(const uint8_t* data, size_t len)
{
    // XOR of all bytes: 0x12 and 0x34 give 0x26, and an empty block gives 0.
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i)
        sum ^= data[i];
    return sum;
}

Echo ReadEcho(serial::CSerialPort& port, uint32_t timeoutMs, const uint8_t* expected, size_t len)
{
    uint8_t got[MAX_ECHO];
    // Longer than any frame the dialogues echo: refused before a byte lands outside the buffer.
    if (len > sizeof got)
        return Echo::Wrong;
    for (size_t i = 0; i < len; ++i)
        got[i] = static_cast<uint8_t>(~expected[i]);
    if (!port.ReadBytesTimeout(timeoutMs, got, static_cast<uint32_t>(len)))
        return Echo::Silence;
    return std::memcmp(got, expected, len) == 0 ? Echo::Match : Echo::Wrong;
}

bool PutByte(serial::CSerialPort& port, uint8_t value) { return port.WriteByte(value) == serial::SP_OK; }

bool PutBytes(serial::CSerialPort& port, const uint8_t* bytes, size_t count)
{
    // WriteBytes answers with the count taken, or an error code; a 4-byte write that fails reads as
    // taken, and its silence that follows is what ends the exchange.
    const int n = port.WriteBytes(bytes, static_cast<uint32_t>(count));
    // The returned count alone does not prove the write, so the port must also still be open with
    // its device present.
    return port.IsOpen() && static_cast<size_t>(n) == count && !port.DeviceGone();
}

bool PutBytewise(serial::CSerialPort& port, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!PutByte(port, bytes[i]))
            return false;
    return true;
}

bool PutWord(serial::CSerialPort& port, const char* word)
{
    return PutBytewise(port, reinterpret_cast<const uint8_t*>(word), wire::WORD_LEN);
}

Echoed EchoedFrame(serial::CSerialPort& port, Retries& retries, const EchoedFrameShape& shape,
                   const std::function<void()>& beforeRead)
{
    // The counter belongs to the caller and is not reset here, so failures from earlier frames use
    // up the same budget unless the caller calls Reset between them.
    for (;;) {
        const bool written =
            shape.oneWrite ? PutBytes(port, shape.frame, shape.len) : PutBytewise(port, shape.frame, shape.len);
        if (!written)
            return Echoed::WriteFailed;
        // Runs on every attempt, resends included, between the write and the read.
        if (beforeRead)
            beforeRead();
        Echo echo = ReadEcho(port, shape.timeoutMs, shape.frame, shape.len);
        // A count of 65536 goes through PutLE16 as 00 00, and the device may echo those bytes
        // faithfully. The match would confirm a wrong count, so it is treated as a wrong echo.
        if (echo == Echo::Match && !shape.matchable)
            echo = Echo::Wrong;
        if (echo == Echo::Match)
            return PutByte(port, wire::ACK) ? Echoed::Ok : Echoed::WriteFailed;
        if (retries.Fail())
            return Echoed::UsedUp;
        if (echo == Echo::Wrong && !PutByte(port, wire::NAK))
            return Echoed::WriteFailed;
    }
}

void NoteEndNotAcked(TransferContext& ctx, bool any, uint8_t b, uint32_t timeoutMs)
{
    if (any)
        ctx.Note(FailureKind::WrongAnswer, "answer " + std::to_string(b) + " to END");
    else
        ctx.Note(FailureKind::NoAnswer, "no answer to END " + Within(timeoutMs));
}

TransferResult EchoFailure(TransferContext& ctx, Echoed e, const std::string& what)
{
    // Every other value, Ok included, falls through to the five-tries text, so call this only for
    // a frame that failed.
    if (e == Echoed::WriteFailed)
        return WriteFailed(ctx, what);
    return ctx.Abort(FailureKind::Refused, what + " was not echoed right in five tries");
}

std::optional<std::string> TailTag(const TransferContext& ctx, int64_t at)
{
    uint8_t tail[image::COMPONENT_TAIL_SIZE] = {};
    // A failed read and a missing magic both give an empty result; the caller cannot tell them
    // apart.
    if (!ctx.ReadAt(at, tail, sizeof tail) || std::memcmp(tail, image::COMPONENT_MAGIC, image::MAGIC_SIZE) != 0)
        return std::nullopt;
    // The length is passed explicitly because the tag has no terminator in the buffer.
    return std::string(reinterpret_cast<const char*>(tail + image::MAGIC_SIZE), image::TAG_SIZE);
}

std::optional<ImageFault> ReadDbTail(const TransferContext& ctx, int64_t bodyStart, uint32_t dbLength,
                                     uint8_t dbKind, DbTail& tail)
{
    // Must precede the read: with a shorter database the offset below would fall before bodyStart
    // and pick up bytes of whatever lies in front.
    if (dbLength < image::DB_TAIL_SIZE)
        return ImageFault{TransferResult::Aborted, FailureKind::ImageUnreadable,
                          "the database is shorter than its tail"};
    if (!ctx.ReadAt(bodyStart + dbLength - image::DB_TAIL_SIZE, tail.bytes, sizeof tail.bytes))
        return ImageFault{TransferResult::Aborted, FailureKind::ImageUnreadable,
                          "the database's tail cannot be read"};
    // Only the check word is converted, in place, so the caller's tail.bytes keeps the converted
    // form. The kind magic further on is compared as stored.
    image::ScrambleDbBytes(tail.bytes, image::DB_CHECK_WORD_SIZE, dbKind);
    tail.check = image::LoadLE16(tail.bytes);
    if (tail.check == 0)
        return ImageFault{TransferResult::Aborted, FailureKind::ImageUnreadable, "the database's check value is 0"};
    if (image::DbKindFromMagic(tail.bytes + image::DB_CHECK_WORD_SIZE + image::DB_TAIL_MAGIC_AT) == image::DB_KIND_NONE)
        return ImageFault{TransferResult::Aborted, FailureKind::ImageUnreadable, "the database has no kind mark"};
    return std::nullopt;
}

std::optional<ImageFault> CountFault(const char* component, uint32_t packets)
{
    // 65535 packets pass; 65536 is the first count refused.
    if (packets <= MAX_COUNT16)
        return std::nullopt;
    return ImageFault{TransferResult::Aborted, FailureKind::ImageUnreadable,
                      std::string("the ") + component + " has " + std::to_string(packets) +
                          " packets, more than a count can carry"};
}

}  // namespace ostra::download
