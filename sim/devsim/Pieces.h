// The pieces the simulated device holds and answers for: each one's version and the option that sets
// it, the query that reports it, and the command that begins its write. The one place of the device
// that names them; a further firmware component is a further row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ostra::sim {

// How a query's payload carries the version.
enum class VersionReport {
    WithModel,  // 16 bits: the version in bits 0-9, the model code in bits 10-15
    Plain,      // 16 bits: the version in bits 0-9
    Word32,     // the 32-bit value as it was set or written
    FirstByte,  // the first of two bytes
};

// The dialogue its begin command opens.
enum class WriteDialogue { Firmware, Sound, Database };

struct DevicePiece {
    const char* key;          // its option (--ui) and its store file (ui.bin)
    const char* valueName;    // in the help: "--ui V"
    const char* label;        //   "UI firmware version"
    const char* rangeText;    //   "0-1023"
    long long minVersion, maxVersion;
    uint32_t defaultVersion;
    const char* query;          // the query word that reports its version
    VersionReport report;
    uint32_t queryTimeoutMs;    // the tool's time-out for the query's "DAT"
    const char* begin;          // the command that begins its write
    const char* follower;       // a word that always comes right after it (null: none)
    const char* answer;         // the firmware's answer to the begin command
    WriteDialogue write;
    uint32_t answerTimeoutMs;   // the tool's time-out for the first answer to `begin`
};

constexpr size_t DEVICE_PIECE_COUNT = 5;
const std::array<DevicePiece, DEVICE_PIECE_COUNT>& DevicePieces();
// The piece whose query or begin command is `word`; null for none.
const DevicePiece* PieceQueriedBy(const std::string& word);
const DevicePiece* PieceBegunBy(const std::string& word);
inline size_t IndexOf(const DevicePiece& piece) { return size_t(&piece - &DevicePieces()[0]); }

// One value per piece, in the table's order.
using PieceVersions = std::array<uint32_t, DEVICE_PIECE_COUNT>;
PieceVersions DefaultVersions();

}  // namespace ostra::sim
