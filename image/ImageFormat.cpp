#include "image/ImageFormat.h"

#include <cstring>

namespace ostra::image {

const char* ModelName(unsigned code)
{
    switch (code) {
    case MODEL_M5:
        return "M5";
    case MODEL_M7:
        return "M7";
    case MODEL_M7_AUREL:
        return "M7 Aurel";
    default:
        return "___";
    }
}

uint8_t DbKindFromMagic(const uint8_t* magic)
{
    if (!std::memcmp(magic, DB_MAGIC_LRDB, MAGIC_SIZE))
        return DB_KIND_LRDB;
    if (!std::memcmp(magic, DB_MAGIC_DFDB, MAGIC_SIZE))
        return DB_KIND_DFDB;
    return DB_KIND_NONE;
}

const char* DbMagicForKind(uint8_t kind)
{
    if (kind == DB_KIND_LRDB)
        return DB_MAGIC_LRDB;
    if (kind == DB_KIND_DFDB)
        return DB_MAGIC_DFDB;
    return nullptr;
}

ContainerLayout ComputeContainerLayout(uint8_t headerLength, const PerFirmware<uint32_t>& firmwareLength,
                                       uint32_t soundLength, uint32_t dbLength)
{
    ContainerLayout l;
    l.headerLength = headerLength;
    int64_t at = headerLength;
    for (size_t i = 0; i < FIRMWARE_COUNT; ++i) {
        l.data[i] = at;
        l.descriptor[i] = at + int64_t(DataAreaSize(firmwareLength[i]));
        at += int64_t(BlockSize(firmwareLength[i]));
    }
    l.soundData = at;
    l.soundVersion = l.soundData + int64_t(soundLength) - int64_t(SOUND_VERSION_BYTES);
    l.soundTail = l.soundData + soundLength;
    l.dbHeader = soundLength ? l.soundTail + SOUND_TAIL_SIZE : l.soundData;
    l.dbBody = l.dbHeader + DB_HEADER_SIZE;
    l.dbCheck = l.dbHeader + dbLength;  // the tail is the body's last 12 bytes
    l.dbStamp = l.dbCheck + DB_CHECK_WORD_SIZE;
    l.dbMagic = l.dbStamp + DB_TAIL_MAGIC_AT;
    l.dbEnd = l.dbBody + dbLength;
    return l;
}

}  // namespace ostra::image
