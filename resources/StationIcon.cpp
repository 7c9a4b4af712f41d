#include "resources/StationIcon.h"

#include "resources/IconPaint.h"

namespace ostra::resources {

namespace {

using namespace paint;

enum class Part { None, HubEdge, Hub, Slot, DeviceEdge, Done, Updating, Failed, Screen };

// Three devices side by side, their lower ends in the hub.
constexpr double DEVICE_LEFT[] = {0.06, 0.37, 0.68};
constexpr double DEVICE_WIDTH = 0.26;
constexpr double DEVICE_TOP = 0.06, DEVICE_BOTTOM = 0.70;
constexpr double HUB_TOP = 0.56;
constexpr Part DEVICE_PARTS[] = {Part::Done, Part::Updating, Part::Failed};

Part PartAt(double u, double v, double line)
{
    const double hub = BoxDistance(u, v, 0.02, HUB_TOP, 0.98, 0.96, 0.08);
    if (hub <= 0) {
        if (hub > -line)
            return Part::HubEdge;
        // A lit slot under each device.
        for (double left : DEVICE_LEFT)
            if (BoxDistance(u, v, left + 0.05, 0.80, left + DEVICE_WIDTH - 0.05, 0.86, 0.02) <= 0)
                return Part::Slot;
        return Part::Hub;
    }
    for (size_t i = 0; i < std::size(DEVICE_LEFT); ++i) {
        const double x0 = DEVICE_LEFT[i], x1 = x0 + DEVICE_WIDTH;
        const double body = BoxDistance(u, v, x0, DEVICE_TOP, x1, DEVICE_BOTTOM, 0.05);
        if (body > 0)
            continue;
        if (body > -line)
            return Part::DeviceEdge;
        if (BoxDistance(u, v, x0 + 0.05, DEVICE_TOP + 0.06, x1 - 0.05, 0.30, 0.01) <= 0)
            return Part::Screen;
        return DEVICE_PARTS[i];
    }
    return Part::None;
}

Rgb FullColour(Part part, double v)
{
    const double t = (v - DEVICE_TOP) / (DEVICE_BOTTOM - DEVICE_TOP);
    switch (part) {
    case Part::HubEdge: return {15, 18, 26};
    case Part::Hub: return Mix({120, 128, 145}, {45, 50, 64}, (v - HUB_TOP) / (1 - HUB_TOP));
    case Part::Slot: return {235, 240, 250};
    case Part::DeviceEdge: return {20, 20, 24};
    case Part::Done: return Mix({140, 235, 120}, {30, 145, 50}, t);
    case Part::Updating: return Mix({255, 230, 120}, {225, 150, 20}, t);
    case Part::Failed: return Mix({255, 120, 110}, {175, 20, 20}, t);
    case Part::Screen: return {230, 240, 250};
    case Part::None: break;
    }
    return {0, 0, 0};
}

uint8_t SixteenColourIndex(Part part, double)
{
    switch (part) {
    case Part::HubEdge: return BLACK;
    case Part::Hub: return GREY;
    case Part::Slot: return WHITE;
    case Part::DeviceEdge: return BLACK;
    case Part::Done: return LIME;
    case Part::Updating: return YELLOW;
    case Part::Failed: return RED;
    case Part::Screen: return WHITE;
    case Part::None: break;
    }
    return BLACK;
}

}  // namespace

IconImage RenderStationIcon(int size, int bitsPerPixel)
{
    return Render<Part>(size, bitsPerPixel, PartAt, FullColour, SixteenColourIndex);
}

std::vector<IconImage> StationIconImages() { return WindowSizes(RenderStationIcon); }

}  // namespace ostra::resources
