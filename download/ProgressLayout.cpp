#include "download/ProgressLayout.h"
#include "image/ImageFormat.h"
#include "wire/Wire.h"

namespace ostra::download {

uint64_t ComponentSize(uint32_t rawLength) { return image::BlockSize(rawLength); }

uint32_t FirmwarePacketCount(uint64_t size) { return static_cast<uint32_t>(size / wire::FW_PACKET); }

uint8_t ProgressAllowance(uint32_t packets) { return static_cast<uint8_t>((packets / 90) * 10); }

uint32_t DbPacketCount(uint32_t dbLength) { return dbLength < image::DB_TAIL_SIZE ? 0 : (dbLength - image::DB_TAIL_SIZE) / wire::DB_PACKET; }

int DbProgressEnd(uint32_t packets) { return static_cast<int>(packets + packets / 512 + 50); }

ProgressLayout MakeProgressLayout(uint32_t nUi, uint32_t nDsp, uint32_t nGps)
{
    ProgressLayout p;
    p.nUi = nUi;
    p.nDsp = nDsp;
    p.nGps = nGps;
    p.aUi = ProgressAllowance(nUi);
    p.aDsp = ProgressAllowance(nDsp);
    p.aGps = ProgressAllowance(nGps);
    p.total = p.aUi + p.aDsp + p.aGps + p.nUi + p.nDsp + p.nGps;
    p.rangeUpper = static_cast<uint16_t>(p.total + 10);
    p.baseUi = 0;
    p.baseDsp = p.aUi + p.nUi;
    p.baseGps = p.baseDsp + p.aDsp + p.nDsp;
    p.startPos = p.aUi / 8;
    return p;
}

ProgressLayout MakeProgressLayout(const ProgressLayout& counts)
{
    return MakeProgressLayout(counts.nUi, counts.nDsp, counts.nGps);
}

ProgressLayout MakeProgressLayout(uint64_t sizeUi, bool sendUi, uint64_t sizeDsp, bool sendDsp, uint64_t sizeGps,
                                  bool sendGps)
{
    return MakeProgressLayout(sendUi ? FirmwarePacketCount(sizeUi) : 0, sendDsp ? FirmwarePacketCount(sizeDsp) : 0,
                              sendGps ? FirmwarePacketCount(sizeGps) : 0);
}

}  // namespace ostra::download
