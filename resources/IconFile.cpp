#include "resources/IconFile.h"

#include <cstddef>

namespace ostra::resources {

namespace {

constexpr uint32_t BITMAP_HEADER_SIZE = 40;
constexpr uint32_t PALETTE_ENTRY_SIZE = 4;
constexpr uint16_t ICON_FILE_TYPE = 1;
constexpr uint32_t DIRECTORY_SIZE = 6;
constexpr uint32_t DIRECTORY_ENTRY_SIZE = 16;
constexpr int LARGEST_BYTE_SIZE = 255;  // a directory entry says 0 for 256 pixels

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Low half first: 0x00000102 becomes 02 01 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}

// Rows are padded to whole 32-bit words: 48 mask pixels need 48 bits, so (48 + 31) / 32 = 2 words,
// or 8 bytes.
size_t RowBytes(size_t pixels, size_t bitsPerPixel) { return ((pixels * bitsPerPixel + 31) / 32) * 4; }

}  // namespace

std::vector<uint8_t> IconBitmap(const IconImage& img)
{
    const int n = img.size;
    const size_t colours = size_t(1) << img.bitsPerPixel;
    const size_t colourStride = RowBytes(size_t(n), size_t(img.bitsPerPixel));
    const size_t maskStride = RowBytes(size_t(n), 1);
    // For 32 pixels at 8 bits the strides are 32 and 4, giving 36 * 32 = 1152 bytes.
    const size_t imageBytes = (colourStride + maskStride) * size_t(n);

    std::vector<uint8_t> out;
    out.reserve(BITMAP_HEADER_SIZE + colours * PALETTE_ENTRY_SIZE + imageBytes);
    Put32(out, BITMAP_HEADER_SIZE);
    Put32(out, uint32_t(n));
    Put32(out, uint32_t(2 * n));  // colour bits and mask, one above the other
    Put16(out, 1);                // planes
    Put16(out, uint16_t(img.bitsPerPixel));
    Put32(out, 0);  // uncompressed
    Put32(out, uint32_t(imageBytes));
    Put32(out, 0);  // no resolution
    Put32(out, 0);
    Put32(out, uint32_t(colours));
    Put32(out, 0);  // all colours matter
    for (size_t i = 0; i < colours; ++i) {
        // A short palette is filled up with black, so that the table has the length stated in the
        // header.
        const uint32_t rgb = i < img.palette.size() ? img.palette[i] : 0;
        out.push_back(uint8_t(rgb));  // blue, green, red, reserved
        out.push_back(uint8_t(rgb >> 8));
        out.push_back(uint8_t(rgb >> 16));
        out.push_back(0);
    }
    const size_t colourAt = out.size();
    // The zero fill matters: the code below sets nibbles and mask bits with |=, and a mask bit
    // left at 0 means opaque.
    out.resize(colourAt + imageBytes, 0);
    uint8_t* colourBits = out.data() + colourAt;
    uint8_t* maskBits = colourBits + colourStride * size_t(n);
    for (int y = 0; y < n; ++y) {
        const size_t row = size_t(n - 1 - y);  // bottom-up
        for (int x = 0; x < n; ++x) {
            const size_t at = size_t(y) * size_t(n) + size_t(x);
            const bool transparent = img.mask[at] != 0;
            // Windows combines the colour bits with the background by XOR where the mask is set,
            // so transparent pixels need black, which is index 0 in the icon's palettes.
            const uint8_t index = transparent ? 0 : img.pixels[at];
            // Depths other than 8 are packed as two pixels per byte, so callers should pass 4 or
            // 8.
            if (img.bitsPerPixel == 8) {
                colourBits[row * colourStride + size_t(x)] = index;
            } else {
                uint8_t& b = colourBits[row * colourStride + size_t(x) / 2];
                // The left pixel takes the high half: indexes 10 and 2 make 0xA2.
                b |= x % 2 ? (index & 0x0F) : uint8_t(index << 4);
            }
            if (transparent)
                maskBits[row * maskStride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return out;
}

std::vector<uint8_t> IconFile(const std::vector<IconImage>& images)
{
    // All bitmaps are built first because the directory in front of them needs their sizes.
    std::vector<std::vector<uint8_t>> bitmaps;
    for (const IconImage& img : images)
        bitmaps.push_back(IconBitmap(img));
    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, ICON_FILE_TYPE);
    Put16(out, uint16_t(images.size()));
    // The first bitmap follows the whole directory: with six images it starts at 6 + 16 * 6 = 102.
    uint32_t offset = DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * uint32_t(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage& img = images[i];
        const uint8_t side = img.size > LARGEST_BYTE_SIZE ? 0 : uint8_t(img.size);
        out.push_back(side);
        out.push_back(side);
        out.push_back(img.bitsPerPixel < 8 ? uint8_t(1u << img.bitsPerPixel) : 0);  // colours; 0 for 256
        out.push_back(0);
        Put16(out, 1);  // planes
        Put16(out, uint16_t(img.bitsPerPixel));
        Put32(out, uint32_t(bitmaps[i].size()));
        Put32(out, offset);
        offset += uint32_t(bitmaps[i].size());
    }
    for (const auto& b : bitmaps)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace ostra::resources
