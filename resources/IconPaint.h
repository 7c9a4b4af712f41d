// Drawing an icon in code: pictures made of parts, each part a colour, at any size, in 16 colours
// (one fixed colour per part) and in 256 (shaded, sampled within each pixel).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "resources/MainIcon.h"

namespace ostra::resources {

namespace paint {

struct Rgb {
    double r, g, b;
};

inline Rgb Mix(Rgb a, Rgb b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Signed distance in icon units (0..1) to a rounded box: negative inside.
inline double BoxDistance(double u, double v, double x0, double y0, double x1, double y1, double radius)
{
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    double hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    double qx = std::fabs(u - cx) - hx, qy = std::fabs(v - cy) - hy;
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// The system's 16 colours.
enum Sixteen : uint8_t {
    BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER, GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE
};
constexpr uint32_t SIXTEEN_COLOURS[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// The 16 colours, then (8 bits) a 6x6x6 colour cube and greys.
inline std::vector<uint32_t> Palette(int bitsPerPixel)
{
    std::vector<uint32_t> pal(std::begin(SIXTEEN_COLOURS), std::end(SIXTEEN_COLOURS));
    if (bitsPerPixel == 4)
        return pal;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                pal.push_back(uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 | uint32_t(b * 51));
    for (int i = 1; pal.size() < 256; ++i) {
        uint32_t grey = uint32_t(i * 255 / 25);
        pal.push_back(grey << 16 | grey << 8 | grey);
    }
    return pal;
}

inline uint8_t Nearest(const std::vector<uint32_t>& pal, Rgb c)
{
    size_t best = 0;
    double bestDist = 1e18;
    for (size_t i = 0; i < pal.size(); ++i) {
        double dr = double(pal[i] >> 16 & 0xFF) - c.r;
        double dg = double(pal[i] >> 8 & 0xFF) - c.g;
        double db = double(pal[i] & 0xFF) - c.b;
        double d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return uint8_t(best);
}

// partAt(u, v, line) gives the part at a point (Part::None outside the picture; line is one pixel in
// icon units); full(part, v) its shaded colour, sixteen(part, v) its index among the 16 colours.
template <class Part, class PartAt, class Full, class SixteenIndex>
IconImage Render(int size, int bitsPerPixel, PartAt partAt, Full full, SixteenIndex sixteen)
{
    constexpr int kSub = 4;  // samples per pixel edge for the shaded images
    IconImage img;
    img.size = size;
    img.bitsPerPixel = bitsPerPixel;
    img.palette = Palette(bitsPerPixel);
    img.pixels.assign(size_t(size) * size, 0);
    img.mask.assign(size_t(size) * size, 1);
    double line = 1.0 / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            size_t at = size_t(y) * size + x;
            if (bitsPerPixel == 4) {
                double u = (x + 0.5) / size, v = (y + 0.5) / size;
                Part part = partAt(u, v, line);
                if (part == Part::None)
                    continue;
                img.mask[at] = 0;
                img.pixels[at] = sixteen(part, v);
                continue;
            }
            Rgb sum{0, 0, 0};
            int opaque = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    double u = (x + (sx + 0.5) / kSub) / size;
                    double v = (y + (sy + 0.5) / kSub) / size;
                    Part part = partAt(u, v, line);
                    if (part == Part::None)
                        continue;
                    Rgb c = full(part, v);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    ++opaque;
                }
            }
            if (opaque * 2 < kSub * kSub)
                continue;
            img.mask[at] = 0;
            img.pixels[at] = Nearest(img.palette, {sum.r / opaque, sum.g / opaque, sum.b / opaque});
        }
    }
    return img;
}

// An icon's images: 16, 32 and 48 pixels, each in 16 and in 256 colours.
template <class RenderAt>
std::vector<IconImage> WindowSizes(RenderAt render)
{
    std::vector<IconImage> out;
    for (int size : {16, 32, 48})
        for (int bpp : {4, 8})
            out.push_back(render(size, bpp));
    return out;
}

}  // namespace paint

}  // namespace ostra::resources
