// What travels on the cable: the bytes with a meaning of their own, the speeds, every word of the
// link, the packet sizes and every time-out of the dialogues. Constants only; shared by the port,
// the link, the transfers and the simulated device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostra::wire {

// The three firmware components of a device: each has its version, its own words and its transfer.
enum class Component { Ui, Dsp, Gps };

constexpr uint8_t ANNOUNCE_BYTE = 0xFD;
constexpr uint8_t WAKE_BYTE = 0xFE;
constexpr int WAKE_REPEAT = 3;                 // the wake-up answer is the wake byte this many times
constexpr uint32_t ANNOUNCE_BAUD = 4800;
constexpr uint32_t LINK_BAUD = 115200;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

// Words: three ASCII letters, no terminator on the wire.
constexpr size_t WORD_LEN = 3;
constexpr char W_SYN[] = "SYN";
constexpr char W_END[] = "END";
constexpr char W_DAT[] = "DAT";
constexpr char W_RDY[] = "RDY";
constexpr char W_SWV[] = "SWV";  // UI version and model
constexpr char W_VDF[] = "VDF";  // DSP version
constexpr char W_VSF[] = "VSF";  // GPS version
constexpr char W_VBD[] = "VBD";  // database date or version
constexpr char W_VVR[] = "VVR";  // sound data version
constexpr char W_UWS[] = "UWS";  // begin UI firmware
constexpr char W_DSW[] = "DSW";  // begin DSP firmware (and follows "FSW")
constexpr char W_FSW[] = "FSW";  // begin GPS firmware
constexpr char W_VWU[] = "VWU";  // begin sound data
constexpr char W_DBW[] = "DBW";  // begin database
constexpr char W_CLR[] = "CLR";  // database: clear
constexpr char W_REN[] = "REN";  // answer to "UWS"
constexpr char W_M0A[] = "M0A";  // answer to "DSW" (and accepted after "FSW")
constexpr char W_M0AT[] = "M0@"; // answer to "FSW"

// Data frames: payload, then one checksum byte.
constexpr uint32_t FW_PACKET = 512;
constexpr uint32_t SOUND_PACKET = 1024;
constexpr uint32_t DB_PACKET = 128;

// Attempts per port of the wake-up scan.
constexpr int QUERY_SCAN_ATTEMPTS = 1;
constexpr int DOWNLOAD_SCAN_ATTEMPTS = 3;

// Time-outs in milliseconds.
constexpr uint32_t TO_ANNOUNCE = 50;            // one announcement byte, per attempt and port
constexpr uint32_t TO_SCAN_SETTLE = 100;        // pause before a scan listens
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

}  // namespace ostra::wire
