// Byte layout of firmware containers and database-only images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/Pieces.h"

namespace ostra::image {

constexpr uint32_t IMAGE_HEADER_SIZE = 12;     // L_UI (24 bits), sound flag, L_DSP, L_GPS
constexpr uint8_t SOUND_FLAG_PRESENT = 1;
constexpr uint32_t SOUND_EXT_LENGTH = 12;      // extension length E of a well-formed image
constexpr uint32_t PAGE_SIZE = 512;            // data areas are whole pages
constexpr uint32_t DESCRIPTOR_SIZE = 9;        // version word, "DRSW", tag
constexpr uint32_t SOUND_VERSION_BYTES = 12;   // the scrambled tail of the sound data
constexpr uint32_t SOUND_TAIL_SIZE = 7;        // "DRSW" "SDB" after the sound data
// A device reports its sound version in one byte: an image's 16-bit version comes back modulo this.
constexpr uint32_t SOUND_VERSION_REPORTED_LIMIT = 256;
constexpr uint32_t DB_HEADER_SIZE = 12;        // "GPSD", 4 unused, L_DB
constexpr uint32_t DB_TAIL_SIZE = 12;          // check word, stamp, kind magic
constexpr uint32_t MAX_UI_LENGTH = 0xFFFFFF;   // the UI length field has 24 bits
constexpr uint32_t MAGIC_SIZE = 4;             // "SNDD", "DRSW", "GPSD", "LRDB", "DFDB"
constexpr uint32_t TAG_SIZE = 3;               // "MAI", "DSP", "SUB", "SDB"
constexpr uint32_t COMPONENT_TAIL_SIZE = MAGIC_SIZE + TAG_SIZE;  // "DRSW" and the tag ending a block

// Offsets inside the pieces.
constexpr uint32_t HEADER_SOUND_FLAG_AT = 3;
constexpr uint32_t SOUND_EXT_PROBE_SIZE = MAGIC_SIZE + 1;  // "SNDD" and the extension length E
constexpr uint32_t SOUND_LENGTH_FIXED_AT = 20;  // where the download reads the sound length
constexpr uint32_t SOUND_LENGTH_SIZE = 4;
constexpr uint32_t DESCRIPTOR_MAGIC_AT = 2;     // after the version word
constexpr uint32_t DESCRIPTOR_TAG_AT = DESCRIPTOR_MAGIC_AT + MAGIC_SIZE;
constexpr uint32_t DB_HEADER_LENGTH_AT = 8;
constexpr uint32_t DB_CHECK_WORD_SIZE = 4;      // first of the tail
constexpr uint32_t DB_STAMP_AND_MAGIC_SIZE = 8; // the rest of the tail: stamp, kind magic
constexpr uint32_t DB_TAIL_MAGIC_AT = 4;        // in the stamp-and-magic bytes

// The download refuses a container shorter than this before it reads the header.
constexpr uint64_t MIN_CONTAINER_FILE_SIZE = 27;
// A kind-4 database stamp is a number of hundredths in this range.
constexpr uint32_t DFDB_STAMP_MIN = 1;
constexpr uint32_t DFDB_STAMP_MAX = 9999;

constexpr const char SOUND_EXT_MAGIC[] = "SNDD";
constexpr const char COMPONENT_MAGIC[] = "DRSW";
constexpr const char DB_HEADER_MAGIC[] = "GPSD";
constexpr const char DB_MAGIC_LRDB[] = "LRDB";
constexpr const char DB_MAGIC_DFDB[] = "DFDB";

constexpr uint8_t MODEL_M5 = 1;
constexpr uint8_t MODEL_M7 = 3;
constexpr uint8_t MODEL_M7_AUREL = 4;
constexpr uint8_t DB_KIND_NONE = 0;
constexpr uint8_t DB_KIND_LRDB = 3;
constexpr uint8_t DB_KIND_DFDB = 4;

// Data area of a component of length L: whole pages, one more page when L is already a multiple.
constexpr uint64_t DataAreaSize(uint32_t length) { return uint64_t(length) - length % PAGE_SIZE + PAGE_SIZE; }
// Data area plus descriptor; an absent component (length 0) takes no room.
constexpr uint64_t BlockSize(uint32_t length) { return length ? DataAreaSize(length) + DESCRIPTOR_SIZE : 0; }

// "M5", "M7", "M7 Aurel", or "___" for any other code.
const char* ModelName(unsigned code);
// One of the three models above.
constexpr bool IsKnownModel(unsigned code) { return code == MODEL_M5 || code == MODEL_M7 || code == MODEL_M7_AUREL; }
// 3 for "LRDB", 4 for "DFDB", else 0; magic points at four bytes.
uint8_t DbKindFromMagic(const uint8_t* magic);
const char* DbMagicForKind(uint8_t kind);  // nullptr for an unknown kind

// Version word of a component descriptor: bits 0-9 version, bits 10-15 model code.
constexpr uint16_t VERSION_MASK = 0x3FF;
constexpr unsigned MODEL_SHIFT = 10;
constexpr uint8_t MODEL_MASK = 0x3F;
constexpr uint16_t VersionOf(uint16_t word) { return word & VERSION_MASK; }
constexpr uint8_t ModelOf(uint16_t word) { return uint8_t(word >> MODEL_SHIFT); }
constexpr uint16_t MakeVersionWord(uint16_t version, uint8_t model)
{
    return uint16_t((version & VERSION_MASK) | (unsigned(model & MODEL_MASK) << MODEL_SHIFT));
}

inline uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t LoadLE24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
inline uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Where each piece of a firmware container lies, from the header length and the raw lengths.
// Offsets are 64-bit so that no length read from a file can wrap them; only soundVersion can be
// negative (sound data shorter than its 12 version bytes at the very start of a file).
struct ContainerLayout {
    int64_t headerLength = 0;
    PerFirmware<int64_t> data{}, descriptor{};  // each firmware block's data area and descriptor
    int64_t soundData = 0;     // S
    int64_t soundVersion = 0;  // S + L_SND - 12
    int64_t soundTail = 0;     // S + L_SND
    int64_t dbHeader = 0;      // D
    int64_t dbBody = 0;        // D + 12
    int64_t dbCheck = 0, dbStamp = 0, dbMagic = 0;
    int64_t dbEnd = 0;         // D + 12 + L_DB
};
ContainerLayout ComputeContainerLayout(uint8_t headerLength, const PerFirmware<uint32_t>& firmwareLength,
                                       uint32_t soundLength, uint32_t dbLength);

}  // namespace ostra::image
