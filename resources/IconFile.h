// Icon images in the layouts Windows reads: one image as the device-independent bitmap of an icon
// resource, and a whole .ico file (what a resource script's ICON statement takes).
#pragma once

#include <cstdint>
#include <vector>

#include "resources/MainIcon.h"

namespace ostra::resources {

// Header, palette, colour bits and transparency mask, rows bottom-up.
std::vector<uint8_t> IconBitmap(const IconImage& img);

// A directory of the images followed by their bitmaps.
std::vector<uint8_t> IconFile(const std::vector<IconImage>& images);

}  // namespace ostra::resources
