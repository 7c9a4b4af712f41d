/*
 * Checks the PNG encoder without an image library, using only zlib. Decode has Chunks split the
 * encoded bytes and verify each checksum, then checks the header, joins and inflates the image
 * data and strips the filter bytes, leaving plain RGBA. Tests compare that with the ARGB words
 * they encoded, reordered by ToRgba or written out by hand. Failures inside the helpers are
 * recorded as test failures and a partial result is returned, so a broken picture is reported
 * there first.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "packaging/icon/Png.h"

namespace {

// Reads a big-endian number, as PNG stores them. There is no bounds check: the caller makes sure
// that four bytes exist at this place.
uint32_t BE32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// A strict reader for what the writer makes: every chunk's checksum is checked.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& png)
{
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> out;
    if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return out;
    }
    size_t at = 8;
    // The smallest chunk has 12 bytes: 4 each for length, type and checksum, with no data between.
    while (at + 12 <= png.size()) {
        uint32_t len = BE32(png, at);
        if (at + 12 + len > png.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            return out;
        }
        Chunk c;
        c.type.assign(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
        c.data.assign(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + len);
        // The checksum covers type and data but not the length field, so it starts at offset 4 and
        // runs over 4 + len bytes. The inner call returns zlib's starting value.
        uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + at + 4, uInt(4 + len));
        EXPECT_EQ(BE32(png, at + 8 + len), uint32_t(crc)) << "checksum of " << c.type;
        out.push_back(c);
        at += 12 + len;
    }
    // A tail of fewer than 12 bytes ends the loop quietly and is caught here.
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return out;
}

struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // without the filter bytes
};

Decoded Decode(const std::vector<uint8_t>& png)
{
    Decoded d;
    std::vector<Chunk> chunks = Chunks(png);
    // A picture needs at least a header, one data chunk and the end chunk.
    if (chunks.size() < 3) {
        ADD_FAILURE() << "too few chunks: " << chunks.size();
        return d;
    }
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());
    const auto& h = chunks.front().data;
    // Two 4-byte sizes and five single bytes; the reads up to h[12] below rely on this.
    if (h.size() != 13) {
        ADD_FAILURE() << "IHDR of " << h.size() << " bytes";
        return d;
    }
    d.width = BE32(h, 0);
    d.height = BE32(h, 4);
    EXPECT_EQ(h[8], 8) << "bit depth";
    EXPECT_EQ(h[9], 6) << "colour type: truecolour with alpha";
    EXPECT_EQ(h[10], 0);
    EXPECT_EQ(h[11], 0);
    EXPECT_EQ(h[12], 0);
    std::vector<uint8_t> packed;
    // The data chunks together form one zlib stream, so they are joined before inflating.
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            packed.insert(packed.end(), c.data.begin(), c.data.end());
    // Each row is a filter byte and four bytes per pixel: a width of 3 gives 13, and two rows give
    // 26 bytes.
    size_t stride = 1 + size_t(d.width) * 4;
    std::vector<uint8_t> raw(stride * d.height);
    // Goes in as the room available and comes back as the bytes written. Too much data makes
    // uncompress fail; too little shows in the length check after it.
    uLongf rawLen = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &rawLen, packed.data(), uLong(packed.size())), Z_OK);
    EXPECT_EQ(rawLen, raw.size());
    for (uint32_t y = 0; y < d.height; ++y) {
        // Filter 0 stores the bytes as they are, so the row can be copied without undoing a
        // prediction.
        EXPECT_EQ(raw[y * stride], 0) << "filter of row " << y;
        d.rgba.insert(d.rgba.end(), raw.begin() + long(y * stride + 1), raw.begin() + long((y + 1) * stride));
    }
    return d;
}

std::vector<uint8_t> ToRgba(const std::vector<uint32_t>& argb)
{
    std::vector<uint8_t> out;
    // Alpha moves from the top byte to the end: 0x80445566 becomes 44 55 66 80.
    for (uint32_t p : argb)
        out.insert(out.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    return out;
}

TEST(Png, ChannelsAndRowsOfASmallPicture)
{
    // Three columns, two rows, every channel different so a swap or a row slip shows.
    const std::vector<uint32_t> argb = {0xFF112233, 0x80445566, 0x00000000,
                                        0xFFAABBCC, 0x01DDEEFF, 0xFE010203};
    Decoded d = Decode(pkg::EncodePng(3, 2, argb));
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    const std::vector<uint8_t> want = {0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0x80, 0, 0, 0, 0,
                                       0xAA, 0xBB, 0xCC, 0xFF, 0xDD, 0xEE, 0xFF, 0x01, 0x01, 0x02, 0x03, 0xFE};
    EXPECT_EQ(d.rgba, want);
}

TEST(Png, RefusesWhatItCannotWrite)
{
    struct Case {
        const char* what;
        int width, height;
        size_t pixels;
    };
    // The zero-width and oversized cases pass exactly as many pixels as their sizes multiply to,
    // so the sizes themselves must cause the refusal. 15 and 17 lie one to either side of the 16
    // that 4 by 4 needs.
    const Case cases[] = {
        {"zero width", 0, 4, 0},
        {"negative height", 4, -1, 4},
        {"fewer pixels than the sizes say", 4, 4, 15},
        {"more pixels than the sizes say", 4, 4, 17},
        {"larger than any icon", pkg::kMaxIconSize + 1, 1, size_t(pkg::kMaxIconSize) + 1},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(pkg::EncodePng(c.width, c.height, std::vector<uint32_t>(c.pixels, 0xFF000000)).empty())
            << c.what;
}

TEST(Png, IconPixelsFollowPaletteAndMask)
{
    res::IconImage img;
    img.size = 2;
    img.bitsPerPixel = 8;
    img.palette = {0x102030, 0xA0B0C0};
    img.pixels = {1, 0, 1, 7};  // 7 lies outside the palette
    img.mask = {0, 0, 1, 0};
    EXPECT_EQ(pkg::IconPixels(img), (std::vector<uint32_t>{0xFFA0B0C0, 0xFF102030, 0, 0}));

    // Three mask entries for four pixels: the whole picture is refused, not just the last pixel.
    img.mask.pop_back();
    EXPECT_TRUE(pkg::IconPixels(img).empty()) << "a mask shorter than the picture";
}

TEST(Png, TheWindowsIconAtEveryThemeSize)
{
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        res::IconImage img = res::RenderMainIcon(size, 8);
        std::vector<uint32_t> argb = pkg::IconPixels(img);
        ASSERT_EQ(argb.size(), size_t(size) * size);
        Decoded d = Decode(pkg::EncodePng(size, size, argb));
        EXPECT_EQ(d.width, uint32_t(size));
        EXPECT_EQ(d.height, uint32_t(size));
        EXPECT_EQ(d.rgba, ToRgba(argb));
        // The corner lies outside the device's rounded body; the middle of the screen is drawn.
        EXPECT_EQ(d.rgba[3], 0) << "top left corner is transparent";
        // Works because the sizes are even: for 22, 484 / 2 = 242 is the start of row 11, and
        // adding 11 gives the pixel in column 11. Four bytes per pixel, with alpha at + 3.
        size_t middle = (size_t(size) * size / 2 + size / 2) * 4;
        EXPECT_EQ(d.rgba[middle + 3], 0xFF) << "middle is opaque";
    }
}

}  // namespace
