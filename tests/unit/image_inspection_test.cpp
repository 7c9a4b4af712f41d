#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/Profile.h"
#include "image/ImageFormat.h"
#include "image/ImageLayout.h"
#include "tests/image_support.h"
#include "sim/lib/ImageBuilder.h"

using namespace ostra;

using namespace imagetest;
using ostra::sim::BuildContainer;
using ostra::sim::BuildDatabaseImage;
using ostra::sim::ContainerOptions;
using ostra::sim::DatabaseOptions;
using ostra::sim::PutLE32;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes C(const ContainerOptions& o) { return BuildContainer(o).bytes; }
Bytes D(const DatabaseOptions& o) { return BuildDatabaseImage(o).bytes; }

// The default container with one 32-bit field replaced.
Bytes Patched(size_t offset, uint32_t value)
{
    Bytes b = C({});
    PutLE32(b, offset, value);
    return b;
}

struct Expect {
    bool correct;
    const char* model;
    const char* ui;
    const char* dsp;
    const char* gps;
    const char* db;
    size_t messages;
    int fileModel;
};

struct Case {
    const char* name;
    std::function<Bytes()> make;
    Expect e;
};

const auto kDefault = BuildContainer({});
constexpr uint32_t kBadStamp = uint32_t(-2015079);  // eight characters, not a date

