// The station window's icon: devices standing in a hub, one done, one updating, one failed; drawn in
// code as the main icon is, for the Qt window and for a .ico file of the Windows build.
#pragma once

#include <vector>

#include "resources/MainIcon.h"

namespace ostra::resources {

// Six images: 16, 32 and 48 pixels, each in 16 and in 256 colours.
std::vector<IconImage> StationIconImages();

IconImage RenderStationIcon(int size, int bitsPerPixel);

}  // namespace ostra::resources
