// The .ico file of the Windows programs' resources: a directory Windows can read, pointing at the
// six images of icon 147 in order, each a bitmap of the size and colours its entry claims.
#include "resources/IconFile.h"

#include <gtest/gtest.h>

using namespace ostra;

namespace {

uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | uint32_t(b.at(at + 1)) << 8; }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

}  // namespace

TEST(IconFile, DirectoryPointsAtEachImageAsItsEntryDescribesIt)
{
    const std::vector<resources::IconImage> images = resources::MainIconImages();
    const std::vector<uint8_t> ico = resources::IconFile(images);
    ASSERT_EQ(images.size(), 6u);
    EXPECT_EQ(Get16(ico, 0), 0u);
    EXPECT_EQ(Get16(ico, 2), 1u);  // an icon, not a cursor
    ASSERT_EQ(Get16(ico, 4), images.size());
    size_t expectedOffset = 6 + 16 * images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t entry = 6 + 16 * i;
        const resources::IconImage& img = images[i];
        EXPECT_EQ(ico[entry], img.size);
        EXPECT_EQ(ico[entry + 1], img.size);
        EXPECT_EQ(ico[entry + 2], img.bitsPerPixel == 4 ? 16 : 0);
        EXPECT_EQ(Get16(ico, entry + 6), uint32_t(img.bitsPerPixel));
        const uint32_t bytes = Get32(ico, entry + 8), offset = Get32(ico, entry + 12);
        EXPECT_EQ(offset, expectedOffset);
        ASSERT_LE(size_t(offset) + bytes, ico.size());
        // The bitmap's own header: twice the height (colours and mask), the entry's depth.
        EXPECT_EQ(Get32(ico, offset), 40u);
        EXPECT_EQ(Get32(ico, offset + 4), uint32_t(img.size));
        EXPECT_EQ(Get32(ico, offset + 8), uint32_t(2 * img.size));
        EXPECT_EQ(Get16(ico, offset + 14), uint32_t(img.bitsPerPixel));
        const size_t colourRow = ((size_t(img.size) * img.bitsPerPixel + 31) / 32) * 4;
        const size_t maskRow = ((size_t(img.size) + 31) / 32) * 4;
        EXPECT_EQ(bytes, 40 + (size_t(1) << img.bitsPerPixel) * 4 + (colourRow + maskRow) * img.size);
        expectedOffset += bytes;
    }
    EXPECT_EQ(ico.size(), expectedOffset);
}

TEST(IconFile, MaskAndColoursRowsBottomUp)
{
    const resources::IconImage img = resources::RenderMainIcon(32, 8);
    const std::vector<uint8_t> bmp = resources::IconBitmap(img);
    const size_t maskAt = 40 + 256 * 4 + 32 * 32;
    const size_t maskRow = 4;
    // Rows are stored bottom-up: the top row is the last.
    const auto masked = [&](int x, int y) {
        return (bmp[maskAt + size_t(31 - y) * maskRow + size_t(x) / 8] >> (7 - x % 8)) & 1;
    };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(masked(x, y), img.mask[size_t(y) * 32 + size_t(x)]) << x << "," << y;
    // The colour bits say the same index as the image where it is opaque.
    const size_t colourAt = 40 + 256 * 4;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (!img.mask[size_t(y) * 32 + size_t(x)]) {
                ASSERT_EQ(bmp[colourAt + size_t(31 - y) * 32 + size_t(x)], img.pixels[size_t(y) * 32 + size_t(x)]);
            }
}
