#include "image/Scramble.h"

namespace ostra::image {

namespace {

// The step is odd, so k = 0..15 hits each field exactly once (0 -> 5, 1 -> 12, 2 -> 3); without
// that the scrambling could not be undone.
constexpr unsigned SourceField(unsigned k) { return (SCRAMBLE_FIELD_STEP * k + SCRAMBLE_FIELD_OFFSET) % 16; }

uint32_t Load(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Scramble(uint8_t* buffer, uint32_t length, uint8_t addend)
{
    // One to three bytes left at the end stay unchanged: of 6 bytes, only the first 4 are
    // scrambled.
    for (uint32_t g = 0; g + 4 <= length; g += 4) {
        uint32_t w = Load(buffer + g);
        uint32_t v = 0;
        for (unsigned k = 0; k < 16; ++k)
            v |= ((w >> (2 * SourceField(k))) & 3u) << (2 * k);
        // Each byte wraps by itself, with no carry into the next.
        for (unsigned i = 0; i < 4; ++i)
            buffer[g + i] = uint8_t(((v >> (8 * i)) & 0xFF) + addend);
    }
}

void Unscramble(uint8_t* buffer, uint32_t length, uint8_t addend)
{
    for (uint32_t g = 0; g + 4 <= length; g += 4) {
        uint8_t b[4];
        // The addend went on last, so it must come off before the fields move back.
        for (unsigned i = 0; i < 4; ++i)
            b[i] = uint8_t(buffer[g + i] - addend);
        uint32_t v = Load(b);
        uint32_t w = 0;
        for (unsigned k = 0; k < 16; ++k)
            w |= ((v >> (2 * k)) & 3u) << (2 * SourceField(k));
        for (unsigned i = 0; i < 4; ++i)
            buffer[g + i] = uint8_t(w >> (8 * i));
    }
}

uint8_t DbAddend(uint8_t kind) { return kind == 3 ? SCRAMBLE_ADDEND_DB_KIND3 : SCRAMBLE_ADDEND_DB_OTHER; }

}  // namespace

void ScrambleSoundBytes(uint8_t* buffer, uint32_t length) { Scramble(buffer, length, SCRAMBLE_ADDEND_SOUND); }
void ScrambleDbBytes(uint8_t* buffer, uint32_t length, uint8_t dbKind) { Scramble(buffer, length, DbAddend(dbKind)); }
void UnscrambleSoundBytes(uint8_t* buffer, uint32_t length) { Unscramble(buffer, length, SCRAMBLE_ADDEND_SOUND); }
void UnscrambleDbBytes(uint8_t* buffer, uint32_t length, uint8_t dbKind)
{
    Unscramble(buffer, length, DbAddend(dbKind));
}

}  // namespace ostra::image
