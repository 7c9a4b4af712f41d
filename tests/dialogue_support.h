// What the in-memory dialogue tests spell the same way: the port, the single bytes and the wake-up,
// and little-endian fields.
#pragma once

#include <cstdint>
#include <string>

#include "wire/Wire.h"

using namespace ostra;

namespace dialoguetest {

inline const std::string kPort = "COM3";
inline const std::string kAck(1, static_cast<char>(wire::ACK));
inline const std::string kNak(1, static_cast<char>(wire::NAK));
inline const std::string kWake(wire::WAKE_REPEAT, static_cast<char>(wire::WAKE_BYTE));

inline std::string Le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

}  // namespace dialoguetest
