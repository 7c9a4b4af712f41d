// Where the progress bar stands as a download goes: component sizes, packet counts and the steps
// each transfer is granted.
#pragma once

#include <cstdint>

#include "image/Pieces.h"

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

// Each firmware's share of the bar, in sending order.
struct ProgressLayout {
    image::PerFirmware<uint32_t> packets{};   // n; 0 for a component not sent
    image::PerFirmware<uint8_t> allowance{};  // a
    uint32_t total = 0;                       // T
    uint16_t rangeUpper = 0;                  // T + 10, as the 16-bit range message carries it
    image::PerFirmware<uint32_t> base{};      // where its share begins
    int startPos = 0;                         // a_UI div 8
};
// Packets of the components sent, 0 for one not sent.
ProgressLayout MakeProgressLayout(const image::PerFirmware<uint32_t>& packets);
// Sizes in the file; a component is planned only when present and marked to be sent.
ProgressLayout MakeProgressLayout(const image::PerFirmware<uint64_t>& size, const image::PerFirmware<bool>& send);

}  // namespace ostra::download
