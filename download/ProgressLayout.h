// Where the progress bar stands as a download goes: component sizes, packet counts and the steps
// each transfer is granted.
#pragma once

#include <cstdint>

namespace ostra::download {

// Bytes a firmware component of raw length L takes in the file: whole 512-byte pages (one more
// when L is already a multiple of 512) and the 9-byte descriptor; 0 for an absent component.
uint64_t ComponentSize(uint32_t rawLength);

// Packets of a firmware component of size S in the file.
uint32_t FirmwarePacketCount(uint64_t size);
// Extra progress steps granted to a transfer of n packets; the device's tool keeps them in 8 bits.
uint8_t ProgressAllowance(uint32_t packets);
// Database packets: the bytes before the 12-byte tail, in whole 128-byte packets.
uint32_t DbPacketCount(uint32_t dbLength);
// Where the progress bar ends up for a database of X packets that was not (or was) sent.
int DbProgressEnd(uint32_t packets);

struct ProgressLayout {
    uint32_t nUi = 0, nDsp = 0, nGps = 0;  // 0 for a component not sent
    uint8_t aUi = 0, aDsp = 0, aGps = 0;
    uint32_t total = 0;                    // T
    uint16_t rangeUpper = 0;               // T + 10, as the 16-bit range message carries it
    uint32_t baseUi = 0, baseDsp = 0, baseGps = 0;
    int startPos = 0;                      // a_UI div 8
};
// Packets of the components sent, 0 for one not sent.
ProgressLayout MakeProgressLayout(uint32_t nUi, uint32_t nDsp, uint32_t nGps);
// The same from a layout whose packet counts alone are set.
ProgressLayout MakeProgressLayout(const ProgressLayout& counts);
// Sizes in the file; a component is planned only when present and marked to be sent.
ProgressLayout MakeProgressLayout(uint64_t sizeUi, bool sendUi, uint64_t sizeDsp, bool sendDsp, uint64_t sizeGps,
                                  bool sendGps);

}  // namespace ostra::download
