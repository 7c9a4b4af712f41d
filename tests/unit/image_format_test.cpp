#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/ImageFormat.h"
#include "image/Scramble.h"
#include "tests/image_support.h"
#include "sim/lib/ImageBuilder.h"

using namespace ostra;

using namespace imagetest;
using ostra::sim::BuildContainer;
using ostra::sim::BuildDatabaseImage;

namespace {

std::string At(const std::vector<uint8_t>& b, size_t offset, size_t n)
{
    if (offset + n > b.size())
        return "<past end>";
    return std::string(reinterpret_cast<const char*>(b.data()) + offset, n);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t offset) { return image::LoadLE32(b.data() + offset); }
uint16_t Le16(const std::vector<uint8_t>& b, size_t offset) { return image::LoadLE16(b.data() + offset); }

}  // namespace

TEST(ImageFormat, DataAreaAndBlockSizes)
{
    struct Case {
        uint32_t length;
        uint64_t area;
        uint64_t block;
    } cases[] = {
        {1, 512, 521},       {511, 512, 521},   {512, 1024, 1033},
        {513, 1024, 1033},   {1024, 1536, 1545}, {100000, 100352, 100361},
        {0, 512, 0},  // absent: no room at all
        {0xFFFFFFFFu, 0x100000000ull, 0x100000009ull},  // no 32-bit wrap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image::DataAreaSize(c.length), c.area) << c.length;
        EXPECT_EQ(image::BlockSize(c.length), c.block) << c.length;
    }
}

TEST(ImageFormat, WorkedExampleOffsets)
{
    image::ContainerLayout l = image::ComputeContainerLayout(24, {100000, 30000, 0}, 2048, 1036);
    EXPECT_EQ(l.data[image::Piece::Ui], 24);
    EXPECT_EQ(l.descriptor[image::Piece::Ui], 100376);
    EXPECT_EQ(l.data[image::Piece::Dsp], 100385);
    EXPECT_EQ(l.descriptor[image::Piece::Dsp], 130593);
    EXPECT_EQ(l.soundData, 130602);
    EXPECT_EQ(l.soundVersion, 132638);
    EXPECT_EQ(l.soundTail, 132650);
    EXPECT_EQ(l.dbHeader, 132657);
    EXPECT_EQ(l.dbBody, 132669);
    EXPECT_EQ(l.dbCheck, 133693);
    EXPECT_EQ(l.dbStamp, 133697);
    EXPECT_EQ(l.dbMagic, 133701);
    EXPECT_EQ(l.dbEnd, 133705);
}

TEST(ImageFormat, WorkedExampleBuiltAndRead)
{
    auto img = sim::BuildContainer({.uiLength = 100000,
                                    .uiVersion = 7,
                                    .dspLength = 30000,
                                    .dspVersion = 42,
                                    .gpsLength = 0,
                                    .model = image::MODEL_M7,
                                    .soundLength = 2048,
                                    .soundVersion = 17,
                                    .dbLength = 1036,
                                    .dbKind = image::DB_KIND_LRDB,
                                    .dbStamp = 20150312,
                                    .dbCheck = 0x1234});
    const auto& b = img.bytes;
    ASSERT_GE(b.size(), 133705u);
    EXPECT_EQ(img.layout.dbEnd, 133705);

    // The bytes sit at the literal offsets of the example.
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(At(b, 12, 4), "SNDD");
    EXPECT_EQ(b[16], 12);
    EXPECT_EQ(Le32(b, 20), 2048u);
    EXPECT_EQ(Le16(b, 24), image::MakeVersionWord(7, image::MODEL_M7));  // the device reads the version from the data
    EXPECT_EQ(Le16(b, 100376), image::MakeVersionWord(7, image::MODEL_M7));
    EXPECT_EQ(At(b, 100378, 4), "DRSW");
    EXPECT_EQ(At(b, 100382, 3), "MAI");
    EXPECT_EQ(Le16(b, 100385), image::MakeVersionWord(42, image::MODEL_M7));
    EXPECT_EQ(At(b, 130595, 4), "DRSW");
    EXPECT_EQ(At(b, 130599, 3), "DSP");
    uint8_t sound[12];
    std::memcpy(sound, b.data() + 132638, 12);
    image::ScrambleSoundBytes(sound, 12);
    EXPECT_EQ(image::LoadLE16(sound), 17);
    EXPECT_EQ(At(b, 132650, 4), "DRSW");
    EXPECT_EQ(At(b, 132654, 3), "SDB");
    EXPECT_EQ(At(b, 132657, 4), "GPSD");
    EXPECT_EQ(Le32(b, 132665), 1036u);
    uint8_t check[4];
    std::memcpy(check, b.data() + 133693, 4);
    image::ScrambleDbBytes(check, 4, image::DB_KIND_LRDB);
    EXPECT_EQ(image::LoadLE16(check), 0x1234);
    EXPECT_EQ(Le32(b, 133697), 20150312u);
    EXPECT_EQ(At(b, 133701, 4), "LRDB");

    TempDir dir;
    WriteBytes(dir / "example.bin", b);
    Bench bench;
    ASSERT_EQ(bench.Inspect(dir / "example.bin"), image::InspectOutcome::Correct);
    const app::CPellanDlg& d = bench.dlg;
    EXPECT_NE(d.m_heldImage.Bytes(), nullptr) << "the copy inspected is the one held for sending";
    EXPECT_TRUE(d.m_bFullImage);
    EXPECT_EQ(d.m_headerLength, 24);
    EXPECT_EQ(d.m_uiLength, 100000u);
    EXPECT_EQ(d.m_dspLength, 30000u);
    EXPECT_EQ(d.m_gpsLength, 0u);
    EXPECT_EQ(d.m_soundLength, 2048u);
    EXPECT_EQ(d.m_dbLength, 1036u);
    EXPECT_EQ(d.m_strFileSoundVersion, "17");
    EXPECT_EQ(d.m_strFileDbVersion, "20150312");
}

