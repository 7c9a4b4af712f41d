#include "packaging/icon/IconPixels.h"

#include <QImage>

using namespace ostra;

namespace pkg {

namespace {
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kRgb = 0x00FFFFFFu;
constexpr int kPaletteBits = 8;
}  // namespace

std::vector<uint32_t> IconPixels(const resources::IconImage& img)
{
    const size_t count = size_t(img.size) * size_t(img.size);
    std::vector<uint32_t> out(count, 0);
    if (img.pixels.size() != count || img.mask.size() != count)
        return {};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t index = img.pixels[i];
        if (!img.mask[i] && index < img.palette.size())
            out[i] = kOpaque | (img.palette[index] & kRgb);
    }
    return out;
}

bool WriteIconPng(int size, const std::string& path, std::string& why)
{
    if (size < 1 || size > kMaxIconSize) {
        why = "size " + std::to_string(size) + " is not from 1 to " + std::to_string(kMaxIconSize);
        return false;
    }
    const std::vector<uint32_t> argb = IconPixels(resources::RenderMainIcon(size, kPaletteBits));
    if (argb.empty()) {
        why = "the icon could not be drawn";
        return false;
    }
    // Format_ARGB32 is straight 0xAARRGGBB, as the pixels are; the image only borrows them.
    const QImage image(reinterpret_cast<const uchar*>(argb.data()), size, size, size * int(sizeof(uint32_t)),
                       QImage::Format_ARGB32);
    if (!image.save(QString::fromStdString(path), "PNG")) {
        why = path + ": could not be written";
        return false;
    }
    return true;
}

}  // namespace pkg
