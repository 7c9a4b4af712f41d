// The one reading of an image's layout, and the check that what the download sends lies inside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/ImageLayout.h"
#include "image/Scramble.h"
#include "sim/lib/ImageBuilder.h"

using namespace ostra;

using ostra::sim::BuildContainer;
using ostra::sim::BuildDatabaseImage;
using ostra::sim::ContainerOptions;
using ostra::sim::PutLE32;

namespace {

using Bytes = std::vector<uint8_t>;

image::ImageLayout Read(const Bytes& b) { return image::ReadImageLayout(image::CMemoryImage(b)); }

void Put(Bytes& b, size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }

}  // namespace

TEST(ImageLayout, WorkedExample)
{
    auto img = BuildContainer({.uiLength = 100000,
                               .dspLength = 30000,
                               .gpsLength = 0,
                               .soundLength = 2048,
                               .dbLength = 1036,
                               .dbKind = image::DB_KIND_LRDB,
                               .dbStamp = 20150312,
                               .dbCheck = 0x1234});
    const image::ImageLayout l = Read(img.bytes);
    ASSERT_TRUE(l.kindRead);
    EXPECT_TRUE(l.fullImage);
    EXPECT_EQ(l.fileSize, img.bytes.size());
    EXPECT_EQ(l.firmwareLength[image::Piece::Ui], 100000u);
    EXPECT_EQ(l.firmwareLength[image::Piece::Dsp], 30000u);
    EXPECT_EQ(l.firmwareLength[image::Piece::Gps], 0u);
    EXPECT_EQ(l.soundFlag, image::SOUND_FLAG_PRESENT);
    EXPECT_TRUE(l.soundExtension);
    EXPECT_EQ(l.headerLength, 24);
    EXPECT_EQ(l.soundLengthAtExtensionEnd, 2048u);
    EXPECT_EQ(l.soundLengthAtFixedOffset, 2048u);
    EXPECT_EQ(l.dbLength, 1036u);

    // The inspection's offsets.
    EXPECT_EQ(l.at.descriptor[image::Piece::Ui], 100376);
    EXPECT_EQ(l.at.data[image::Piece::Dsp], 100385);
    EXPECT_EQ(l.at.descriptor[image::Piece::Dsp], 130593);
    EXPECT_EQ(l.at.soundData, 130602);
    EXPECT_EQ(l.at.soundVersion, 132638);
    EXPECT_EQ(l.at.soundTail, 132650);
    EXPECT_EQ(l.at.dbHeader, 132657);
    EXPECT_EQ(l.at.dbBody, 132669);
    EXPECT_EQ(l.at.dbCheck, 133693);
    EXPECT_EQ(l.at.dbStamp, 133697);
    EXPECT_EQ(l.at.dbMagic, 133701);
    EXPECT_EQ(l.at.dbEnd, 133705);

    // The database tail.
    EXPECT_TRUE(l.dbTailRead);
    EXPECT_EQ(l.dbStamp, 20150312u);
    EXPECT_EQ(l.dbKind, image::DB_KIND_LRDB);
    ASSERT_TRUE(l.checkWordRead);
    uint8_t check[image::DB_CHECK_WORD_SIZE];
    std::memcpy(check, l.checkWord, sizeof check);
    image::ScrambleDbBytes(check, sizeof check, image::DB_KIND_LRDB);
    EXPECT_EQ(image::LoadLE16(check), 0x1234);

    // The download's offsets: the same places, by sizes S.
    const image::SendLayout& s = l.send;
    EXPECT_EQ(s.firmwareSize[image::Piece::Ui], 100361u);
    EXPECT_EQ(s.firmwareSize[image::Piece::Dsp], 30217u);
    EXPECT_EQ(s.firmwareSize[image::Piece::Gps], 0u);
    EXPECT_EQ(s.soundLength, 2048u);
    EXPECT_EQ(s.firmwareStart[image::Piece::Ui], 24);
    EXPECT_EQ(s.firmwareStart[image::Piece::Dsp], 100385);
    EXPECT_EQ(s.firmwareStart[image::Piece::Gps], 130602);
    EXPECT_EQ(s.soundStart, 130602);
    EXPECT_EQ(s.soundTail, 132650);
    EXPECT_EQ(s.dbHeader, 132657);
    EXPECT_EQ(s.dbLength, 1036u);
    EXPECT_EQ(s.dbBody, 132669);
    EXPECT_TRUE(s.uiTailMarked);
    EXPECT_EQ(std::string(s.uiTag, image::TAG_SIZE), image::UI_TAG);
    EXPECT_EQ(image::CheckLayoutFit(l), image::LayoutFit::Fits);
}