TEST(ImageFormat, KindFromLastFourBytes)
{
    struct Case {
        const char* last4;
        bool fullImage;
    } cases[] = {{"LRDB", false}, {"DFDB", false}, {"lrdb", true}, {"GPSD", true}, {"LRD\0", true}};
    TempDir dir;
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(64, 0);
        std::memcpy(bytes.data() + 60, c.last4, 4);
        WriteBytes(dir / "k.bin", bytes);
        Bench bench;
        bench.dlg.m_bFullImage = !c.fullImage;
        EXPECT_NE(bench.Inspect(dir / "k.bin"), image::InspectOutcome::NotOpened);
        EXPECT_EQ(bench.dlg.m_bFullImage, c.fullImage) << c.last4;
    }
}

TEST(ImageFormat, ContainerEndingInMagicReadsAsDatabaseOnly)
{
    // Without bytes after the database, a container ends in its own kind magic.
    auto img = sim::BuildContainer({.trailerLength = 0});
    TempDir dir;
    WriteBytes(dir / "c.bin", img.bytes);
    Bench bench;
    EXPECT_EQ(bench.Inspect(dir / "c.bin"), image::InspectOutcome::Correct);
    EXPECT_FALSE(bench.dlg.m_bFullImage);
    EXPECT_EQ(bench.dlg.m_dbLength, img.bytes.size());
    EXPECT_EQ(bench.dlg.m_uiLength, 0u);
    EXPECT_EQ(bench.Text(app::IDC_FILE_UI), "000.");
}

namespace {

struct SoundCase {
    const char* name;
    uint8_t flag;
    std::vector<uint8_t> ext;  // bytes from offset 12
    uint8_t headerLength;
    uint32_t soundLength;
};

std::vector<uint8_t> Ext(const char* magic, uint8_t e, std::vector<std::pair<size_t, uint32_t>> lengths)
{
    std::vector<uint8_t> x(4 + 1 + 64, 0);
    std::memcpy(x.data(), magic, 4);
    x[4] = e;
    for (auto [at, v] : lengths)
        for (int i = 0; i < 4; ++i)
            x[at - 12 + i] = uint8_t(v >> (8 * i));
    return x;
}

}  // namespace

