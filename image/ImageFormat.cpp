#include "image/ImageFormat.h"

#include <cstring>

#include "app/PellanDlg.h"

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
    if (!std::memcmp(magic, DB_MAGIC_LRDB, 4))
        return DB_KIND_LRDB;
    if (!std::memcmp(magic, DB_MAGIC_DFDB, 4))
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

ContainerLayout ComputeContainerLayout(uint8_t headerLength, uint32_t uiLength, uint32_t dspLength,
                                       uint32_t gpsLength, uint32_t soundLength, uint32_t dbLength)
{
    ContainerLayout l;
    l.headerLength = headerLength;
    l.uiData = headerLength;
    l.uiDescriptor = l.uiData + int64_t(DataAreaSize(uiLength));
    l.dspData = l.uiData + int64_t(BlockSize(uiLength));
    l.dspDescriptor = l.dspData + int64_t(DataAreaSize(dspLength));
    l.gpsData = l.dspData + int64_t(BlockSize(dspLength));
    l.gpsDescriptor = l.gpsData + int64_t(DataAreaSize(gpsLength));
    l.soundData = l.gpsData + int64_t(BlockSize(gpsLength));
    l.soundVersion = l.soundData + int64_t(soundLength) - int64_t(SOUND_VERSION_BYTES);
    l.soundTail = l.soundData + soundLength;
    l.dbHeader = soundLength ? l.soundTail + SOUND_TAIL_SIZE : l.soundData;
    l.dbBody = l.dbHeader + DB_HEADER_SIZE;
    l.dbCheck = l.dbHeader + dbLength;  // the tail is the body's last 12 bytes
    l.dbStamp = l.dbCheck + 4;
    l.dbMagic = l.dbCheck + 8;
    l.dbEnd = l.dbBody + dbLength;
    return l;
}

void CPellanDlg::ReadSoundExtension(uint8_t flag)
{
    if (flag != SOUND_FLAG_PRESENT) {
        m_soundLength = 0;
        return;
    }
    uint8_t ext[5] = {};
    if (m_imageFile.Read(ext, sizeof ext) < sizeof ext || std::memcmp(ext, SOUND_EXT_MAGIC, 4) != 0) {
        m_soundLength = 0;
        return;
    }
    m_headerLength = uint8_t(m_headerLength + ext[4]);
    // A wrapped header length can point before the start; such a file has no readable sound length.
    uint8_t len[4] = {};
    int64_t at = int64_t(m_headerLength) - 4;
    if (m_imageFile.Seek(at, CImageFile::From::Begin) != at || m_imageFile.Read(len, sizeof len) < sizeof len) {
        m_soundLength = 0;
        return;
    }
    m_soundLength = LoadLE32(len);
}

uint32_t CPellanDlg::LocateDatabase()
{
    int64_t saved = m_imageFile.GetPosition();
    ContainerLayout l = ComputeContainerLayout(m_headerLength, m_uiLength, m_dspLength, m_gpsLength, m_soundLength, 0);
    ReadDatabaseHeader(l.dbHeader);
    m_imageFile.Seek(saved, CImageFile::From::Begin);
    return m_dbLength;
}

uint32_t CPellanDlg::ReadDatabaseHeader(int64_t position)
{
    uint8_t header[DB_HEADER_SIZE] = {};
    if (m_imageFile.Seek(position, CImageFile::From::Begin) != position)
        m_dbLength = 0;
    else if (m_imageFile.Read(header, sizeof header) < sizeof header)
        m_dbLength = 0;
    else if (std::memcmp(header, DB_HEADER_MAGIC, 4) == 0)
        m_dbLength = LoadLE32(header + 8);
    else
        m_dbLength = 0;
    return m_dbLength;
}
