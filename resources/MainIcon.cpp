#include "resources/MainIcon.h"

#include <algorithm>
#include <cmath>

#include "resources/IconPaint.h"

namespace ostra::resources {

namespace {

using namespace paint;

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

// Index among the 16 colours, chosen per part so the picture stays clear.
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

}  // namespace

IconImage RenderMainIcon(int size, int bitsPerPixel)
{
    return Render<Part>(size, bitsPerPixel, PartAt, FullColour, SixteenColourIndex);
}

std::vector<IconImage> MainIconImages() { return WindowSizes(RenderMainIcon); }

}  // namespace ostra::resources
