#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/ImageFormat.h"
#include "image/Scramble.h"
#include "tests/image_support.h"
#include "sim/lib/ImageBuilder.h"

using namespace ostra;

using namespace imagetest;
using namespace ostra::sim;

namespace {

uint16_t SoundVersionOf(const BuiltImage& img)
{
    uint8_t tail[12];
    std::memcpy(tail, img.bytes.data() + img.layout.soundVersion, 12);
    image::ScrambleSoundBytes(tail, 12);
    return image::LoadLE16(tail);
}

uint16_t CheckValueAt(const std::vector<uint8_t>& bytes, size_t at, uint8_t kind)
{
    uint8_t word[4];
    std::memcpy(word, bytes.data() + at, 4);
    image::ScrambleDbBytes(word, 4, kind);
    return image::LoadLE16(word);
}

}  // namespace

TEST(ImageBuilder, RulesSharedWithTheDevice)
{
    struct Case {
        const char* name;
        ContainerOptions o;
        uint8_t scrambleKind;  // the kind the device side uses for the check word
    } cases[] = {
        {"defaults", {}, 3},
        {"kind 4, other model and versions",
         {.uiVersion = 1023, .dspVersion = 1, .gpsVersion = 512, .model = image::MODEL_M7_AUREL, .soundVersion = 255,
          .dbKind = image::DB_KIND_DFDB, .dbStamp = 321, .dbCheck = 0xFFFF},
         4},
        {"M5", {.gpsLength = 0, .model = image::MODEL_M5, .soundLength = 1024, .soundVersion = 1, .dbLength = 0}, 0},
        {"unknown magic scrambles as another kind", {.dbMagic = "XXDB", .dbCheck = 9}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltImage img = BuildContainer(c.o);
        const auto& b = img.bytes;
        const auto& l = img.layout;
        struct Part {
            uint32_t length;
            int64_t data, descriptor;
            uint16_t version;
        } parts[] = {{c.o.uiLength, l.data[image::Piece::Ui], l.descriptor[image::Piece::Ui], c.o.uiVersion},
                     {c.o.dspLength, l.data[image::Piece::Dsp], l.descriptor[image::Piece::Dsp], c.o.dspVersion},
                     {c.o.gpsLength, l.data[image::Piece::Gps], l.descriptor[image::Piece::Gps], c.o.gpsVersion}};
        for (const auto& p : parts) {
            if (!p.length)
                continue;
            uint16_t word = image::MakeVersionWord(p.version, c.o.model);
            EXPECT_EQ(image::LoadLE16(b.data() + p.data), word);
            EXPECT_EQ(image::LoadLE16(b.data() + p.descriptor), word);
        }
        if (c.o.soundLength) {
            EXPECT_EQ(SoundVersionOf(img), c.o.soundVersion);
        }
        if (c.o.dbLength) {
            EXPECT_EQ(CheckValueAt(b, size_t(l.dbCheck), c.scrambleKind), c.o.dbCheck);
            EXPECT_EQ(image::LoadLE32(b.data() + l.dbStamp), c.o.dbStamp);
        }
    }
}

TEST(ImageBuilder, DefaultsSuitTheDevice)
{
    ContainerOptions o;
    EXPECT_EQ(o.soundLength % 1024, 0u);
    EXPECT_LT(o.soundVersion, 256);
    EXPECT_NE(o.dbCheck, 0);
    DatabaseOptions d;
    EXPECT_NE(d.check, 0);
}

TEST(ImageBuilder, DatabaseOnlyTail)
{
    for (uint8_t kind : {image::DB_KIND_LRDB, image::DB_KIND_DFDB}) {
        auto b = BuildDatabaseImage({.length = 1036, .kind = kind, .stamp = 4242, .check = 0xBEEF}).bytes;
        ASSERT_EQ(b.size(), 1036u);
        EXPECT_EQ(CheckValueAt(b, 1024, kind), 0xBEEF);
        EXPECT_EQ(image::LoadLE32(b.data() + 1028), 4242u);
        EXPECT_EQ(std::string(b.end() - 4, b.end()), image::DbMagicForKind(kind));
    }
}

TEST(ImageBuilder, SeedChangesOnlyTheContent)
{
    auto a = BuildContainer({.seed = 1});
    auto again = BuildContainer({.seed = 1});
    auto other = BuildContainer({.seed = 2});
    EXPECT_EQ(a.bytes, again.bytes);
    ASSERT_EQ(a.bytes.size(), other.bytes.size());
    EXPECT_NE(a.bytes, other.bytes);
    // Same header, same descriptors, same versions.
    EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + 24, other.bytes.begin()));
    for (int64_t at : {a.layout.descriptor[image::Piece::Ui], a.layout.descriptor[image::Piece::Dsp],
                       a.layout.descriptor[image::Piece::Gps], a.layout.dbStamp})
        EXPECT_EQ(std::memcmp(a.bytes.data() + at, other.bytes.data() + at, 8), 0) << at;
    EXPECT_EQ(SoundVersionOf(a), SoundVersionOf(other));
    EXPECT_EQ(CheckValueAt(a.bytes, size_t(a.layout.dbCheck), 3),
              CheckValueAt(other.bytes, size_t(other.layout.dbCheck), 3));
}

