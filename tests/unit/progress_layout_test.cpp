// The arithmetic of the progress bar: sizes, packet counts, allowances and the layout of the steps.
#include <gtest/gtest.h>

#include "download/ProgressLayout.h"

using namespace ostra;

TEST(ProgressLayout, ComponentSizeAndPacketCount)
{
    struct Case {
        uint32_t raw;
        uint64_t size;
        uint32_t packets;
    } cases[] = {
        {0, 0, 0},
        {1, 521, 1},
        {511, 521, 1},
        {512, 1033, 2},  // a whole page more when already a multiple of 512
        {1000, 1033, 2},
        {1024, 1545, 3},
        {1025, 1545, 3},
        {0xFFFFFFFFu, 0xFFFFFE00ull + 521, 0x800000},  // does not wrap in 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(download::ComponentSize(c.raw), c.size);
        EXPECT_EQ(download::FirmwarePacketCount(download::ComponentSize(c.raw)), c.packets);
    }
}

TEST(ProgressLayout, AllowanceIsHeldInEightBits)
{
    struct Case {
        uint32_t packets;
        uint8_t allowance;
    } cases[] = {{0, 0}, {89, 0}, {90, 10}, {179, 10}, {180, 20}, {2339, 250}, {2340, 4}, {2600, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packets);
        EXPECT_EQ(download::ProgressAllowance(c.packets), c.allowance);
    }
}

TEST(ProgressLayout, DatabasePacketsAndEnd)
{
    struct Case {
        uint32_t length;
        uint32_t packets;
        int end;
    } cases[] = {
        {12, 0, 50},
        {12 + 127, 0, 50},
        {12 + 128, 1, 51},
        {12 + 128 * 300 + 50, 300, 350},  // the 50 bytes before the tail are not sent
        {12 + 128 * 1024, 1024, 1024 + 2 + 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(download::DbPacketCount(c.length), c.packets);
        EXPECT_EQ(download::DbProgressEnd(download::DbPacketCount(c.length)), c.end);
    }
}

TEST(ProgressLayout, BasesSkipComponentsNotSent)
{
    // 100 packets (a = 10) for UI, 200 (a = 20) for DSP, 95 (a = 10) for GPS.
    const uint64_t sUi = 100 * 512 + 9, sDsp = 200 * 512 + 9, sGps = 95 * 512 + 9;
    struct Case {
        bool ui, dsp, gps;
        uint32_t total, baseDsp, baseGps;
        int start;
    } cases[] = {
        {true, true, true, 110 + 220 + 105, 110, 330, 1},
        {true, false, true, 110 + 105, 110, 110, 1},  // GPS base is a_UI + n_UI
        {false, true, true, 220 + 105, 0, 220, 0},
        {false, false, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ui << c.dsp << c.gps);
        download::ProgressLayout p = download::MakeProgressLayout({sUi, sDsp, sGps}, {c.ui, c.dsp, c.gps});
        EXPECT_EQ(p.total, c.total);
        EXPECT_EQ(p.rangeUpper, c.total + 10);
        EXPECT_EQ(p.base[image::Piece::Ui], 0u);
        EXPECT_EQ(p.base[image::Piece::Dsp], c.baseDsp);
        EXPECT_EQ(p.base[image::Piece::Gps], c.baseGps);
        EXPECT_EQ(p.startPos, c.start);
    }
}

TEST(ProgressLayout, AbsentComponentsCountNothing)
{
    download::ProgressLayout p = download::MakeProgressLayout({0, 3 * 512 + 9, 0}, {true, true, true});
    EXPECT_EQ(p.packets[image::Piece::Ui], 0u);
    EXPECT_EQ(p.packets[image::Piece::Gps], 0u);
    EXPECT_EQ(p.packets[image::Piece::Dsp], 3u);
    EXPECT_EQ(p.total, 3u);
    EXPECT_EQ(p.base[image::Piece::Dsp], 0u);
}

TEST(ProgressLayout, RangeTravelsInSixteenBits)
{
    // 65600 UI packets: a = (728 * 10) mod 256 = 112; T + 10 = 65722, carried as 186.
    download::ProgressLayout p = download::MakeProgressLayout({uint64_t{65600} * 512 + 9, 0, 0}, {true, false, false});
    EXPECT_EQ(p.allowance[image::Piece::Ui], 112);
    EXPECT_EQ(p.total, 65712u);
    EXPECT_EQ(p.rangeUpper, 186);
    EXPECT_EQ(p.startPos, 14);
}
