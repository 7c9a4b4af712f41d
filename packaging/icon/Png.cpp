/*
 * Expands a palette-indexed icon into 32-bit pixels and encodes such pixels as a PNG in memory,
 * using zlib. EncodePng lays out the rows, compresses them into a single IDAT chunk and places it
 * between IHDR and IEND; PutChunk frames each chunk with its length and checksum. The result is a
 * byte vector, and storing it is left to the caller.
 */
#include "packaging/icon/Png.h"

#include <zlib.h>

#include <array>

namespace pkg {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kBitDepth = 8;
constexpr uint8_t kColourTypeRgba = 6;
constexpr uint8_t kFilterNone = 0;
constexpr size_t kBytesPerPixel = 4;
constexpr uint32_t kOpaque = 0xFF000000u;

// PNG stores integers with the high byte first: 0x00000102 is appended as 00 00 01 02.
void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// The array reference accepts four letters plus the terminator, so a tag of another length does
// not compile. The terminator is not written.
void PutChunk(std::vector<uint8_t>& out, const char (&type)[5], const std::vector<uint8_t>& data)
{
    PutBE32(out, uint32_t(data.size()));
    // Remembers where the type begins, as the checksum starts there.
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the type and the data, not the length.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, uInt(out.size() - typeAt));
    PutBE32(out, uint32_t(crc));
}

}  // namespace

std::vector<uint32_t> IconPixels(const res::IconImage& img)
{
    size_t count = size_t(img.size) * size_t(img.size);
    std::vector<uint32_t> out(count, 0);
    if (img.pixels.size() != count || img.mask.size() != count)
        return {};
    for (size_t i = 0; i < count; ++i) {
        uint8_t index = img.pixels[i];
        // An index past the palette leaves the pixel transparent instead of reading outside it.
        if (!img.mask[i] && index < img.palette.size())
            out[i] = kOpaque | (img.palette[index] & 0xFFFFFFu);
    }
    return out;
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint32_t>& argb)
{
    // The size limit also keeps the casts below lossless: at 1024 by 1024 the raw data is 1024 *
    // 4097 = 4195328 bytes.
    if (width <= 0 || height <= 0 || width > kMaxIconSize || height > kMaxIconSize ||
        argb.size() != size_t(width) * size_t(height))
        return {};

    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (1 + size_t(width) * kBytesPerPixel));
    for (int y = 0; y < height; ++y) {
        // Each PNG row begins with its filter type, hence the extra byte per row in the reserve.
        raw.push_back(kFilterNone);
        for (int x = 0; x < width; ++x) {
            uint32_t p = argb[size_t(y) * width + x];
            // The file wants red, green, blue, alpha: 0xFF102030 goes out as 10 20 30 FF.
            raw.push_back(uint8_t(p >> 16));
            raw.push_back(uint8_t(p >> 8));
            raw.push_back(uint8_t(p));
            raw.push_back(uint8_t(p >> 24));
        }
    }
    // compressBound gives the worst case for the buffer; compress2 then overwrites packedSize with
    // the real length, to which the vector is cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<uint8_t> header;
    PutBE32(header, uint32_t(width));
    PutBE32(header, uint32_t(height));
    header.insert(header.end(), {kBitDepth, kColourTypeRgba, 0 /* deflate */, 0 /* adaptive filters */,
                                 0 /* not interlaced */});

    std::vector<uint8_t> png(kSignature.begin(), kSignature.end());
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    // Even without data this chunk takes 12 bytes: length, type and checksum.
    PutChunk(png, "IEND", {});
    return png;
}

}  // namespace pkg