const Case kCases[] = {
    {"default container", [] { return C({}); }, {true, "M7", "007.", "042.", "123", ",2015/03/12", 0, 3}},
    {"M5 without GPS part or database", [] { return C({.gpsLength = 0, .model = image::MODEL_M5, .dbLength = 0}); },
     {true, "M5", "007.", "042.", "000", ",000", 0, 1}},
    {"M7 Aurel with a kind-4 database",
     [] { return C({.model = image::MODEL_M7_AUREL, .dbKind = image::DB_KIND_DFDB, .dbStamp = 1234}); },
     {true, "M7 Aurel", "007.", "042.", "123", "12.34", 0, 4}},
    {"unknown model code", [] { return C({.model = 9}); },
     {true, "___", "007.", "042.", "123", ",2015/03/12", 0, 9}},
    {"version boundaries", [] { return C({.uiVersion = 1023, .dspVersion = 100, .gpsVersion = 10}); },
     {true, "M7", "1023.", "100.", "010", ",2015/03/12", 0, 3}},
    {"no UI component", [] { return C({.uiLength = 0}); }, {true, "", "000.", "042.", "123", ",2015/03/12", 0, 0}},
    {"no components", [] { return C({.uiLength = 0, .dspLength = 0, .gpsLength = 0}); },
     {true, "", "000.", "000.", "000", ",2015/03/12", 0, 0}},
    {"no sound data", [] { return C({.soundFlag = 0, .soundMark = false}); },
     {true, "M7", "007.", "042.", "123", ",2015/03/12", 0, 3}},
    {"sound flag 2 with SNDD", [] { return C({.soundFlag = 2}); },
     {true, "M7", "007.", "042.", "123", ",2015/03/12", 0, 3}},
    {"no GPSD header", [] { return C({.dbMark = false}); }, {true, "M7", "007.", "042.", "123", ",000", 0, 3}},
    {"no database", [] { return C({.dbLength = 0}); }, {true, "M7", "007.", "042.", "123", ",000", 0, 3}},
    {"UI tag other than MAI", [] { return C({.uiTag = "DSP"}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"GPS tag other than SUB", [] { return C({.gpsTag = "MAI"}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"DSP descriptor without DRSW", [] { return C({.dspMark = false}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"UI version 0", [] { return C({.uiVersion = 0}); }, {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"GPS version 0", [] { return C({.gpsVersion = 0}); }, {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"kind magic neither LRDB nor DFDB", [] { return C({.dbMagic = "XXDB"}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"impossible date", [] { return C({.dbStamp = 20131231}); },
     {true, "M7", "007.", "042.", "123", ",---", 1, 3}},
    {"day 31 of February", [] { return C({.dbStamp = 20150231}); },
     {true, "M7", "007.", "042.", "123", ",2015/02/31", 0, 3}},
    {"seven-digit stamp", [] { return C({.dbStamp = 1234567}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"negative eight-character stamp", [] { return C({.dbStamp = kBadStamp}); },
     {true, "M7", "007.", "042.", "123", ",---", 1, 3}},
    {"kind-4 stamp 10000", [] { return C({.dbKind = image::DB_KIND_DFDB, .dbStamp = 10000}); },
     {true, "M7", "007.", "042.", "123", ",---", 1, 3}},
    {"kind-4 stamp 0", [] { return C({.dbKind = image::DB_KIND_DFDB, .dbStamp = 0}); },
     {true, "M7", "007.", "042.", "123", ",---", 1, 3}},
    {"kind-4 stamp above 2^31", [] { return C({.dbKind = image::DB_KIND_DFDB, .dbStamp = 0x80000005u}); },
     {true, "M7", "007.", "042.", "123", ",---", 1, 3}},
    {"kind-4 stamp 1", [] { return C({.dbKind = image::DB_KIND_DFDB, .dbStamp = 1}); },
     {true, "M7", "007.", "042.", "123", "0.01", 0, 3}},
    {"kind-4 stamp 9999", [] { return C({.dbKind = image::DB_KIND_DFDB, .dbStamp = 9999}); },
     {true, "M7", "007.", "042.", "123", "99.99", 0, 3}},
    {"impossible date and a wrong tag", [] { return C({.uiTag = "XXX", .dbStamp = 20131231}); },
     {false, "___", "___.", "___.", "___", ",---", 2, 3}},
    {"cut inside the DSP data", [] { return C({.truncateTo = 7000}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"DSP length past the end of the file", [] { return Patched(4, 0x7FFFFFF0u); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"database length past the end of the file",
     [] { return Patched(size_t(kDefault.layout.dbHeader) + 8, 0xFFFFFFF0u); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    // What the download would send must lie inside the file, by the download's own reading.
    {"sound length past the end of the file", [] { return Patched(20, 0xFFFFFFF0u); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"sound length 0xFFFFFFFF", [] { return Patched(20, 0xFFFFFFFFu); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"sound data one byte into its tail's place",
     [] {
         Bytes b = C({.dbLength = 0, .trailerLength = 0});
         PutLE32(b, 20, uint32_t(b.size() - size_t(kDefault.layout.soundData)) - image::SOUND_TAIL_SIZE + 1);
         return b;
     },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    // A longer extension: the inspection takes the length at its end, the download at offset 20.
    {"offset-20 sound length past the end",
     [] {
         Bytes b = C({.soundExtLength = 20});
         PutLE32(b, 20, 0x7FFFFFF0u);
         return b;
     },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"extension-end sound length past the end, offset 20 fits",
     [] {
         Bytes b = C({.soundExtLength = 20});
         PutLE32(b, 28, 0x7FFFFFF0u);
         return b;
     },
     {true, "M7", "007.", "042.", "123", ",000", 0, 3}},
    {"database length shorter than its tail", [] { return Patched(size_t(kDefault.layout.dbHeader) + 8, 11); },
     {false, "___", "___.", "___.", "___", ",---", 1, 3}},
    {"container of 26 bytes", [] { return Bytes(26, 0); }, {false, "___", "___.", "___.", "___", ",---", 1, 0}},
    // Long enough, but with no component, no sound data and no database: a download would send
    // nothing and report success.
    {"container of 27 zeros", [] { return Bytes(27, 0); }, {false, "___", "___.", "___.", "___", ",---", 1, 0}},
    {"64 KiB of zeros", [] { return Bytes(65536, 0); }, {false, "___", "___.", "___.", "___", ",---", 1, 0}},
    {"container of 27 bytes with a UI length", [] { return Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; },
     {false, "___", "___.", "___.", "___", ",---", 1, 0}},
    {"database-only, kind 3", [] { return D({}); }, {true, "", "000.", "000.", "000", ",2015/03/12", 0, 0}},
    {"database-only, kind 4", [] { return D({.kind = image::DB_KIND_DFDB, .stamp = 250}); },
     {true, "", "000.", "000.", "000", "2.50", 0, 0}},
    {"database-only, impossible date", [] { return D({.stamp = 21150101}); },
     {true, "", "000.", "000.", "000", ",---", 1, 0}},
    {"database-only, seven-digit stamp", [] { return D({.stamp = 2015031}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 0}},
    // Stamp and magic but no check word: the download refuses it, so it is not correct at opening.
    {"database-only, just stamp and magic", [] { return D({.length = 8}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 0}},
    {"database-only, one byte short of its tail", [] { return D({.length = 11}); },
     {false, "___", "___.", "___.", "___", ",---", 1, 0}},
    {"database-only, just its tail", [] { return D({.length = 12}); },
     {true, "", "000.", "000.", "000", ",2015/03/12", 0, 0}},
    // Too short for its stamp: rejected where the stamp would be read.
    {"database-only, six bytes", [] { return D({.length = 6}); }, {false, "", "000.", "000.", "000", "", 1, 0}},
    {"three bytes", [] { return Bytes{1, 2, 3}; }, {false, "", "", "", "", "", 1, 0}},
    {"empty file", [] { return Bytes{}; }, {false, "", "", "", "", "", 1, 0}},
};

}  // namespace

TEST(ImageInspection, VerdictsAndTexts)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryBench bench;
        image::InspectOutcome outcome = bench.Inspect(c.make());
        EXPECT_EQ(outcome, c.e.correct ? image::InspectOutcome::Correct : image::InspectOutcome::NotCorrect);
        EXPECT_EQ(bench.Text(image::FileField::Model), c.e.model);
        EXPECT_EQ(bench.Text(image::FileField::Ui), c.e.ui);
        EXPECT_EQ(bench.Text(image::FileField::Dsp), c.e.dsp);
        EXPECT_EQ(bench.Text(image::FileField::Gps), c.e.gps);
        EXPECT_EQ(bench.Text(image::FileField::Db), c.e.db);
        EXPECT_EQ(bench.sink.Messages(), std::vector<std::string>(c.e.messages, image::NOT_CORRECT_FILE));
        EXPECT_EQ(bench.facts.fileModel, c.e.fileModel);
    }
}

namespace {

int ControlOf(image::FileField f)
{
    switch (f) {
    case image::FileField::Model:
        return app::IDC_FILE_MODEL;
    case image::FileField::Ui:
        return app::IDC_FILE_UI;
    case image::FileField::Dsp:
        return app::IDC_FILE_DSP;
    case image::FileField::Gps:
        return app::IDC_FILE_GPS;
    case image::FileField::Db:
        return app::IDC_FILE_DB;
    }
    return 0;
}

// The window operations the sink's events stand for.
std::vector<WindowEvent> AsWindowEvents(const std::vector<SinkEvent>& events)
{
    std::vector<WindowEvent> out;
    for (const auto& e : events) {
        switch (e.kind) {
        case SinkEvent::Text:
            out.push_back({WindowEvent::Text, ControlOf(e.field), e.text, 0, app::MsgIcon::None});
            break;
        case SinkEvent::Enable:
            out.push_back({WindowEvent::Enable, app::IDC_START_DOWNLOAD, {}, 1, app::MsgIcon::None});
            break;
        case SinkEvent::Message:
            out.push_back({WindowEvent::Message, 0, e.text, 0, app::MsgIcon::None});
            break;
        }
    }
    return out;
}

bool SameEvent(const WindowEvent& a, const WindowEvent& b)
{
    return a.kind == b.kind && a.id == b.id && a.text == b.text && a.value == b.value && a.icon == b.icon;
}

}  // namespace

// The window's inspection of a file does what the inspection of its bytes tells the sink, control
// by control and in the same order, and keeps the same facts in its members.
TEST(ImageInspection, WindowShowsWhatTheSinkIsTold)
{
    TempDir dir;
    for (const auto& c : kCases) {
        for (bool fromDownload : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromDownload ? " (from download)" : ""));
            const Bytes bytes = c.make();
            WriteBytes(dir / "img.bin", bytes);
            Bench window;
            MemoryBench memory;
            EXPECT_EQ(window.Inspect(dir / "img.bin", fromDownload), memory.Inspect(bytes, !fromDownload));
            const auto got = window.win.Events();
            const auto want = AsWindowEvents(memory.sink.events);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_TRUE(SameEvent(got[i], want[i])) << "event " << i << ": " << got[i].kind << " " << got[i].id
                                                        << " '" << got[i].text << "'";
            const app::CPellanDlg& d = window.dlg;
            const image::FileFacts& f = memory.facts;
            EXPECT_EQ(d.m_bFullImage, f.fullImage);
            EXPECT_EQ(d.m_uiLength, f.Length(image::Piece::Ui));
            EXPECT_EQ(d.m_dspLength, f.Length(image::Piece::Dsp));
            EXPECT_EQ(d.m_gpsLength, f.Length(image::Piece::Gps));
            EXPECT_EQ(d.m_soundLength, f.Length(image::Piece::Sound));
            EXPECT_EQ(d.m_headerLength, f.headerLength);
            EXPECT_EQ(d.m_dbLength, f.Length(image::Piece::Db));
            EXPECT_EQ(d.m_fileModel, f.fileModel);
            EXPECT_EQ(d.m_dbKind, f.dbKind);
            EXPECT_EQ(d.m_strFileUiVersion, f.Version(image::Piece::Ui));
            EXPECT_EQ(d.m_strFileDspVersion, f.Version(image::Piece::Dsp));
            EXPECT_EQ(d.m_strFileGpsVersion, f.Version(image::Piece::Gps));
            EXPECT_EQ(d.m_strFileSoundVersion, f.Version(image::Piece::Sound));
            EXPECT_EQ(d.m_strFileDbVersion, f.Version(image::Piece::Db));
            // The file is held while it is the window's; inspecting it again holds it once still.
            const int held = testsim::OpenFdCount();
            window.Inspect(dir / "img.bin", fromDownload);
            EXPECT_EQ(testsim::OpenFdCount(), held) << "a second inspection kept a second descriptor";
        }
    }
}

TEST(ImageInspection, MembersOfTheLayout)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool full;
        uint8_t headerLength;
        uint32_t sound, db;
        const char* soundVersion;
    } cases[] = {
        {"default", C({}), true, 24, 2048, 1036, "17"},
        {"sound version above 255", C({.soundVersion = 300}), true, 24, 2048, 1036, "300"},
        {"flag 2 with SNDD", C({.soundFlag = 2}), true, 12, 0, 1036, ""},
        {"flag 1 without SNDD", C({.soundMark = false}), true, 12, 0, 1036, ""},
        {"longer extension", C({.soundExtLength = 20}), true, 32, 2048, 1036, "17"},
        {"no database", C({.dbLength = 0}), true, 24, 2048, 0, "17"},
        {"database-only", D({.length = 5000}), false, 0, 0, 5000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBench bench;
        EXPECT_EQ(bench.Inspect(c.bytes), image::InspectOutcome::Correct);
        const image::FileFacts& f = bench.facts;
        EXPECT_EQ(f.fullImage, c.full);
        EXPECT_EQ(f.headerLength, c.headerLength);
        EXPECT_EQ(f.Length(image::Piece::Sound), c.sound);
        EXPECT_EQ(f.Length(image::Piece::Db), c.db);
        EXPECT_EQ(f.Version(image::Piece::Sound), c.soundVersion);
        if (!c.full) {
            EXPECT_EQ(f.Length(image::Piece::Ui) + f.Length(image::Piece::Dsp) + f.Length(image::Piece::Gps), 0u);
        }
    }
}

TEST(ImageInspection, StepsNotReachedKeepEarlierValues)
{
    MemoryBench bench;
    image::FileFacts& f = bench.facts;
    ASSERT_EQ(bench.Inspect(C({.dbKind = image::DB_KIND_DFDB, .dbStamp = 77})), image::InspectOutcome::Correct);
    // Without a database the database members stay from the file before.
    ASSERT_EQ(bench.Inspect(C({.uiVersion = 8, .dbLength = 0})), image::InspectOutcome::Correct);
    EXPECT_EQ(f.dbKind, image::DB_KIND_DFDB);
    EXPECT_EQ(f.Version(image::Piece::Db), "77");
    EXPECT_EQ(f.Length(image::Piece::Db), 0u);
    // A database-only image has no components: their versions and the header length stay.
    ASSERT_EQ(bench.Inspect(D({})), image::InspectOutcome::Correct);
    EXPECT_EQ(f.Version(image::Piece::Ui), "8");
    EXPECT_EQ(f.Version(image::Piece::Sound), "17");
    EXPECT_EQ(f.headerLength, 24);
    EXPECT_EQ(f.Length(image::Piece::Sound), 0u);
    // Sound version bytes that cannot be read leave the version as it was; such sound data does
    // not fit in the file either.
    f.Version(image::Piece::Sound) = "5";
    ASSERT_EQ(bench.Inspect(Patched(20, 0xFFFFFFF0u)), image::InspectOutcome::NotCorrect);
    EXPECT_EQ(f.Version(image::Piece::Sound), "5");
    EXPECT_EQ(f.Length(image::Piece::Sound), 0xFFFFFFF0u);
    EXPECT_EQ(f.Version(image::Piece::Ui), "7");
    // Too short for its kind: only the kind is taken.
    f.fullImage = false;
    ASSERT_EQ(bench.Inspect(Bytes{1, 2, 3}), image::InspectOutcome::NotCorrect);
    EXPECT_TRUE(f.fullImage);
    EXPECT_EQ(f.Length(image::Piece::Sound), 0xFFFFFFF0u);
}

namespace {

// Position of the first event matching from the given one on, or -1.
long Find(const std::vector<SinkEvent>& ev, SinkEvent::Kind kind, image::FileField field = image::FileField::Model,
          const std::string& text = {}, long from = 0)
{
    for (long i = from; i < long(ev.size()); ++i)
        if (ev[i].kind == kind && (kind != SinkEvent::Text || ev[i].field == field) &&
            (text.empty() || ev[i].text == text))
            return i;
    return -1;
}

long FindMessage(const std::vector<SinkEvent>& ev, long from = 0)
{
    return Find(ev, SinkEvent::Message, image::FileField::Model, {}, from);
}

}  // namespace

TEST(ImageInspection, WrongTagShowsTheVersionThenRejects)
{
    MemoryBench bench;
    bench.Inspect(C({.uiTag = "SUB"}));
    const auto& ev = bench.sink.events;
    long shown = Find(ev, SinkEvent::Text, image::FileField::Ui, "007.");
    long enabled = Find(ev, SinkEvent::Enable);
    long message = FindMessage(ev);
    long placeholder = Find(ev, SinkEvent::Text, image::FileField::Ui, "___.");
    ASSERT_GE(shown, 0);
    ASSERT_GE(enabled, 0);
    EXPECT_LT(shown, message);
    EXPECT_LT(enabled, message);
    EXPECT_LT(message, placeholder);
    EXPECT_EQ(bench.facts.Version(image::Piece::Ui), "7");
}

TEST(ImageInspection, WrongTagLeavesStartDownloadEnabled)
{
    TempDir dir;
    WriteBytes(dir / "t.bin", C({.uiTag = "SUB"}));
    Bench bench;
    bench.win.EnableControl(app::IDC_START_DOWNLOAD, false);
    bench.Inspect(dir / "t.bin");
    EXPECT_TRUE(bench.win.Enabled(app::IDC_START_DOWNLOAD));  // the verdict leaves the button as it was
}

TEST(ImageInspection, VersionZeroShowsTheModelBeforeThePlaceholder)
{
    MemoryBench bench;
    bench.Inspect(C({.uiVersion = 0}));
    const auto& ev = bench.sink.events;
    long model = Find(ev, SinkEvent::Text, image::FileField::Model, "M7");
    long message = FindMessage(ev);
    ASSERT_GE(model, 0);
    EXPECT_LT(model, message);
    EXPECT_GT(Find(ev, SinkEvent::Text, image::FileField::Model, "___"), message);
    // No UI text of its own before the verdict.
    EXPECT_GT(Find(ev, SinkEvent::Text, image::FileField::Ui), message);
}

TEST(ImageInspection, DatabaseWarningComesBeforeTheFinalMessage)
{
    MemoryBench bench;
    bench.Inspect(C({.dspMark = false, .dbStamp = 20131231}));
    const auto& ev = bench.sink.events;
    long first = FindMessage(ev);
    long dbText = Find(ev, SinkEvent::Text, image::FileField::Db, ",---");
    long second = FindMessage(ev, first + 1);
    ASSERT_GE(first, 0);
    EXPECT_GT(dbText, first);
    EXPECT_GT(second, dbText);
    EXPECT_GT(Find(ev, SinkEvent::Text, image::FileField::Model, "___"), second);
}

// A container whose sound data reaches past the end is judged where the texts are final: its
// versions are shown and "Start Download" enabled first, as for any other rejected file.
TEST(ImageInspection, LengthsPastTheEndRejectAtTheVerdict)
{
    MemoryBench bench;
    EXPECT_EQ(bench.Inspect(Patched(20, 0xFFFFFFFFu)), image::InspectOutcome::NotCorrect);
    const auto& ev = bench.sink.events;
    long gps = Find(ev, SinkEvent::Text, image::FileField::Gps, "123");
    long message = FindMessage(ev);
    ASSERT_GE(gps, 0);
    EXPECT_LT(Find(ev, SinkEvent::Enable), message);
    EXPECT_LT(gps, message);
    EXPECT_EQ(FindMessage(ev, message + 1), -1);
    EXPECT_EQ(ev.back(), (SinkEvent{SinkEvent::Text, image::FileField::Db, ",---"}));
}

TEST(ImageInspection, StartDownloadEnabledOnlyOutsideTheDownload)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool enableDownload;
        size_t enables;  // one per accepted component
    } cases[] = {{"container", C({}), true, 3},
                 {"container, download starting", C({}), false, 0},
                 {"no DSP", C({.dspLength = 0}), true, 2},
                 {"database-only", D({}), true, 0}};
    for (const auto& c : cases) {
        MemoryBench bench;
        EXPECT_EQ(bench.Inspect(c.bytes, c.enableDownload), image::InspectOutcome::Correct) << c.name;
        size_t enables = 0;
        for (const auto& e : bench.sink.events)
            enables += e.kind == SinkEvent::Enable;
        EXPECT_EQ(enables, c.enables) << c.name;
    }
}

TEST(ImageInspection, ReloadOfAFileThatCannotBeOpenedChangesNothing)
{
    TempDir dir;
    Bench bench;
    bench.dlg.m_uiLength = 5;
    bench.dlg.m_bFullImage = true;
    bench.dlg.m_strFileUiVersion = "9";
    bench.dlg.m_strFilePath = dir / "gone.bin";
    bench.dlg.ReloadImage(false);
    EXPECT_TRUE(bench.win.Events().empty());
    EXPECT_EQ(bench.dlg.m_uiLength, 5u);
    EXPECT_TRUE(bench.dlg.m_bFullImage);
    EXPECT_EQ(bench.dlg.m_strFileUiVersion, "9");
    EXPECT_EQ(bench.Inspect(dir.path()), image::InspectOutcome::NotOpened);  // a directory
}

// The image is read shared: a download holding it open does not keep another inspection out.
TEST(ImageInspection, FileIsReadSharedWithOtherHolders)
{
    TempDir dir;
    WriteBytes(dir / "f.bin", C({}));
    Bench a, b;
    EXPECT_EQ(a.Inspect(dir / "f.bin"), image::InspectOutcome::Correct);
    ASSERT_TRUE(a.dlg.m_imageFile.Open(dir / "f.bin"));
    EXPECT_EQ(b.Inspect(dir / "f.bin"), image::InspectOutcome::Correct);
    a.dlg.m_imageFile.Close();
}

// ---- "Open" ----

namespace {

const char kOldSettings[] = "[latest_file]\nFILE_PATH=/old/a.bin\nFILE_NAME=a.bin\n";

struct OpenBench : Bench {
    TempDir dir;
    std::string ini = dir / app::INI_FILE_NAME;
    OpenBench()
    {
        WriteText(ini, kOldSettings);
        dlg.m_strIniPath = ini;
        dlg.m_strFileName = "a.bin";
        dlg.m_strFilePath = "/old/a.bin";
        win.ExchangeFileBoxToControl("a.bin");
    }
    void Open(std::optional<std::string> answer)
    {
        win.QueueFileDialogAnswer(std::move(answer));
        dlg.OnBnClickedOpen();
    }
};

}  // namespace

TEST(ImageInspection, OpenRemembersOnlyCorrectFiles)
{
    struct Case {
        const char* name;
        std::optional<Bytes> bytes;  // nullopt: no such file
        bool remembered;
        bool boxChanged;
        size_t messages;
    } cases[] = {
        {"correct", C({}), true, true, 0},
        {"impossible date, still correct", C({.dbStamp = 20131231}), true, true, 1},
        {"database-only", D({}), true, true, 0},
        {"not correct", C({.uiTag = "XXX"}), false, true, 1},
        {"shorter than four bytes", Bytes{1, 2}, false, false, 1},
        {"cannot be opened", std::nullopt, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBench bench;
        std::string path = bench.dir / "new.bin";
        if (c.bytes)
            WriteBytes(path, *c.bytes);
        bench.Open(path);
        EXPECT_EQ(bench.dlg.m_strFilePath, path);
        EXPECT_EQ(bench.dlg.m_strFileName, "new.bin");
        EXPECT_EQ(bench.Text(app::IDC_FILE_NAME), c.boxChanged ? "new.bin" : "a.bin");
        EXPECT_EQ(bench.win.Messages().size(), c.messages);
        if (c.remembered)
            EXPECT_EQ(ReadText(bench.ini), "[latest_file]\nFILE_PATH=" + path + "\nFILE_NAME=new.bin\n");
        else
            EXPECT_EQ(ReadText(bench.ini), kOldSettings);
    }
}

// What is no regular file is refused at once, by "Open" and by the reload before a download, as a
// file that cannot be opened: nothing shown, nothing remembered, no wait for a writer.
TEST(ImageInspection, NoRegularFileIsRefusedAtOnce)
{
    TempDir scratch;
    const std::string fifo = scratch / "pipe.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null"), scratch.path()}) {
        SCOPED_TRACE(path);
        OpenBench bench;
        bench.Open(path);
        EXPECT_EQ(bench.Text(app::IDC_FILE_NAME), "a.bin");
        EXPECT_EQ(ReadText(bench.ini), kOldSettings);
        EXPECT_EQ(bench.dlg.m_heldImage.Bytes(), nullptr) << "nothing held";
        Bench reload;
        EXPECT_EQ(reload.Inspect(path, true), image::InspectOutcome::NotOpened);
        EXPECT_TRUE(reload.win.Events().empty());
    }
}

TEST(ImageInspection, OpenCancelledChangesNothingButTakesTheBoxText)
{
    OpenBench bench;
    bench.win.ExchangeFileBoxToControl("typed.bin");
    bench.Open(std::nullopt);
    EXPECT_EQ(bench.dlg.m_strFileName, "typed.bin");  // the exchange from the box ran first
    EXPECT_EQ(bench.dlg.m_strFilePath, "/old/a.bin");
    EXPECT_TRUE(bench.win.Events().empty());
    EXPECT_EQ(ReadText(bench.ini), kOldSettings);
}

TEST(ImageInspection, OpenTakesTheNameAfterTheLastSeparator)
{
    OpenBench bench;
    // A backslash is an ordinary character in names here, yet it still separates the name.
    std::string path = bench.dir / "dir\\fw.bin";
    WriteBytes(path, C({}));
    bench.Open(path);
    EXPECT_EQ(bench.dlg.m_strFileName, "fw.bin");
    EXPECT_EQ(app::ProfileGetString("latest_file", "FILE_NAME", " ", 255, bench.ini), "fw.bin");
}

TEST(ImageInspection, OpeningTheSameFileAgainWritesTheSettingsAgain)
{
    OpenBench bench;
    std::string path = bench.dir / "same.bin";
    WriteBytes(path, C({}));
    bench.Open(path);
    app::ProfileWriteString("latest_file", "FILE_PATH", "/elsewhere.bin", bench.ini);
    bench.Open(path);
    EXPECT_EQ(app::ProfileGetString("latest_file", "FILE_PATH", " ", 260, bench.ini), path);
}

TEST(ImageInspection, OpenWithoutSettingsPathWritesNothing)
{
    OpenBench bench;
    bench.dlg.m_strIniPath.clear();
    std::string path = bench.dir / "n.bin";
    WriteBytes(path, C({}));
    bench.Open(path);
    EXPECT_EQ(bench.Text(app::IDC_FILE_UI), "007.");
    EXPECT_EQ(ReadText(bench.ini), kOldSettings);
}

// ---- robustness ----

namespace {

void ExpectLegalTexts(const MemoryBench& bench)
{
    static const std::regex model("|M5|M7|M7 Aurel|___");
    static const std::regex dotted("|___\\.|[0-9]{3,4}\\.");
    static const std::regex plain("|___|[0-9]{3,4}");
    static const std::regex db("|,000|,---|,[0-9]{4}/[0-9]{2}/[0-9]{2}|[0-9]{1,2}\\.[0-9]{2}");
    EXPECT_TRUE(std::regex_match(bench.Text(image::FileField::Model), model)) << bench.Text(image::FileField::Model);
    EXPECT_TRUE(std::regex_match(bench.Text(image::FileField::Ui), dotted)) << bench.Text(image::FileField::Ui);
    EXPECT_TRUE(std::regex_match(bench.Text(image::FileField::Dsp), dotted)) << bench.Text(image::FileField::Dsp);
    EXPECT_TRUE(std::regex_match(bench.Text(image::FileField::Gps), plain)) << bench.Text(image::FileField::Gps);
    EXPECT_TRUE(std::regex_match(bench.Text(image::FileField::Db), db)) << bench.Text(image::FileField::Db);
}

void InspectArbitrary(const Bytes& bytes, const std::string& what)
{
    MemoryBench bench;
    image::InspectOutcome outcome = bench.Inspect(bytes);
    ASSERT_NE(outcome, image::InspectOutcome::NotOpened) << what;
    auto messages = bench.sink.Messages();
    EXPECT_LE(messages.size(), 2u) << what;
    if (outcome == image::InspectOutcome::NotCorrect) {
        EXPECT_FALSE(messages.empty()) << what;
    }
    // Correct means the download would find everything it sends inside the file.
    if (outcome == image::InspectOutcome::Correct) {
        EXPECT_EQ(image::CheckLayoutFit(image::ReadImageLayout(image::CMemoryImage(bytes))), image::LayoutFit::Fits)
            << what;
    }
    ExpectLegalTexts(bench);
}

}  // namespace

TEST(ImageInspection, EveryTruncationOfAnImage)
{
    Bytes full = C({.uiLength = 700, .dspLength = 100, .gpsLength = 50, .soundLength = 1024, .dbLength = 140});
    for (size_t n = 0; n <= full.size(); ++n) {
        InspectArbitrary(Bytes(full.begin(), full.begin() + long(n)), "cut to " + std::to_string(n));
        if (HasFatalFailure())
            return;
    }
}

TEST(ImageInspection, MutatedAndRandomFiles)
{
    std::mt19937_64 rng(0x5EED1234);
    auto pick = [&](uint64_t n) { return n ? rng() % n : 0; };
    const Bytes base = C({.uiLength = 700, .dspLength = 100, .gpsLength = 50, .soundLength = 1024, .dbLength = 140});
    const auto layout = BuildContainer({.uiLength = 700, .dspLength = 100, .gpsLength = 50, .soundLength = 1024,
                                        .dbLength = 140})
                            .layout;
    // Fields a mutation should hit often: the header and every length, descriptor and tail.
    const std::vector<size_t> hot = {0,
                                     3,
                                     4,
                                     8,
                                     16,
                                     20,
                                     size_t(layout.descriptor[image::Piece::Ui]),
                                     size_t(layout.descriptor[image::Piece::Dsp]),
                                     size_t(layout.descriptor[image::Piece::Gps]),
                                     size_t(layout.soundVersion),
                                     size_t(layout.dbHeader) + 8,
                                     size_t(layout.dbStamp),
                                     size_t(layout.dbMagic)};
    for (int round = 0; round < 1500; ++round) {
        Bytes b = base;
        int edits = 1 + int(pick(6));
        for (int e = 0; e < edits; ++e) {
            size_t at = pick(2) ? hot[pick(hot.size())] + pick(4) : pick(b.size());
            b[std::min(at, b.size() - 1)] = uint8_t(pick(3) ? rng() : (pick(2) ? 0xFF : 0x00));
        }
        if (pick(4) == 0)
            b.resize(pick(b.size() + 1));
        InspectArbitrary(b, "mutation round " + std::to_string(round));
        if (HasFatalFailure())
            return;
    }
    for (int round = 0; round < 600; ++round) {
        Bytes b(pick(700));
        for (auto& x : b)
            x = uint8_t(rng());
        if (b.size() >= 24 && pick(2)) {
            b[3] = 1;
            std::copy_n("SNDD", 4, b.begin() + 12);
        }
        if (b.size() >= 4 && pick(2))
            std::copy_n(pick(2) ? "LRDB" : "DFDB", 4, b.end() - 4);
        InspectArbitrary(b, "random round " + std::to_string(round));
        if (HasFatalFailure())
            return;
    }
}
