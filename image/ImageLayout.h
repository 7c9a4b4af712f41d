// One reading of an image's header, sound extension, database header and tails, shared by the
// inspection and the download.
#pragma once

#include <cstdint>

#include "image/ImageBytes.h"
#include "image/ImageFormat.h"

namespace ostra::image {

// A container as the download reads it to send it: the sound length at its fixed offset, and the
// database header that this length puts after the sound tail. Offsets are 64-bit: no length read
// from a file can wrap them.
struct SendLayout {
    PerFirmware<uint64_t> firmwareSize{};           // S = BlockSize(L); 0 for an absent component
    uint32_t soundLength = 0;                       // at SOUND_LENGTH_FIXED_AT; 0 without extension
    PerFirmware<int64_t> firmwareStart{};
    int64_t soundStart = 0;                         // after the components
    int64_t soundTail = 0;                          // soundStart + L_SND
    int64_t dbHeader = 0;                           // G
    uint32_t dbLength = 0;                          // L_DB at G (0 without "GPSD"); the file's length
                                                    // for a database-only image
    int64_t dbBody = 0;                             // G + 12; 0 for a database-only image
    // The 7 bytes ending the UI component, at H + S_UI - 7.
    bool uiTailMarked = false;                      // they begin with "DRSW"
    char uiTag[TAG_SIZE] = {};
};

struct ImageLayout {
    uint64_t fileSize = 0;
    bool kindRead = false;          // false: shorter than the four bytes that decide the kind
    bool fullImage = true;          // false: a database-only image
    // Container header, raw lengths.
    PerFirmware<uint32_t> firmwareLength{};
    uint8_t soundFlag = 0;
    bool soundExtension = false;    // flag 1 and "SNDD" at offset 12
    uint8_t headerLength = IMAGE_HEADER_SIZE;  // H, 8-bit sum
    // The sound length is read at two places that agree in a well-formed image (E = 12): the
    // inspection reads it where the extension ends (H - 4), the download at its fixed offset.
    uint32_t soundLengthAtExtensionEnd = 0;
    uint32_t soundLengthAtFixedOffset = 0;
    // The database body length: at D by the inspection's reading (container), the file's length
    // (database-only image).
    uint32_t dbLength = 0;
    ContainerLayout at;             // offsets by the inspection's reading
    // Database tail by the inspection's reading (read only when dbLength is not 0).
    bool dbTailRead = false;        // stamp and kind magic were read in full
    uint32_t dbStamp = 0;
    uint8_t dbKind = DB_KIND_NONE;  // from the kind magic; none when not read
    bool checkWordRead = false;
    uint8_t checkWord[DB_CHECK_WORD_SIZE] = {};  // as stored, before scrambling
    SendLayout send;
};

struct SoundExtension {
    bool found = false;              // flag 1 and "SNDD"
    uint8_t headerLength = IMAGE_HEADER_SIZE;
    uint32_t lengthAtExtensionEnd = 0;  // 0 when it would lie before the start or past the end
    uint32_t lengthAtFixedOffset = 0;
};

// The sound extension after a header whose sound flag is given.
SoundExtension ReadSoundExtension(const IImageBytes& bytes, uint8_t soundFlag);
// L_DB of the database header at the position, or 0 when it cannot be read there in full or has
// no "GPSD".
uint32_t ReadDatabaseHeader(const IImageBytes& bytes, int64_t position);
// D: the database header after the components and, when there is sound data, its 7-byte tail.
int64_t LocateDatabase(uint8_t headerLength, const PerFirmware<uint32_t>& firmwareLength, uint32_t soundLength);

// Reads everything above. Never reads beyond the bytes and allocates nothing by their lengths.
ImageLayout ReadImageLayout(const IImageBytes& bytes);

// Whether what the download would send lies inside the file, checked in this order. The download
// refuses a file that is TooShort before it reads the header (and before the rule on GPS data for
// an M5), and every other result after it.
enum class LayoutFit {
    Fits,
    TooShort,           // a container under MIN_CONTAINER_FILE_SIZE, a database image under its tail
    ComponentsPastEnd,  // H + S_UI + S_DSP + S_GPS
    SoundPastEnd,       // then the sound data and its tail
    DatabasePastEnd,    // a database body shorter than its tail, or reaching past the end
    NothingToSend,      // a container without a component, sound data or a database
};
LayoutFit CheckLayoutFit(const ImageLayout& layout);

}  // namespace ostra::image
