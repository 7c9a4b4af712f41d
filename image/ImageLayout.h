// One reading of an image's header, sound extension, database header and tails, shared by the
// inspection and the download.
#pragma once

#include <cstdint>

#include "image/ImageBytes.h"
#include "image/ImageFormat.h"

struct ImageLayout {
    bool fullImage = true;          // false: a database-only image
    uint64_t fileSize = 0;
    // Container header, raw lengths.
    uint32_t uiLength = 0, dspLength = 0, gpsLength = 0;
    uint8_t soundFlag = 0;
    uint8_t headerLength = IMAGE_HEADER_SIZE;  // H, 8-bit sum
    // The sound length is read at two places that agree in a well-formed image (E = 12): the
    // inspection reads it where the extension ends (H - 4), the download at its fixed offset.
    uint32_t soundLengthAtExtensionEnd = 0;
    uint32_t soundLengthAtFixedOffset = 0;
    // The database body length: at D by the inspection's layout (container), the file's length
    // (database-only image).
    uint32_t dbLength = 0;
    ContainerLayout at;             // offsets by the inspection's reading
};

// Reads the header, the sound extension and the database header. Never reads beyond the bytes.
ImageLayout ReadImageLayout(const IImageBytes& bytes);