// The sound length is read where the extension ends (inspection) and at offset 20 (download).
TEST(ImageLayout, BothSoundLengthReadings)
{
    struct Case {
        const char* name;
        uint8_t flag;
        const char* magic;
        uint8_t e;
        std::vector<std::pair<size_t, uint32_t>> words;  // 32-bit values written at offsets
        size_t fileSize;
        bool found;
        uint8_t headerLength;
        uint32_t atEnd, atFixed;
    } cases[] = {
        {"well-formed", 1, "SNDD", 12, {{20, 5000}}, 64, true, 24, 5000, 5000},
        {"longer extension", 1, "SNDD", 20, {{20, 5}, {28, 777}}, 64, true, 32, 777, 5},
        {"flag 0", 0, "SNDD", 12, {{20, 5000}}, 64, false, 12, 0, 0},
        {"flag 2", 2, "SNDD", 12, {{20, 5000}}, 64, false, 12, 0, 0},
        {"no SNDD", 1, "SNDX", 12, {{20, 5000}}, 64, false, 12, 0, 0},
        // 12 + 250 wraps to 6: the extension's end is bytes 2-5 of the file.
        {"wrapped header length", 1, "SNDD", 250, {{0, 0x04030201}, {4, 0x08070605}, {20, 9}}, 64, true, 6,
         0x06050103, 9},  // byte 3 is the sound flag
        // 12 + 245 wraps to 1: its end would lie before the start of the file.
        {"end before the start", 1, "SNDD", 245, {{20, 9}}, 64, true, 1, 0, 9},
        // The extension's end is past the end of the file, offset 20 is not.
        {"end past the file", 1, "SNDD", 100, {{20, 9}}, 64, true, 112, 0, 9},
        {"file ends inside offset 20's word", 1, "SNDD", 12, {}, 22, true, 24, 0, 0},
        {"file ends inside SNDD", 1, "SNDD", 12, {}, 16, false, 12, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b(64, 0);
        for (auto [at, v] : c.words)
            PutLE32(b, at, v);
        b[3] = c.flag;
        Put(b, 12, c.magic);
        b[16] = c.e;
        b.resize(c.fileSize);
        const image::SoundExtension ext = image::ReadSoundExtension(image::CMemoryImage(b), c.flag);
        EXPECT_EQ(ext.found, c.found);
        EXPECT_EQ(ext.headerLength, c.headerLength);
        EXPECT_EQ(ext.lengthAtExtensionEnd, c.atEnd);
        EXPECT_EQ(ext.lengthAtFixedOffset, c.atFixed);
        // The layout names the same two readings; the download's goes into what it sends.
        const image::ImageLayout l = Read(b);
        EXPECT_EQ(l.soundExtension, c.found);
        EXPECT_EQ(l.headerLength, c.headerLength);
        EXPECT_EQ(l.soundLengthAtExtensionEnd, c.atEnd);
        EXPECT_EQ(l.soundLengthAtFixedOffset, c.atFixed);
        EXPECT_EQ(l.send.soundLength, c.atFixed);
    }
}

// Where the two sound lengths differ, the inspection looks for the database at D and the download
// at G, each after its own sound data.
TEST(ImageLayout, DatabaseHeaderAfterEachSoundReading)
{
    auto img = BuildContainer({.soundExtLength = 20, .soundLength = 2048, .dbLength = 0});
    Bytes b = img.bytes;
    const int64_t s = img.layout.soundData;
    PutLE32(b, 20, 100);  // download: G = S + 100 + 7
    const int64_t g = s + 100 + image::SOUND_TAIL_SIZE;
    const int64_t d = s + 2048 + image::SOUND_TAIL_SIZE;
    b.resize(size_t(d) + 2 * image::DB_HEADER_SIZE, 0);
    Put(b, size_t(g), image::DB_HEADER_MAGIC);
    PutLE32(b, size_t(g) + image::DB_HEADER_LENGTH_AT, 111);
    Put(b, size_t(d), image::DB_HEADER_MAGIC);
    PutLE32(b, size_t(d) + image::DB_HEADER_LENGTH_AT, 222);

    const image::ImageLayout l = Read(b);
    EXPECT_EQ(l.at.dbHeader, d);
    EXPECT_EQ(l.dbLength, 222u);
    EXPECT_EQ(l.send.dbHeader, g);
    EXPECT_EQ(l.send.dbLength, 111u);
    EXPECT_EQ(l.send.dbBody, g + image::DB_HEADER_SIZE);
    EXPECT_EQ(image::LocateDatabase(l.headerLength, l.firmwareLength, 2048), d);
    EXPECT_EQ(image::LocateDatabase(l.headerLength, l.firmwareLength, 0), s);
}

TEST(ImageLayout, DatabaseHeaderReads)
{
    Bytes b(200, 0xAB);
    Put(b, 100, image::DB_HEADER_MAGIC);
    PutLE32(b, 108, 0x01020304u);
    const image::CMemoryImage image(b);
    const image::CMemoryImage cut(Bytes(b.begin(), b.begin() + 111));
    struct Case {
        const image::CMemoryImage* image;
        int64_t position;
        uint32_t length;
    } cases[] = {
        {&image, 100, 0x01020304u}, {&image, 101, 0},   {&image, 0, 0},  {&image, 190, 0},
        {&image, 1000000, 0},       {&image, -5, 0},    {&cut, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image::ReadDatabaseHeader(*c.image, c.position), c.length) << c.position;
}

TEST(ImageLayout, UiTailWhereTheDownloadReadsIt)
{
    struct Case {
        const char* name;
        ContainerOptions o;
        bool marked;
        const char* tag;
    } cases[] = {
        {"MAI", {}, true, "MAI"},
        {"other tag", {.uiTag = "XYZ"}, true, "XYZ"},
        {"no DRSW", {.uiMark = false}, false, ""},
        {"no UI", {.uiLength = 0}, false, ""},
        // Flag 1 without SNDD: the header is 12 bytes long, the tail follows from there.
        {"flag 1 without SNDD", {.soundMark = false}, true, "MAI"},
        {"cut inside the tail", {.truncateTo = 24 + 6000 - 6000 % 512 + 512 + 5}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const image::ImageLayout l = Read(BuildContainer(c.o).bytes);
        EXPECT_EQ(l.send.uiTailMarked, c.marked);
        if (c.marked) {
            EXPECT_EQ(std::string(l.send.uiTag, image::TAG_SIZE), c.tag);
        }
    }
}

TEST(ImageLayout, DatabaseOnlyImages)
{
    auto img = BuildDatabaseImage({.length = 300, .kind = image::DB_KIND_DFDB, .stamp = 125, .check = 0x4321});
    image::ImageLayout l = Read(img.bytes);
    EXPECT_TRUE(l.kindRead);
    EXPECT_FALSE(l.fullImage);
    EXPECT_EQ(l.dbLength, 300u);
    EXPECT_EQ(l.send.dbLength, 300u);
    EXPECT_EQ(l.send.dbBody, 0);
    EXPECT_TRUE(l.dbTailRead);
    EXPECT_EQ(l.dbStamp, 125u);
    EXPECT_EQ(l.dbKind, image::DB_KIND_DFDB);
    ASSERT_TRUE(l.checkWordRead);
    uint8_t check[image::DB_CHECK_WORD_SIZE];
    std::memcpy(check, l.checkWord, sizeof check);
    image::ScrambleDbBytes(check, sizeof check, image::DB_KIND_DFDB);
    EXPECT_EQ(image::LoadLE16(check), 0x4321);
    EXPECT_EQ(l.firmwareLength[image::Piece::Ui] + l.firmwareLength[image::Piece::Dsp] +
                  l.firmwareLength[image::Piece::Gps] + l.soundLengthAtExtensionEnd,
              0u);

    // Stamp and magic, but no room for the check word.
    l = Read(BuildDatabaseImage({.length = 8}).bytes);
    EXPECT_TRUE(l.dbTailRead);
    EXPECT_FALSE(l.checkWordRead);
    l = Read(BuildDatabaseImage({.length = 6}).bytes);
    EXPECT_TRUE(l.kindRead);
    EXPECT_FALSE(l.dbTailRead);
    // Too short to tell its kind.
    EXPECT_FALSE(Read(Bytes{'D', 'B'}).kindRead);
    EXPECT_FALSE(Read(Bytes{}).kindRead);
}

// The download's rules, in the download's order; a container that fits to the byte fits.
TEST(ImageLayout, FitsInTheFile)
{
    auto fitted = [](ContainerOptions o, int64_t cut) {
        Bytes b = BuildContainer(o).bytes;
        b.resize(size_t(int64_t(b.size()) + cut));
        return b;
    };
    // No sound and no database: the file ends with the last component.
    const ContainerOptions bare{.soundFlag = 0, .dbLength = 0, .trailerLength = 0};
    // Sound data and its tail, then nothing.
    const ContainerOptions soundEnds{.dbLength = 0, .trailerLength = 0};
    auto dbLengthField = [](uint32_t delta) {
        auto img = BuildContainer({});
        Bytes b = img.bytes;
        PutLE32(b, size_t(img.layout.dbHeader) + image::DB_HEADER_LENGTH_AT, 1036 + delta);
        return b;
    };
    auto patched = [](size_t at, uint32_t v) {
        Bytes b = BuildContainer({}).bytes;
        PutLE32(b, at, v);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        image::LayoutFit fit;
    } cases[] = {
        {"default", BuildContainer({}).bytes, image::LayoutFit::Fits},
        {"components end the file", fitted(bare, 0), image::LayoutFit::Fits},
        {"one byte short of the components", fitted(bare, -1), image::LayoutFit::ComponentsPastEnd},
        {"sound tail ends the file", fitted(soundEnds, 0), image::LayoutFit::Fits},
        {"one byte short of the sound tail", fitted(soundEnds, -1), image::LayoutFit::SoundPastEnd},
        // The 4 trailing bytes taken into the body: it then ends the file.
        {"database body ends the file", dbLengthField(4), image::LayoutFit::Fits},
        {"database body one byte past the end", dbLengthField(5), image::LayoutFit::DatabasePastEnd},
        {"database body of 12 bytes", dbLengthField(uint32_t(12 - 1036)), image::LayoutFit::Fits},
        {"database body of 11 bytes", dbLengthField(uint32_t(11 - 1036)), image::LayoutFit::DatabasePastEnd},
        {"DSP length near 4 GiB", patched(image::HEADER_DSP_LENGTH_AT, 0xFFFFFFF0u),
         image::LayoutFit::ComponentsPastEnd},
        {"GPS length 0xFFFFFFFF", patched(image::HEADER_GPS_LENGTH_AT, 0xFFFFFFFFu),
         image::LayoutFit::ComponentsPastEnd},
        {"sound length 0xFFFFFFFF", patched(image::SOUND_LENGTH_FIXED_AT, 0xFFFFFFFFu), image::LayoutFit::SoundPastEnd},
        {"no GPSD: no database to fit", BuildContainer({.dbMark = false}).bytes, image::LayoutFit::Fits},
        {"27 bytes of zeros: nothing to send", Bytes(27, 0), image::LayoutFit::NothingToSend},
        {"27 bytes with one byte of UI",
         Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         image::LayoutFit::ComponentsPastEnd},
        {"a database the download does not find",
         BuildContainer({.uiLength = 0, .dspLength = 0, .gpsLength = 0, .soundFlag = 0}).bytes,
         image::LayoutFit::NothingToSend},
        {"26 bytes of zeros", Bytes(26, 0), image::LayoutFit::TooShort},
        // Too short comes first, whatever the header says.
        {"26 bytes claiming a huge UI",
         Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         image::LayoutFit::TooShort},
        {"database image of 12 bytes", BuildDatabaseImage({.length = 12}).bytes, image::LayoutFit::Fits},
        {"database image of 11 bytes", BuildDatabaseImage({.length = 11}).bytes, image::LayoutFit::TooShort},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image::CheckLayoutFit(Read(c.bytes)), c.fit) << c.name;
}

// Lengths near the top of their fields lay the pieces out without wrapping.
TEST(ImageLayout, OffsetsDoNotWrap)
{
    Bytes b(64, 0);
    b[0] = b[1] = b[2] = 0xFF;  // L_UI = 2^24 - 1
    PutLE32(b, image::HEADER_DSP_LENGTH_AT, 0xFFFFFFFFu);
    PutLE32(b, image::HEADER_GPS_LENGTH_AT, 0xFFFFFFFFu);
    b[image::HEADER_SOUND_FLAG_AT] = image::SOUND_FLAG_PRESENT;
    Put(b, 12, image::SOUND_EXT_MAGIC);
    b[16] = image::SOUND_EXT_LENGTH;
    PutLE32(b, image::SOUND_LENGTH_FIXED_AT, 0xFFFFFFFFu);
    const image::ImageLayout l = Read(b);
    const int64_t blockUi = 0x1000000 + image::DESCRIPTOR_SIZE;
    const int64_t blockBig = 0x100000000 + image::DESCRIPTOR_SIZE;
    EXPECT_EQ(l.send.soundStart, 24 + blockUi + 2 * blockBig);
    EXPECT_EQ(l.send.dbHeader, l.send.soundStart + 0xFFFFFFFF + image::SOUND_TAIL_SIZE);
    EXPECT_EQ(l.at.dbHeader, l.send.dbHeader);
    EXPECT_EQ(l.send.dbLength, 0u);
    EXPECT_FALSE(l.send.uiTailMarked);
    EXPECT_EQ(image::CheckLayoutFit(l), image::LayoutFit::ComponentsPastEnd);
}
