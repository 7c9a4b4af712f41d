/*
 * Draws the icon from geometric shapes instead of stored pictures. RenderMainIcon walks the pixels
 * and asks PartAt which part of the drawing lies at a point in 0..1 coordinates, then turns the
 * part into a colour. Images with 4 bits take one sample and a fixed palette index; others average
 * 16 shaded samples and look up the nearest palette entry. MainIconImages collects the standard
 * sizes and depths.
 */
#include "resources/MainIcon.h"

#include <algorithm>
#include <cmath>

namespace res {
namespace {

struct Rgb {
    double r, g, b;
};

// Limiting t keeps the result between the two colours even for a point outside the gradient's
// span.
Rgb Mix(Rgb a, Rgb b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Signed distances in icon units (0..1): negative inside.
double BoxDistance(double u, double v, double x0, double y0, double x1, double y1, double radius)
{
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // A rounded box is treated as a smaller box grown by the radius, so the radius must not exceed
    // half the shorter side.
    double hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    // For the box 0.40..0.60 by 0.02..0.34 with radius 0, the point (0.65, 0.18) gives qx = 0.05
    // and qy = -0.16, so the distance is 0.05. At the centre qx is -0.1 and the result is -0.1.
    double qx = std::fabs(u - cx) - hx, qy = std::fabs(v - cy) - hy;
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Triangle pointing down: top edge from (x0, top) to (x1, top), tip at (tipX, tipY).
double DownTriangleDistance(double u, double v, double x0, double x1, double top, double tipX, double tipY)
{
    auto edge = [&](double ax, double ay, double bx, double by) {
        // Distance to the line through a and b, positive on the outer side (clockwise winding).
        double nx = by - ay, ny = ax - bx;
        // Dividing by the length turns the product into a distance; the two points must therefore
        // differ.
        double len = std::hypot(nx, ny);
        return ((u - ax) * nx + (v - ay) * ny) / len;
    };
    double d1 = top - v;
    double d2 = edge(x1, top, tipX, tipY);
    double d3 = edge(tipX, tipY, x0, top);
    // A point is inside only when it is behind all three edges, so the largest value decides. Past
    // a corner this is less than the true distance, but the sign stays right.
    return std::max({d1, d2, d3});
}

enum class Part { None, ArrowEdge, Arrow, BodyEdge, Body, ScreenEdge, Screen, PadEdge, Pad };

// What the icon shows at (u, v); line is one pixel in icon units.
Part PartAt(double u, double v, double line)
{
    // A download arrow coming down into a handheld device.
    double shaft = BoxDistance(u, v, 0.40, 0.02, 0.60, 0.34, 0.0);
    double head = DownTriangleDistance(u, v, 0.22, 0.78, 0.30, 0.50, 0.60);
    // The smaller distance joins both shapes into one arrow.
    double arrow = std::min(shaft, head);
    // Parts are tested from front to back, so the arrow covers the body. Depths of less than line
    // form the outline: at 32 pixels that is 1 / 32 = 0.03125.
    if (arrow <= 0)
        return arrow > -line ? Part::ArrowEdge : Part::Arrow;
    double body = BoxDistance(u, v, 0.14, 0.14, 0.86, 0.98, 0.13);
    if (body > 0)
        return Part::None;
    if (body > -line)
        return Part::BodyEdge;
    double screen = BoxDistance(u, v, 0.25, 0.24, 0.75, 0.66, 0.03);
    if (screen <= 0)
        return screen > -line ? Part::ScreenEdge : Part::Screen;
    // Distance to a circle of radius 0.08 around (0.5, 0.82).
    double pad = std::hypot(u - 0.5, v - 0.82) - 0.08;
    if (pad <= 0)
        return pad > -line ? Part::PadEdge : Part::Pad;
    return Part::Body;
}

// Shaded colours for the 256-colour images.
Rgb FullColour(Part part, double v)
{
    switch (part) {
    case Part::ArrowEdge: return {0, 75, 20};
    case Part::Arrow: return Mix({130, 235, 100}, {25, 150, 45}, v / 0.6);
    case Part::BodyEdge: return {12, 22, 50};
    case Part::Body: return Mix({80, 120, 210}, {25, 45, 115}, (v - 0.14) / 0.84);
    case Part::ScreenEdge: return {20, 40, 85};
    // The fraction runs over the part's own height, here 0.24 to 0.66. At v = 0.45 it is 0.5,
    // giving {187.5, 217.5, 243.5}.
    case Part::Screen: return Mix({225, 240, 252}, {150, 195, 235}, (v - 0.24) / 0.42);
    case Part::PadEdge: return {55, 60, 75};
    case Part::Pad: return {205, 210, 220};
    case Part::None: break;
    }
    return {0, 0, 0};
}

// Index into the 16-colour palette below, chosen per part so the picture stays clear.
uint8_t SixteenColourIndex(Part part, double v)
{
    switch (part) {
    case Part::ArrowEdge: return 2;               // green
    case Part::Arrow: return 10;                  // lime
    case Part::BodyEdge: return 0;                // black
    // With flat colours, a change at v = 0.45 stands in for the gradient.
    case Part::Body: return v < 0.45 ? 12 : 4;    // blue, navy
    case Part::ScreenEdge: return 4;              // navy
    case Part::Screen: return v < 0.45 ? 15 : 7;  // white, silver
    case Part::PadEdge: return 8;                 // grey
    case Part::Pad: return 7;                     // silver
    case Part::None: break;
    }
    return 0;
}

const uint32_t kSixteenColours[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// A depth of 4 gets the 16 fixed colours. Any other gets these plus a 6 * 6 * 6 colour cube, 232
// entries so far, and 24 greys from 10 to 244 to reach 256.
std::vector<uint32_t> Palette(int bitsPerPixel)
{
    std::vector<uint32_t> pal(std::begin(kSixteenColours), std::end(kSixteenColours));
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

// Compares squared distances in RGB. On a tie the lower index wins, so black yields 0 and not its
// duplicate in the cube. The palette may hold at most 256 entries for the index to fit.
uint8_t Nearest(const std::vector<uint32_t>& pal, Rgb c)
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

}  // namespace

IconImage RenderMainIcon(int size, int bitsPerPixel)
{
    constexpr int kSub = 4;  // samples per pixel edge for the shaded images
    IconImage img;
    img.size = size;
    img.bitsPerPixel = bitsPerPixel;
    img.palette = Palette(bitsPerPixel);
    img.pixels.assign(size_t(size) * size, 0);
    // Every pixel starts transparent, and the loops clear the mask only where something is drawn.
    // The size must be positive, as it is a divisor below.
    img.mask.assign(size_t(size) * size, 1);
    double line = 1.0 / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            size_t at = size_t(y) * size + x;
            if (bitsPerPixel == 4) {
                // Sampling the pixel's centre once keeps these images to flat colours without
                // blending.
                double u = (x + 0.5) / size, v = (y + 0.5) / size;
                Part part = PartAt(u, v, line);
                if (part == Part::None)
                    continue;
                img.mask[at] = 0;
                img.pixels[at] = SixteenColourIndex(part, v);
                continue;
            }
            Rgb sum{0, 0, 0};
            int opaque = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel in both directions.
                    double u = (x + (sx + 0.5) / kSub) / size;
                    double v = (y + (sy + 0.5) / kSub) / size;
                    Part part = PartAt(u, v, line);
                    if (part == Part::None)
                        continue;
                    Rgb c = FullColour(part, v);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    ++opaque;
                }
            }
            // At least 8 of the 16 samples must hit the drawing; 7 leave the pixel transparent.
            // This also keeps opaque above zero for the division below.
            if (opaque * 2 < kSub * kSub)
                continue;
            img.mask[at] = 0;
            // Averaging over the hits alone keeps samples outside the drawing from darkening its
            // rim.
            img.pixels[at] = Nearest(img.palette, {sum.r / opaque, sum.g / opaque, sum.b / opaque});
        }
    }
    return img;
}

std::vector<IconImage> MainIconImages()
{
    std::vector<IconImage> out;
    // Gives six images, with the 4-bit one before the 8-bit one at each size; IconFile keeps the
    // order it receives.
    for (int size : {16, 32, 48})
        for (int bpp : {4, 8})
            out.push_back(RenderMainIcon(size, bpp));
    return out;
}

}  // namespace res