TEST(ImageBuilder, BrokenVariantsAreJudgedAsIntended)
{
    struct Case {
        std::string what;
        bool dbOnly;
        image::InspectOutcome outcome;
        size_t messages;
    } cases[] = {
        {"tag", false, image::InspectOutcome::NotCorrect, 1},
        {"tag:gps", false, image::InspectOutcome::NotCorrect, 1},
        {"drsw:dsp", false, image::InspectOutcome::NotCorrect, 1},
        {"version0", false, image::InspectOutcome::NotCorrect, 1},
        {"version0:gps", false, image::InspectOutcome::NotCorrect, 1},
        {"magic", false, image::InspectOutcome::NotCorrect, 1},
        {"date", false, image::InspectOutcome::Correct, 1},
        {"stamp7", false, image::InspectOutcome::NotCorrect, 1},
        {"gpsd", false, image::InspectOutcome::Correct, 0},
        {"sound-tail", false, image::InspectOutcome::Correct, 0},  // only the download looks at it
        {"truncate", false, image::InspectOutcome::NotCorrect, 1},
        {"truncate:3", false, image::InspectOutcome::NotCorrect, 1},
        {"date", true, image::InspectOutcome::Correct, 1},
        {"stamp7", true, image::InspectOutcome::NotCorrect, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what + (c.dbOnly ? " (database-only)" : ""));
        std::vector<uint8_t> bytes;
        if (c.dbOnly) {
            DatabaseOptions o;
            ASSERT_TRUE(ApplyBreak(o, c.what));
            bytes = BuildDatabaseImage(o).bytes;
        } else {
            ContainerOptions o;
            ASSERT_TRUE(ApplyBreak(o, c.what));
            bytes = BuildContainer(o).bytes;
        }
        MemoryBench bench;
        EXPECT_EQ(bench.Inspect(bytes), c.outcome);
        EXPECT_EQ(bench.sink.Messages().size(), c.messages);
    }
    ContainerOptions o;
    DatabaseOptions d;
    for (const char* unknown : {"", "tag:sound", "truncate:x", "truncate:", "nonsense"})
        EXPECT_FALSE(ApplyBreak(o, unknown)) << unknown;
    for (const char* unknown : {"tag", "gpsd", "sound-tail"})
        EXPECT_FALSE(ApplyBreak(d, unknown)) << unknown;
}

