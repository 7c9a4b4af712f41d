/*
 * Checks the icon pictures in two stages: the conversion from palette indexes and mask to 32-bit
 * ARGB on a hand-made 2 by 2 image, then the PNG files written for the icon themes. Each file is
 * read back through Qt and compared pixel by pixel with the same conversion of a freshly rendered
 * icon. Sizes out of range must be refused with a reason.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>

#include "packaging/icon/IconPixels.h"

using namespace ostra;

namespace {

TEST(IconPng, IconPixelsFollowPaletteAndMask)
{
    resources::IconImage img;
    img.size = 2;
    img.bitsPerPixel = 8;
    img.palette = {0x102030, 0xA0B0C0};
    img.pixels = {1, 0, 1, 7};  // 7 lies outside the palette
    img.mask = {0, 0, 1, 0};
    // Pixel 0 takes palette entry 1 and gains full alpha: 0xA0B0C0 becomes 0xFFA0B0C0. Pixel 2 is
    // masked out and pixel 3 has no palette entry, so both become 0.
    EXPECT_EQ(pkg::IconPixels(img), (std::vector<uint32_t>{0xFFA0B0C0, 0xFF102030, 0, 0}));

    img.mask.pop_back();
    EXPECT_TRUE(pkg::IconPixels(img).empty()) << "a mask shorter than the picture";
}

// The files the icon themes get hold the window's own pixels, channels and transparency in place.
TEST(IconPng, TheWindowsIconAtEveryThemeSize)
{
    const std::string path = (std::filesystem::temp_directory_path() / "ostra-icon-test.png").string();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        std::string why;
        ASSERT_TRUE(pkg::WriteIconPng(size, path, why)) << why;
        QImage read(QString::fromStdString(path), "PNG");
        ASSERT_FALSE(read.isNull());
        // Gives the values as 0xAARRGGBB, the layout of IconPixels, whatever format the reader
        // picked.
        read = read.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(read.width(), size);
        ASSERT_EQ(read.height(), size);
        const std::vector<uint32_t> want = pkg::IconPixels(resources::RenderMainIcon(size, 8));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_EQ(read.pixel(x, y), want[size_t(y) * size + x]) << x << "," << y;
        // The corner lies outside the device's rounded body; the middle of the screen is drawn.
        EXPECT_EQ(qAlpha(read.pixel(0, 0)), 0) << "top left corner is transparent";
        EXPECT_EQ(qAlpha(read.pixel(size / 2, size / 2)), 0xFF) << "middle is opaque";
    }
    std::remove(path.c_str());
}

TEST(IconPng, RefusesSizesNoThemeHas)
{
    std::string why;
    for (int size : {0, -1, pkg::kMaxIconSize + 1}) {
        EXPECT_FALSE(pkg::WriteIconPng(size, "unused.png", why)) << size;
        EXPECT_NE(why.find("not from 1"), std::string::npos) << why;
    }
}

}  // namespace