TEST(ImageFormat, SoundExtension)
{
    const SoundCase cases[] = {
        {"flag 1 with SNDD", 1, Ext("SNDD", 12, {{20, 5000}}), 24, 5000},
        {"flag 0 with SNDD", 0, Ext("SNDD", 12, {{20, 5000}}), 12, 0},
        {"flag 2 with SNDD", 2, Ext("SNDD", 12, {{20, 5000}}), 12, 0},
        {"flag 1 without SNDD", 1, Ext("SNDX", 12, {{20, 5000}}), 12, 0},
        // The inspection reads the length from the extension's last four bytes.
        {"longer extension", 1, Ext("SNDD", 20, {{20, 5}, {28, 777}}), 32, 777},
        // 12 + 250 wraps to 6: the length comes from bytes 2-5 of the file.
        {"wrapped header length", 1, Ext("SNDD", 250, {}), 6, 0x03000100},
        // 12 + 245 wraps to 1: its length would lie before the start of the file.
        {"length before start", 1, Ext("SNDD", 245, {}), 1, 0},
        {"file ends inside SNDD", 1, {'S', 'N', 'D', 'D'}, 12, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::vector<uint8_t> file = {0, 0, 0, c.flag, 0, 3, 0, 0, 0, 0, 0, 0};
        file.insert(file.end(), c.ext.begin(), c.ext.end());
        WriteBytes(dir / "s.bin", file);
        Bench bench;
        app::CPellanDlg& d = bench.dlg;
        ASSERT_TRUE(d.m_imageFile.Open(dir / "s.bin"));
        d.m_imageFile.Seek(12, image::CImageFile::From::Begin);
        d.m_headerLength = 12;
        d.m_soundLength = 99;
        d.ReadSoundExtension(c.flag);
        EXPECT_EQ(d.m_headerLength, c.headerLength) << c.name;
        EXPECT_EQ(d.m_soundLength, c.soundLength) << c.name;
        if (c.soundLength) {
            EXPECT_EQ(d.m_imageFile.GetPosition(), c.headerLength) << c.name;
        }
    }
}

TEST(ImageFormat, ReadDatabaseHeader)
{
    std::vector<uint8_t> file(200, 0xAB);
    std::memcpy(file.data() + 100, "GPSD", 4);
    for (int i = 0; i < 4; ++i)
        file[108 + i] = uint8_t(0x01020304u >> (8 * i));
    TempDir dir;
    WriteBytes(dir / "d.bin", file);
    WriteBytes(dir / "short.bin", std::vector<uint8_t>(file.begin(), file.begin() + 111));

    struct Case {
        const char* file;
        int64_t position;
        uint32_t length;
    } cases[] = {
        {"d.bin", 100, 0x01020304u},
        {"d.bin", 101, 0},            // not at the signature
        {"d.bin", 0, 0},
        {"d.bin", 190, 0},            // only 10 bytes left
        {"d.bin", 1000000, 0},        // past the end
        {"d.bin", -5, 0},             // before the start
        {"short.bin", 100, 0},        // "GPSD" but the length is cut off
    };
    for (const auto& c : cases) {
        Bench bench;
        app::CPellanDlg& d = bench.dlg;
        ASSERT_TRUE(d.m_imageFile.Open(dir / c.file));
        d.m_dbLength = 77;
        EXPECT_EQ(d.ReadDatabaseHeader(c.position), c.length) << c.file << " @" << c.position;
        EXPECT_EQ(d.m_dbLength, c.length);
        if (c.length) {
            EXPECT_EQ(d.m_imageFile.GetPosition(), c.position + 12);
        }
    }
}

TEST(ImageFormat, LocateDatabaseFollowsTheComponents)
{
    // UI of 100 bytes from 12: block 521, so S = 533; with 50 bytes of sound D = 533 + 50 + 7.
    struct Case {
        uint32_t soundLength;
        int64_t d;
    } cases[] = {{0, 533}, {50, 590}};
    TempDir dir;
    for (const auto& c : cases) {
        std::vector<uint8_t> file(700, 0);
        std::memcpy(file.data() + c.d, "GPSD", 4);
        file[c.d + 8] = 42;
        WriteBytes(dir / "l.bin", file);
        Bench bench;
        app::CPellanDlg& d = bench.dlg;
        ASSERT_TRUE(d.m_imageFile.Open(dir / "l.bin"));
        d.m_headerLength = 12;
        d.m_uiLength = 100;
        d.m_dspLength = d.m_gpsLength = 0;
        d.m_soundLength = c.soundLength;
        d.m_imageFile.Seek(17, image::CImageFile::From::Begin);
        EXPECT_EQ(d.LocateDatabase(), 42u) << c.soundLength;
        EXPECT_EQ(d.m_imageFile.GetPosition(), 17) << "position restored";
    }
}

TEST(ImageFormat, NamesAndKinds)
{
    struct Case {
        unsigned code;
        const char* name;
    } cases[] = {{1, "M5"}, {3, "M7"}, {4, "M7 Aurel"}, {0, "___"}, {2, "___"}, {5, "___"}, {63, "___"}};
    for (const auto& c : cases)
        EXPECT_STREQ(image::ModelName(c.code), c.name) << c.code;
    EXPECT_EQ(image::DbKindFromMagic(reinterpret_cast<const uint8_t*>("LRDB")), 3);
    EXPECT_EQ(image::DbKindFromMagic(reinterpret_cast<const uint8_t*>("DFDB")), 4);
    EXPECT_EQ(image::DbKindFromMagic(reinterpret_cast<const uint8_t*>("DFDb")), 0);
    EXPECT_EQ(image::VersionOf(image::MakeVersionWord(1023, 4)), 1023);
    EXPECT_EQ(image::ModelOf(image::MakeVersionWord(1023, 4)), 4);
    EXPECT_EQ(image::MakeVersionWord(7, 3), 0x0C07);
}
