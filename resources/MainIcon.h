// Icon 147, the window's icon, as palette images generated in code.
#pragma once

#include <cstdint>
#include <vector>

namespace ostra::resources {

struct IconImage {
    int size = 0;                   // width and height in pixels
    int bitsPerPixel = 0;           // 4 (16 colours) or 8 (256 colours)
    std::vector<uint32_t> palette;  // 0xRRGGBB; at most 1 << bitsPerPixel entries
    std::vector<uint8_t> pixels;    // palette indices, row by row from the top
    std::vector<uint8_t> mask;      // 1 where the pixel is transparent
};

// Six images: 16, 32 and 48 pixels, each in 16 and in 256 colours.
std::vector<IconImage> MainIconImages();

// The same picture at any size (the desktop's icon themes want more sizes than the window).
IconImage RenderMainIcon(int size, int bitsPerPixel);

}  // namespace ostra::resources
