// Byte scrambling of sound data and database bytes, shared with the devices.
#pragma once

#include <cstdint>

namespace ostra::image {

// Device-shared data: 2-bit field k of a scrambled group comes from field (7k + 5) mod 16 of the
// plain group; then a constant is added to each byte.
constexpr unsigned SCRAMBLE_FIELD_STEP = 7;
constexpr unsigned SCRAMBLE_FIELD_OFFSET = 5;
constexpr uint8_t SCRAMBLE_ADDEND_SOUND = 0x5A;
constexpr uint8_t SCRAMBLE_ADDEND_DB_KIND3 = 0x3C;
constexpr uint8_t SCRAMBLE_ADDEND_DB_OTHER = 0xA5;

// In place, on every whole 4-byte group from the start of the buffer.
void ScrambleSoundBytes(uint8_t* buffer, uint32_t length);
void ScrambleDbBytes(uint8_t* buffer, uint32_t length, uint8_t dbKind);

// The device's side: undo the above.
void UnscrambleSoundBytes(uint8_t* buffer, uint32_t length);
void UnscrambleDbBytes(uint8_t* buffer, uint32_t length, uint8_t dbKind);

}  // namespace ostra::image
