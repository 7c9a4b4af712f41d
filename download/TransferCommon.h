// Small pieces shared by the write exchanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/PellanDlg.h"
#include "download/Download.h"
#include "link/Link.h"

namespace dl {

// A block the size of a component; null when the memory cannot be had.
std::unique_ptr<uint8_t[]> AllocateBlock(size_t bytes);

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
};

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

void NotifySent(CPellanDlg* dlg, const std::string& component);

}  // namespace dl
