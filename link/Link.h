// Byte-level conventions of the device link: words, the handshake, the opening of every exchange and
// the query frame.
#pragma once

#include <cstdint>

#include "serial/SerialPort.h"
#include "wire/Wire.h"

namespace ostra::link {

// Sends a three-letter word as three single-byte writes.
void SendWord(serial::CSerialPort& port, const char* word);

enum class WordResult { Match, Wrong, Silence };
// One three-byte read into a buffer cleared to spaces first; a short answer never matches.
// The bytes received (space-filled) go to got when it is not null.
WordResult ReadWord(serial::CSerialPort& port, uint32_t timeoutMs, const char* expected, uint8_t* got = nullptr);

// Sends "SYN" and expects "SYN" back.
bool Handshake(serial::CSerialPort& port, uint32_t timeoutMs);

// Moments of the opening that a caller may want to show (the firmware and database writes move the
// progress bar between them).
class IOpeningSteps {
public:
    virtual ~IOpeningSteps() = default;
    virtual void AfterWakeUp() {}
    virtual void AfterOpen() {}
    virtual void AfterSyn() {}
    virtual void AfterSynEcho() {}
};

enum class Opening {
    Ok,
    NoDevice,   // no announcement on any port
    NoSynEcho,  // no or wrong "SYN" echo
};
enum class WakeRule { Required, BestEffort };
// The start of every exchange: wake-up scan, then OpenAndHandshake. BestEffort goes on with the port
// last recorded when no device announced itself (the port is closed first).
Opening OpenExchange(serial::CSerialPort& port, int scanAttempts, uint32_t synEchoTimeout,
                     WakeRule rule = WakeRule::Required, IOpeningSteps* steps = nullptr);
// After the wake-up: Open(m_szPortName, LINK_BAUD), "SYN" and its echo. The port is left as it is.
Opening OpenAndHandshake(serial::CSerialPort& port, uint32_t synEchoTimeout, IOpeningSteps* steps = nullptr);

struct QueryTimeouts {
    uint32_t synEcho, dat, payload, confirm, endAck;
};
constexpr QueryTimeouts QUERY_TIMEOUTS{wire::TO_SYN_ECHO, wire::TO_DAT, wire::TO_PAYLOAD, wire::TO_PAYLOAD,
                                       wire::TO_END_ACK};
constexpr QueryTimeouts VVR_TIMEOUTS{wire::TO_SYN_ECHO_SLOW, wire::TO_DAT_VVR, wire::TO_PAYLOAD_VVR,
                                     wire::TO_PAYLOAD_VVR, wire::TO_END_ACK_SLOW};

enum class QueryResult {
    Ok,
    NoSynEcho,     // no or wrong "SYN" echo
    DatSilence,    // nothing in reply to the command
    DatWrong,      // wrong answer: NAK was sent
    NoPayload,
    NoConfirm,     // the device did not ACK the echo
    NoEndAck,      // "END" not answered with ACK
};

// The query frame after the wake-up: OpenAndHandshake, purge, command, "DAT"/ACK/NAK, payload (read
// into payload, length len), echo, confirmation, "END". Leaves the port as it is (the caller closes
// it). The payload is valid from NoConfirm on.
QueryResult QueryExchange(serial::CSerialPort& port, const char* command, uint8_t* payload, uint32_t len,
                          const QueryTimeouts& timeouts);

}  // namespace ostra::link
