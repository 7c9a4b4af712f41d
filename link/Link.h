// Byte-level conventions of the device link, and every time-out of its dialogues.
#pragma once

#include <cstdint>

class CSerialPort;

constexpr uint8_t ANNOUNCE_BYTE = 0xFD;
constexpr uint8_t WAKE_BYTE = 0xFE;
constexpr uint32_t ANNOUNCE_BAUD = 4800;
constexpr uint32_t LINK_BAUD = 115200;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

// Attempts per port of the wake-up scan.
constexpr int QUERY_SCAN_ATTEMPTS = 1;
constexpr int DOWNLOAD_SCAN_ATTEMPTS = 3;

// Time-outs in milliseconds.
constexpr uint32_t TO_SYN_ECHO = 100;
constexpr uint32_t TO_SYN_ECHO_SLOW = 200;      // "VVR" and the sound data write
constexpr uint32_t TO_DAT = 100;
constexpr uint32_t TO_DAT_VVR = 1000;
constexpr uint32_t TO_PAYLOAD = 100;            // payload, and the ACK after its echo
constexpr uint32_t TO_PAYLOAD_VVR = 200;
constexpr uint32_t TO_END_ACK = 100;            // queries other than "VVR", firmware writes
constexpr uint32_t TO_END_ACK_SLOW = 200;       // "VVR", sound data write
constexpr uint32_t TO_END_ACK_DB = 1000;        // database write
constexpr uint32_t TO_BEGIN_ANSWER = 100;       // "REN", "M0A", "M0@"
constexpr uint32_t TO_VWU_SYN = 1000;           // the device's "SYN" after "VWU"
constexpr uint32_t TO_RDY_FIRMWARE = 300;
constexpr uint32_t TO_RDY_SOUND = 200;
constexpr uint32_t TO_RDY_DB = 100;             // after "DBW" and after the database's "END"
constexpr uint32_t TO_COUNT_ECHO = 100;         // firmware count, database check/stamp/count echoes
constexpr uint32_t TO_COUNT_ECHO_SOUND = 200;
constexpr uint32_t TO_RELEASE = 100;
constexpr uint32_t TO_RELEASE_SOUND = 200;
constexpr uint32_t TO_PACKET_NUMBER_ACK = 100;
constexpr uint32_t TO_PACKET_ACK = 1000;        // firmware and database packets
constexpr uint32_t TO_SOUND_PACKET_ACK = 3000;
constexpr uint32_t TO_CLEAR_TICK = 1000;

// Retry budget of the write exchanges: the failure that brings the counter to this aborts.
constexpr int RETRY_LIMIT = 5;

// Sends a three-letter word as three single-byte writes.
void SendWord(CSerialPort& port, const char* word);

enum class WordResult { Match, Wrong, Silence };
// One three-byte read into a buffer cleared to spaces first; a short answer never matches.
// The bytes received (space-filled) go to got when it is not null.
WordResult ReadWord(CSerialPort& port, uint32_t timeoutMs, const char* expected, uint8_t* got = nullptr);

// Sends "SYN" and expects "SYN" back.
bool Handshake(CSerialPort& port, uint32_t timeoutMs);

struct QueryTimeouts {
    uint32_t synEcho, dat, payload, confirm, endAck;
};
constexpr QueryTimeouts QUERY_TIMEOUTS{TO_SYN_ECHO, TO_DAT, TO_PAYLOAD, TO_PAYLOAD, TO_END_ACK};
constexpr QueryTimeouts VVR_TIMEOUTS{TO_SYN_ECHO_SLOW, TO_DAT_VVR, TO_PAYLOAD_VVR, TO_PAYLOAD_VVR, TO_END_ACK_SLOW};

enum class QueryResult {
    Ok,
    NoSynEcho,     // no or wrong "SYN" echo
    DatSilence,    // nothing in reply to the command
    DatWrong,      // wrong answer: NAK was sent
    NoPayload,
    NoConfirm,     // the device did not ACK the echo
    NoEndAck,      // "END" not answered with ACK
};

// The query frame after the wake-up: Open(m_szPortName, LINK_BAUD), handshake, purge, command,
// "DAT"/ACK/NAK, payload (read into payload, length len), echo, confirmation, "END".
// Leaves the port as it is (the caller closes it). The payload is valid from NoConfirm on.
QueryResult QueryExchange(CSerialPort& port, const char* command, uint8_t* payload, uint32_t len,
                          const QueryTimeouts& timeouts);
