#include "image/ImageLayout.h"

#include <cstring>

namespace ostra::image {

namespace {

// Turns a short read into a failure, and refuses a negative position before the cast would make it
// a huge offset.
bool ReadFull(const IImageBytes& bytes, int64_t position, void* buffer, size_t count)
{
    return position >= 0 && bytes.ReadAt(uint64_t(position), buffer, count) == count;
}

bool Starts(const uint8_t* bytes, const char* magic) { return std::memcmp(bytes, magic, MAGIC_SIZE) == 0; }

void ReadDatabaseTail(const IImageBytes& bytes, int64_t checkAt, int64_t stampAt, ImageLayout& l)
{
    uint8_t tail[DB_STAMP_AND_MAGIC_SIZE];
    if (ReadFull(bytes, stampAt, tail, sizeof tail)) {
        l.dbTailRead = true;
        l.dbStamp = LoadLE32(tail);
        l.dbKind = DbKindFromMagic(tail + DB_TAIL_MAGIC_AT);
    }
    // Read apart from the stamp: in a database-only image of 8 to 11 bytes the stamp and magic
    // exist, but the check word would start before the file.
    l.checkWordRead = ReadFull(bytes, checkAt, l.checkWord, sizeof l.checkWord);
}

void ReadContainer(const IImageBytes& bytes, ImageLayout& l)
{
    uint8_t header[IMAGE_HEADER_SIZE] = {};  // a short file reads as zeros past its end
    bytes.ReadAt(0, header, sizeof header);
    for (const FirmwareBlock& b : FIRMWARE_BLOCKS)
        l.firmwareLength[b.piece] =
            b.lengthBytes == UI_LENGTH_BYTES ? LoadLE24(header + b.lengthAt) : LoadLE32(header + b.lengthAt);
    l.soundFlag = header[HEADER_SOUND_FLAG_AT];

    const SoundExtension ext = ReadSoundExtension(bytes, l.soundFlag);
    l.soundExtension = ext.found;
    l.headerLength = ext.headerLength;
    l.soundLengthAtExtensionEnd = ext.lengthAtExtensionEnd;
    l.soundLengthAtFixedOffset = ext.lengthAtFixedOffset;

    const int64_t d = LocateDatabase(l.headerLength, l.firmwareLength, ext.lengthAtExtensionEnd);
    l.dbLength = ReadDatabaseHeader(bytes, d);
    l.at = ComputeContainerLayout(l.headerLength, l.firmwareLength, ext.lengthAtExtensionEnd, l.dbLength);
    if (l.dbLength != 0)
        ReadDatabaseTail(bytes, l.at.dbCheck, l.at.dbStamp, l);

    // Both readings share the header length, so the components lie at the same places.
    SendLayout& s = l.send;
    int64_t at = l.headerLength;
    for (size_t i = 0; i < FIRMWARE_COUNT; ++i) {
        s.firmwareSize[i] = BlockSize(l.firmwareLength[i]);
        s.firmwareStart[i] = at;
        at += int64_t(s.firmwareSize[i]);
    }
    s.soundLength = ext.lengthAtFixedOffset;
    s.soundStart = at;
    s.soundTail = s.soundStart + s.soundLength;
    s.dbHeader = s.soundLength ? s.soundTail + SOUND_TAIL_SIZE : s.soundStart;
    s.dbLength = s.dbHeader == d ? l.dbLength : ReadDatabaseHeader(bytes, s.dbHeader);
    s.dbBody = s.dbHeader + DB_HEADER_SIZE;
    if (s.firmwareSize[Piece::Ui] != 0) {
        uint8_t tail[COMPONENT_TAIL_SIZE];
        const int64_t end = s.firmwareStart[Piece::Ui] + int64_t(s.firmwareSize[Piece::Ui]);
        if (ReadFull(bytes, end - COMPONENT_TAIL_SIZE, tail, sizeof tail) && Starts(tail, COMPONENT_MAGIC)) {
            s.uiTailMarked = true;
            std::memcpy(s.uiTag, tail + MAGIC_SIZE, TAG_SIZE);
        }
    }
}

}  // namespace

SoundExtension ReadSoundExtension(const IImageBytes& bytes, uint8_t soundFlag)
{
    SoundExtension ext;
    uint8_t probe[SOUND_EXT_PROBE_SIZE];
    if (soundFlag != SOUND_FLAG_PRESENT || !ReadFull(bytes, IMAGE_HEADER_SIZE, probe, sizeof probe) ||
        !Starts(probe, SOUND_EXT_MAGIC))
        return ext;
    ext.found = true;
    // The sum is cut to 8 bits. An extension length of 12 gives 24, so both reads below use offset
    // 20; 244 gives 256, which becomes 0, and the read at -4 is refused.
    ext.headerLength = uint8_t(IMAGE_HEADER_SIZE + probe[MAGIC_SIZE]);
    uint8_t len[SOUND_LENGTH_SIZE];
    // A wrapped header length can put the extension's end before the start of the file.
    if (ReadFull(bytes, int64_t(ext.headerLength) - SOUND_LENGTH_SIZE, len, sizeof len))
        ext.lengthAtExtensionEnd = LoadLE32(len);
    if (ReadFull(bytes, SOUND_LENGTH_FIXED_AT, len, sizeof len))
        ext.lengthAtFixedOffset = LoadLE32(len);
    return ext;
}

uint32_t ReadDatabaseHeader(const IImageBytes& bytes, int64_t position)
{
    uint8_t header[DB_HEADER_SIZE];
    if (!ReadFull(bytes, position, header, sizeof header) || !Starts(header, DB_HEADER_MAGIC))
        return 0;
    return LoadLE32(header + DB_HEADER_LENGTH_AT);
}

int64_t LocateDatabase(uint8_t headerLength, const PerFirmware<uint32_t>& firmwareLength, uint32_t soundLength)
{
    return ComputeContainerLayout(headerLength, firmwareLength, soundLength, 0).dbHeader;
}

ImageLayout ReadImageLayout(const IImageBytes& bytes)
{
    ImageLayout l;
    l.fileSize = bytes.Size();
    uint8_t last[MAGIC_SIZE];
    if (l.fileSize >= MAGIC_SIZE && ReadFull(bytes, int64_t(l.fileSize - MAGIC_SIZE), last, sizeof last)) {
        l.kindRead = true;
        // Whatever does not end in a known database magic counts as a container; fullImage also
        // stays true when these bytes could not be read.
        l.fullImage = DbKindFromMagic(last) == DB_KIND_NONE;
    }
    if (l.fullImage) {
        ReadContainer(bytes, l);
        return l;
    }
    l.dbLength = uint32_t(l.fileSize);
    if (l.fileSize >= DB_STAMP_AND_MAGIC_SIZE)
        ReadDatabaseTail(bytes, int64_t(l.fileSize) - int64_t(DB_TAIL_SIZE),
                         int64_t(l.fileSize - DB_STAMP_AND_MAGIC_SIZE), l);
    l.send.dbLength = l.dbLength;
    return l;
}

LayoutFit CheckLayoutFit(const ImageLayout& l)
{
    if (!l.fullImage)
        return l.fileSize < DB_TAIL_SIZE ? LayoutFit::TooShort : LayoutFit::Fits;
    if (l.fileSize < MIN_CONTAINER_FILE_SIZE)
        return LayoutFit::TooShort;
    const SendLayout& s = l.send;
    if (uint64_t(s.soundStart) > l.fileSize)
        return LayoutFit::ComponentsPastEnd;
    if (s.soundLength != 0 && uint64_t(s.dbHeader) > l.fileSize)
        return LayoutFit::SoundPastEnd;
    if (s.dbLength != 0 && (s.dbLength < DB_TAIL_SIZE || uint64_t(s.dbBody) + s.dbLength > l.fileSize))
        return LayoutFit::DatabasePastEnd;
    // Such a download would report success with nothing written.
    bool anyFirmware = false;
    for (uint64_t size : s.firmwareSize)
        anyFirmware = anyFirmware || size != 0;
    if (!anyFirmware && s.soundLength == 0 && s.dbLength == 0)
        return LayoutFit::NothingToSend;
    return LayoutFit::Fits;
}

}  // namespace ostra::image
