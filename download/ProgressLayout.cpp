#include "download/ProgressLayout.h"
#include "image/ImageFormat.h"
#include "wire/Wire.h"

namespace ostra::download {

uint64_t ComponentSize(uint32_t rawLength) { return image::BlockSize(rawLength); }

uint32_t FirmwarePacketCount(uint64_t size) { return static_cast<uint32_t>(size / wire::FW_PACKET); }

// Ten steps per full 90 packets: 200 packets give 20. The cast keeps the low 8 bits, so 2340
// packets give 260, stored as 4.
uint8_t ProgressAllowance(uint32_t packets) { return static_cast<uint8_t>((packets / 90) * 10); }

uint32_t DbPacketCount(uint32_t dbLength)
{
    return dbLength < image::DB_TAIL_SIZE ? 0 : (dbLength - image::DB_TAIL_SIZE) / wire::DB_PACKET;
}

int DbProgressEnd(uint32_t packets) { return static_cast<int>(packets + packets / 512 + 50); }

ProgressLayout MakeProgressLayout(const image::PerFirmware<uint32_t>& packets)
{
    ProgressLayout p;
    p.packets = packets;
    uint32_t at = 0;
    for (size_t i = 0; i < image::FIRMWARE_COUNT; ++i) {
        p.allowance[i] = ProgressAllowance(packets[i]);
        p.base[i] = at;
        at += p.allowance[i] + packets[i];
    }
    p.total = at;
    p.rangeUpper = static_cast<uint16_t>(p.total + 10);
    p.startPos = p.allowance[image::Piece::Ui] / 8;
    return p;
}

ProgressLayout MakeProgressLayout(const image::PerFirmware<uint64_t>& size, const image::PerFirmware<bool>& send)
{
    image::PerFirmware<uint32_t> packets{};
    for (size_t i = 0; i < image::FIRMWARE_COUNT; ++i)
        packets[i] = send[i] ? FirmwarePacketCount(size[i]) : 0;
    return MakeProgressLayout(packets);
}

}  // namespace ostra::download
