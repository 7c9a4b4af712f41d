// Small pieces shared by the write exchanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "download/Download.h"
#include "download/DownloadSession.h"
#include "download/TransferLog.h"
#include "image/ImageBytes.h"
#include "link/Link.h"

namespace dl {

// "within 100 ms"
inline std::string Within(uint32_t ms) { return "within " + std::to_string(ms) + " ms"; }

// What every transfer works with.
struct TransferContext {
    CSerialPort& port;
    const IImageBytes& image;
    IDownloadSink& sink;
    CDownloadSession& session;
    const DownloadOptions& options;

    void Pos(uint32_t pos) { sink.ProgressPos(static_cast<int>(pos)); }
    // Reads count bytes at offset; false when they are not all there (a negative offset included).
    bool ReadAt(int64_t offset, void* buffer, size_t count) const
    {
        return offset >= 0 && image.ReadAt(static_cast<uint64_t>(offset), buffer, count) == count;
    }
    void Sent(const char* component) { sink.Sent(component); }
    // Ends the transfer, saying what the device did.
    TransferResult Abort(const std::string& why)
    {
        session.SetFailure(why);
        return TransferResult::Aborted;
    }
    bool Stopped() const { return session.Stopped(); }
};

// Why the opening of a write exchange failed.
inline std::string OpeningFailure(Opening o, uint32_t synTimeoutMs)
{
    return o == Opening::NoDevice ? "no device answered the wake-up" : "no SYN echo " + Within(synTimeoutMs);
}

// A block the size of a component; null when it is over the limit or the memory cannot be had.
std::unique_ptr<uint8_t[]> AllocateBlock(size_t bytes, size_t limit);

uint8_t Checksum(const uint8_t* data, size_t len);

enum class Echo { Match, Wrong, Silence };
// Reads len bytes into a buffer first filled with the complement of what is expected, so that an
// answer that arrives short can never match.
Echo ReadEcho(CSerialPort& port, uint32_t timeoutMs, const uint8_t* expected, size_t len);

// Retry counter of a phase: the failure that brings it to RETRY_LIMIT aborts.
struct Retries {
    int count = 0;
    void Reset() { count = 0; }
    // Counts a failure; true when the budget is used up.
    bool Fail() { return ++count >= RETRY_LIMIT; }
    bool UsedUp() const { return count >= RETRY_LIMIT; }
};

// Why a send-until-acknowledged step ended: silence, or the retries used up.
inline std::string Refusal(const Retries& r, const std::string& what, uint32_t timeoutMs)
{
    return r.UsedUp() ? what + " refused five times" : "no answer to " + what + " " + Within(timeoutMs);
}

// Each echoed frame: send, read the echo, ACK it; silence is a failure without NAK; a wrong echo is
// a failure answered with NAK unless it is the one that aborts. False when the budget runs out.
// A frame whose value did not fit its 16-bit field (matchable false) is never acknowledged.
struct EchoedFrameSpec {
    const uint8_t* frame;
    size_t len;
    bool oneWrite;
    uint32_t timeoutMs;
    bool matchable = true;
};
bool EchoedFrame(CSerialPort& port, Retries& retries, const EchoedFrameSpec& spec,
                 const std::function<void()>& beforeRead = {});

void WriteFrameBytewise(CSerialPort& port, const uint8_t* frame, size_t len);

// A 16-bit count as its two little-endian bytes.
inline void PutLE16(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}
constexpr uint32_t MAX_COUNT16 = 0xFFFF;

}  // namespace dl

// The transfers run on the session's thread with the port held and the image open.
TransferResult SendFirmware(dl::TransferContext& ctx, const FirmwareJob& job);
TransferResult SendSoundData(dl::TransferContext& ctx, int64_t dataStart, uint32_t soundLength);
TransferResult SendDatabase(dl::TransferContext& ctx, int64_t bodyStart, uint32_t dbLength, uint8_t dbKind);