TEST(ImageBuilder, CommandLineBuildsWhatTheLibraryBuilds)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<uint8_t> expected;
    } cases[] = {
        {{}, BuildContainer({}).bytes},
        {{"--ui", "1000:5", "--dsp", "0:0", "--gps", "700:9", "--model", "4", "--sound", "1024:3", "--db",
          "4:140:250", "--check", "77", "--seed", "9"},
         BuildContainer({.uiLength = 1000, .uiVersion = 5, .dspLength = 0, .dspVersion = 0, .gpsLength = 700,
                         .gpsVersion = 9, .model = 4, .soundLength = 1024, .soundVersion = 3, .dbLength = 140,
                         .dbKind = 4, .dbStamp = 250, .dbCheck = 77, .seed = 9})
             .bytes},
        {{"--no-sound", "--no-db"}, BuildContainer({.soundFlag = 0, .soundMark = false, .dbLength = 0}).bytes},
        {{"--tag", "dsp:XYZ", "--raw-data", "--sound-flag", "2", "--sound-ext", "20", "--db-magic", "ABCD",
          "--trailer", "0", "--ui", "0x200:1"},
         BuildContainer({.uiLength = 512, .uiVersion = 1, .dspTag = "XYZ", .versionInData = false, .soundFlag = 2,
                         .soundExtLength = 20, .dbMagic = "ABCD", .trailerLength = 0})
             .bytes},
        {{"--break", "tag:gps", "--truncate", "5000"}, BuildContainer({.gpsTag = "BAD", .truncateTo = 5000}).bytes},
        {{"--db-only", "--db", "3:500:20200101", "--check", "5"},
         BuildDatabaseImage({.length = 500, .kind = 3, .stamp = 20200101, .check = 5}).bytes},
        {{"--db-only", "--db", "4:100:10", "--break", "date"},
         BuildDatabaseImage({.length = 100, .kind = 4, .stamp = 10000}).bytes},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::vector<std::string> args{dir / "m.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        std::filesystem::remove(dir / "m.bin");
        RunResult r = RunProgram(dir, OSTRA_MKIMAGE_PATH, args);
        EXPECT_EQ(r.status, 0) << shown << r.err;
        auto written = ReadText(dir / "m.bin");
        EXPECT_TRUE(written == std::string(c.expected.begin(), c.expected.end())) << shown;
    }
}

TEST(ImageBuilder, CommandLinePrintsTheWorkedExample)
{
    TempDir dir;
    RunResult r = RunProgram(dir, OSTRA_MKIMAGE_PATH,
                             {dir / "w.bin", "--ui", "100000:7", "--dsp", "30000:42", "--gps", "0:0", "--sound",
                              "2048:17", "--db", "3:1036:20150312", "--layout"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"header length     24\n", "UI descriptor     100376\n", "DSP data          100385\n",
                             "DSP descriptor    130593\n", "sound data        130602\n", "sound version     132638\n",
                             "sound tail        132650\n", "database header   132657\n", "database body     132669\n",
                             "check word        133693\n", "stamp             133697\n", "kind magic        133701\n",
                             "end of body       133705\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find("GPS d"), std::string::npos) << "an absent component has no offsets";
}

TEST(ImageBuilder, CommandLineRejectsBadUsage)
{
    TempDir dir;
    const std::string out = dir / "x.bin";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {out, "--ui", "5"},
        {out, "--ui", "x:1"},
        {out, "--ui", "1:1024"},
        {out, "--ui", "16777216:1"},
        {out, "--ui", "-1:5"},
        {out, "--db", "3:100"},
        {out, "--db-magic", "ABC"},
        {out, "--model"},
        {out, "--model", "64"},
        {out, "--bogus"},
        {out, "--break", "nope"},
        {out, "--db-only", "--break", "gpsd"},
        {out, "--db-only", "--db", "3:0:1"},
        {out, out + "2"},
        {out, "--dsp", "4000000000:1"},  // far too large to build in memory
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        RunResult r = RunProgram(dir, OSTRA_MKIMAGE_PATH, args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_NE(r.err.find("ostra-mkimage: "), std::string::npos) << shown;
        EXPECT_FALSE(std::filesystem::exists(out)) << shown;
    }
    RunResult help = RunProgram(dir, OSTRA_MKIMAGE_PATH, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--break WHAT"), std::string::npos);
    RunResult unwritable = RunProgram(dir, OSTRA_MKIMAGE_PATH, {dir / "no-such-dir/x.bin"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}
