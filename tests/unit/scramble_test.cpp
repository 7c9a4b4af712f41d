#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "image/Scramble.h"

using namespace ostra;

namespace {
using Group = std::array<uint8_t, 4>;

struct Vector {
    Group in;
    int form;  // 0 sound, else database kind
    Group out;
};

// Vectors shared with the device makers.
const Vector kVectors[] = {
    {{0x00, 0x01, 0x02, 0x03}, 0, {0x66, 0x62, 0x5e, 0x5a}},
    {{0x00, 0x01, 0x02, 0x03}, 3, {0x48, 0x44, 0x40, 0x3c}},
    {{0x00, 0x01, 0x02, 0x03}, 4, {0xb1, 0xad, 0xa9, 0xa5}},
    {{0x00, 0x01, 0x02, 0x03}, 0x7F, {0xb1, 0xad, 0xa9, 0xa5}},
    {{0x12, 0x34, 0x56, 0x78}, 0, {0x9b, 0x32, 0xac, 0x23}},
};
}  // namespace

TEST(Scramble, SharedVectors)
{
    for (const auto& v : kVectors) {
        Group g = v.in;
        if (v.form == 0)
            image::ScrambleSoundBytes(g.data(), 4);
        else
            image::ScrambleDbBytes(g.data(), 4, uint8_t(v.form));
        EXPECT_EQ(g, v.out) << "form " << v.form;
    }
}

TEST(Scramble, WholeGroupsOnlyAndInverse)
{
    std::vector<uint8_t> buf(1027);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(i * 37 + 11);
    auto orig = buf;
    image::ScrambleSoundBytes(buf.data(), uint32_t(buf.size()));
    // A trailing partial group is left alone.
    EXPECT_EQ(buf[1024], orig[1024]);
    EXPECT_EQ(buf[1026], orig[1026]);
    EXPECT_NE(buf, orig);
    image::UnscrambleSoundBytes(buf.data(), uint32_t(buf.size()));
    EXPECT_EQ(buf, orig);
    image::ScrambleDbBytes(buf.data(), 128, 3);
    image::UnscrambleDbBytes(buf.data(), 128, 3);
    EXPECT_EQ(buf, orig);
}
