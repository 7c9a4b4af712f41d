// Downloads into the simulated device: what it stores, what it reports, and how every fault ends.
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "download/DownloadSession.h"
#include "image/Scramble.h"
#include "tests/download_support.h"

using namespace ostra;

using namespace dltest;
using testsim::ReadText;
using ostra::sim::BuildContainer;
using ostra::sim::BuildDatabaseImage;
using ostra::sim::BuiltImage;
using ostra::sim::ContainerOptions;
using ostra::sim::DatabaseOptions;

namespace {

struct SimRig : Rig {
    std::string store = dir / "store";
    std::string tracePath = dir / "trace.txt";
    std::unique_ptr<testsim::DevSim> sim;
    std::unique_ptr<testsim::PortsEnv> ports;

    void StartSim(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--store", store, "--trace", tracePath});
        sim = std::make_unique<testsim::DevSim>(args);
        ASSERT_FALSE(sim->port().empty()) << "simulator did not start";
        ports = std::make_unique<testsim::PortsEnv>(sim->port());
    }

    // "Start Download" pressed with auto connect off: versions read, file inspected, worker started.
    bool Press(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        win.ClearEvents();
        dlg.OnBnClickedStartDownload();
        return win.RunUntilThreadsDone(limit);
    }

    std::vector<uint8_t> Stored(const std::string& name) const { return testsim::ReadFileBytes(store + "/" + name); }
    bool HasStored(const std::string& name) const { return ::access((store + "/" + name).c_str(), F_OK) == 0; }
    std::string Trace() const { return ReadText(tracePath); }
    bool TraceHas(const std::string& line) const
    {
        return ("\n" + Trace()).find("\n" + line + "\n") != std::string::npos;
    }

    std::string LastMessage() const
    {
        auto m = EventsOf(WindowEvent::Message);
        return m.empty() ? std::string() : m.back().text;
    }
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, int64_t from, uint64_t count)
{
    if (from < 0 || uint64_t(from) + count > b.size())
        return {};
    return std::vector<uint8_t>(b.begin() + from, b.begin() + from + static_cast<int64_t>(count));
}

uint16_t CheckValue(const uint8_t* word, uint8_t kind)
{
    uint8_t w[4];
    std::memcpy(w, word, 4);
    image::ScrambleDbBytes(w, 4, kind);
    return static_cast<uint16_t>(w[0] | (w[1] << 8));
}

// The device's store against the image: data areas whole, sound and database packets unscrambled.
void ExpectFirmwareStored(const SimRig& r, const sim::BuiltImage& img, const sim::ContainerOptions& o)
{
    struct Piece {
        const char* file;
        uint32_t length;
        int64_t at;
    } pieces[] = {{"ui.bin", o.uiLength, img.layout.data[ostra::image::Piece::Ui]},
                  {"dsp.bin", o.dspLength, img.layout.data[ostra::image::Piece::Dsp]},
                  {"gps.bin", o.gpsLength, img.layout.data[ostra::image::Piece::Gps]}};
    for (const auto& p : pieces) {
        if (p.length == 0)
            continue;
        SCOPED_TRACE(p.file);
        auto stored = r.Stored(p.file);
        EXPECT_EQ(stored.size(), download::ComponentSize(p.length) - 9);
        EXPECT_TRUE(stored == Slice(img.bytes, p.at, download::ComponentSize(p.length) - 9));
    }
    if (img.soundLength != 0) {
        auto stored = r.Stored("sound.bin");
        uint64_t sent = img.soundLength / 1024 * 1024;
        EXPECT_EQ(stored.size(), sent);
        EXPECT_TRUE(stored == Slice(img.bytes, img.layout.soundData, sent));
    }
}

void ExpectDatabaseStored(const SimRig& r, const std::vector<uint8_t>& image, int64_t body, uint32_t length,
                          uint8_t kind)
{
    auto stored = r.Stored("db.bin");
    uint64_t sent = uint64_t{download::DbPacketCount(length)} * 128;
    EXPECT_EQ(stored.size(), sent);
    EXPECT_TRUE(stored == Slice(image, body, sent));
    const uint8_t* tail = image.data() + body + length - 12;
    EXPECT_EQ(ReadText(r.store + "/db-check.txt"), std::to_string(CheckValue(tail, kind)));
    uint32_t stamp = tail[4] | (tail[5] << 8) | (tail[6] << 16) | (uint32_t{tail[7]} << 24);
    EXPECT_EQ(ReadText(r.store + "/db-stamp.txt"), std::to_string(stamp));
}

// UI of 1000 bytes (2 packets), DSP of exactly 1024 (3 packets), GPS, 5000 bytes of sound data (4
// packets; the last 904 bytes stay behind), three database packets.
sim::ContainerOptions SmallImage()
{
    sim::ContainerOptions o;
    o.uiLength = 1000;
    o.uiVersion = 7;
    o.dspLength = 1024;
    o.dspVersion = 42;
    o.gpsLength = 700;
    o.gpsVersion = 123;
    o.soundLength = 5000;
    o.soundVersion = 17;
    o.dbLength = 12 + 3 * 128 + 50;
    o.dbStamp = 20160101;
    return o;
}

const std::vector<std::string> kOldDevice = {"--ui", "1",       "--dsp", "1",    "--gps",
                                             "1",    "--sound", "1",     "--db", "20000101"};

}  // namespace

TEST(DownloadE2E, WholeImageArrivesByteForByte)
{
    SimRig r;
    r.StartSim(kOldDevice);
    sim::ContainerOptions o = SmallImage();
    sim::BuiltImage img = sim::BuildContainer(o);
    r.Load(img.bytes);
    ASSERT_TRUE(r.Press());

    WindowEvent m = r.OnlyMessage();
    EXPECT_EQ(m.text, download::MSG_COMPLETED);
    EXPECT_EQ(m.icon, app::MsgIcon::None);
    EXPECT_EQ(r.StatusTexts(), (std::vector<std::string>{"UI", "DSP", "GPS", "Sound data", "GPS DB", ""}));
    ExpectFirmwareStored(r, img, o);
    EXPECT_EQ(r.Stored("ui.bin").size(), 2 * 512u);
    EXPECT_EQ(r.Stored("dsp.bin").size(), 3 * 512u);
    EXPECT_EQ(r.Stored("sound.bin").size(), 4 * 1024u);
    ExpectDatabaseStored(r, img.bytes, img.layout.dbBody, o.dbLength, 3);
    // The versions read again after the download are the new ones.
    EXPECT_EQ(r.dlg.m_strDeviceUiVersion, "7");
    EXPECT_EQ(r.dlg.m_strDeviceDspVersion, "42");
    EXPECT_EQ(r.dlg.m_strDeviceGpsVersion, "123");
    EXPECT_NE(r.win.Text(app::IDC_DEV_DB).find("2016/01/01"), std::string::npos) << r.win.Text(app::IDC_DEV_DB);
    EXPECT_TRUE(r.dlg.m_bDownloadDone);
    EXPECT_EQ(r.win.ProgressUpper(), 1);
    EXPECT_EQ(r.win.ProgressPos(), 1);
    r.ExpectRunEnded();
}

// Only what differs goes out; "Recovery Mode" sends everything.
TEST(DownloadE2E, VersionsAndRecoveryDecideWhatIsSent)
{
    sim::ContainerOptions o = SmallImage();
    struct Case {
        const char* name;
        std::vector<std::string> device;
        bool recovery;
        std::vector<std::string> status;
    } cases[] = {
        {"all equal", {"--ui", "7", "--dsp", "42", "--gps", "123", "--sound", "17", "--db", "20160101"}, false, {""}},
        {"DSP and GPS older",
         {"--ui", "7", "--dsp", "41", "--gps", "122", "--sound", "17", "--db", "20160101"},
         false,
         {"DSP", "GPS", ""}},
        {"all equal, recovery",
         {"--ui", "7", "--dsp", "42", "--gps", "123", "--sound", "17", "--db", "20160101"},
         true,
         {"UI", "DSP", "GPS", "Sound data", "GPS DB", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig r;
        r.StartSim(c.device);
        sim::BuiltImage img = sim::BuildContainer(o);
        r.Load(img.bytes);
        r.win.SetCheck(app::IDC_RECOVERY, c.recovery);
        ASSERT_TRUE(r.Press());
        EXPECT_EQ(r.OnlyMessage().text, download::MSG_COMPLETED);
        EXPECT_EQ(r.StatusTexts(), c.status);
        EXPECT_EQ(r.HasStored("ui.bin"), c.recovery);
        EXPECT_EQ(r.HasStored("dsp.bin"), c.status.size() > 1);
        EXPECT_EQ(r.HasStored("db.bin"), c.recovery);
        // Recovery asks the device nothing about sound data or database.
        EXPECT_EQ(r.TraceHas("cmd VVR"), !c.recovery);
        r.ExpectRunEnded();
    }
}

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    enum { Completes, Fails, Either } outcome;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DownloadFaults : public testing::TestWithParam<FaultCase> {};

// Under every fault the run either completes with every byte in place or reports the failure; it
// never claims success after a lost packet and never hangs.
TEST_P(DownloadFaults, CompleteWithIdenticalBytesOrFail)
{
    const FaultCase& c = GetParam();
    SimRig r;
    std::vector<std::string> args = kOldDevice;
    args.insert(args.end(), c.args.begin(), c.args.end());
    r.StartSim(args);
    sim::ContainerOptions o = SmallImage();
    sim::BuiltImage img = sim::BuildContainer(o);
    r.Load(img.bytes);
    const int fds = OpenFdCount();
    ASSERT_TRUE(r.Press(std::chrono::seconds(30))) << "the run did not end";
    EXPECT_EQ(OpenFdCount(), fds) << "descriptor left open";

    const std::string message = r.LastMessage();
    const bool completed = message == download::MSG_COMPLETED;
    if (completed) {
        ExpectFirmwareStored(r, img, o);
        ExpectDatabaseStored(r, img.bytes, img.layout.dbBody, o.dbLength, 3);
    } else {
        EXPECT_EQ(message, kFailedText);
        EXPECT_EQ(r.win.ProgressPos(), 0);
    }
    if (c.outcome == FaultCase::Completes) {
        EXPECT_TRUE(completed) << message;
    } else if (c.outcome == FaultCase::Fails) {
        EXPECT_FALSE(completed);
    }
    r.ExpectRunEnded();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFaults,
    testing::Values(
        FaultCase{"NakOnce", {"--nak-packet", "1"}, FaultCase::Completes},
        FaultCase{"NakFourTimes", {"--nak-packet", "1:4"}, FaultCase::Completes},
        FaultCase{"NakFiveTimes", {"--nak-packet", "1:5"}, FaultCase::Fails},
        FaultCase{"NakFirstPacketOfEachTransfer", {"--nak-packet", "0:2"}, FaultCase::Completes},
        FaultCase{"PacketNumberFourTimes", {"--nak-packet-number", "0:4"}, FaultCase::Completes},
        FaultCase{"PacketNumberFiveTimes", {"--nak-packet-number", "1:5"}, FaultCase::Fails},
        FaultCase{"CountEchoFourTimes", {"--wrong-echo", "count:4"}, FaultCase::Completes},
        FaultCase{"CountEchoFiveTimes", {"--wrong-echo", "count:5"}, FaultCase::Fails},
        // The check value and the stamp share one budget of five.
        FaultCase{"CheckTwiceStampTwice", {"--wrong-echo", "check:2", "--wrong-echo", "stamp:2"},
                  FaultCase::Completes},
        FaultCase{"CheckTwiceStampThrice", {"--wrong-echo", "check:2", "--wrong-echo", "stamp:3"},
                  FaultCase::Fails},
        FaultCase{"SilentMidTransfer", {"--silent-after", "1"}, FaultCase::Fails},
        FaultCase{"VanishesMidTransfer", {"--vanish-after", "1"}, FaultCase::Fails},
        FaultCase{"SilentAfterTenBytes", {"--silent-after-bytes", "10"}, FaultCase::Fails},
        FaultCase{"SilentMidPacket", {"--silent-after-bytes", "3000"}, FaultCase::Fails},
        FaultCase{"ReleaseRefused", {"--release-nak"}, FaultCase::Fails},
        FaultCase{"StrayByte", {"--stray-byte"}, FaultCase::Either},
        FaultCase{"WrongBeginAnswer", {"--wrong-word", "UWS"}, FaultCase::Fails},
        FaultCase{"WrongSoundAnswer", {"--wrong-word", "VWU"}, FaultCase::Fails},
        FaultCase{"WrongDatabaseAnswer", {"--wrong-word", "DBW"}, FaultCase::Fails},
        // An unacknowledged "END" counts only when nothing later is acknowledged.
        FaultCase{"FirstEndRefused", {"--end-nak", "UWS"}, FaultCase::Completes},
        FaultCase{"LastEndRefused", {"--end-nak", "DBW"}, FaultCase::Fails},
        FaultCase{"NoSoundVersion", {"--fail-query", "VVR"}, FaultCase::Completes}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A run of nothing but the database, on a device that reports no model: no kind check, and the
// database is scrambled with the addend of the kinds other than 3.
TEST(DownloadE2E, DatabaseOnlyImageOnModelZero)
{
    SimRig r;
    r.StartSim({"--model", "0"});
    sim::DatabaseOptions d;
    d.kind = 4;
    d.length = 12 + 128 * 5 + 7;
    d.stamp = 1234;
    sim::BuiltImage img = sim::BuildDatabaseImage(d);
    r.Load(img.bytes);
    ASSERT_FALSE(r.dlg.m_bFullImage);
    ASSERT_TRUE(r.Press());
    EXPECT_EQ(r.dlg.m_deviceModel, 0);
    EXPECT_EQ(r.OnlyMessage().text, download::MSG_COMPLETED);
    EXPECT_EQ(r.StatusTexts(), (std::vector<std::string>{"GPS DB", ""}));
    EXPECT_FALSE(r.TraceHas("cmd VBD") && r.Trace().find("cmd VBD") > r.Trace().find("cmd DBW"));
    ExpectDatabaseStored(r, img.bytes, 0, d.length, 4);
    r.ExpectRunEnded();
}

// A database whose kind is not the device's model: the run reports the model message before anything
// is written, so no firmware goes in beside the old database.
TEST(DownloadE2E, DatabaseKindOtherThanDeviceModel)
{
    SimRig r;
    r.StartSim({"--model", "4", "--ui", "1", "--dsp", "42", "--gps", "123", "--sound", "17"});
    sim::ContainerOptions o = SmallImage();
    o.model = 4;
    o.dbKind = 3;
    sim::BuiltImage img = sim::BuildContainer(o);
    r.Load(img.bytes);
    ASSERT_TRUE(r.Press());
    WindowEvent m = r.OnlyMessage();
    EXPECT_EQ(m.text, download::MSG_MODEL);
    EXPECT_EQ(m.icon, app::MsgIcon::Error);
    EXPECT_FALSE(r.HasStored("ui.bin"));
    EXPECT_FALSE(r.TraceHas("cmd UWS"));
    EXPECT_FALSE(r.TraceHas("cmd DBW"));
    EXPECT_EQ(r.win.ProgressPos(), 0);
    r.ExpectRunEnded();
}

// The sound flag is set but no extension follows: the UI data begins at 12, and its tail is found
// there (not 5 bytes further on).
TEST(DownloadE2E, UiTailFollowsTheLayoutWithoutSoundExtension)
{
    SimRig r;
    r.StartSim(kOldDevice);
    sim::ContainerOptions o = SmallImage();
    o.soundFlag = 1;
    o.soundMark = false;
    o.dbLength = 0;
    BuiltImage img = BuildContainer(o);
    ASSERT_EQ(img.layout.data[image::Piece::Ui], 12);
    r.Load(img.bytes);
    ASSERT_TRUE(r.Press());
    EXPECT_EQ(r.OnlyMessage().text, download::MSG_COMPLETED);
    ExpectFirmwareStored(r, img, o);
    r.ExpectRunEnded();
}

// A GPS component whose tag is not "SUB" gets no command; the device, never asked, sends no "RDY".
TEST(DownloadE2E, GpsWithOtherTagSendsNoCommand)
{
    SimRig r;
    r.StartSim(kOldDevice);
    sim::ContainerOptions o = SmallImage();
    o.uiLength = 0;
    o.dspLength = 0;
    o.gpsTag = "XYZ";
    o.soundFlag = 0;
    o.dbLength = 0;
    r.Load(sim::BuildContainer(o).bytes);
    r.dlg.m_strDeviceGpsVersion = "1";
    r.dlg.m_fileModel = 3;
    r.dlg.m_bFullImage = true;
    r.dlg.m_deviceModel = 3;
    ASSERT_TRUE(r.RunWorker());
    EXPECT_EQ(r.LastMessage(), kFailedText);
    EXPECT_EQ(r.StatusTexts(), (std::vector<std::string>{"GPS", ""}));
    EXPECT_FALSE(r.TraceHas("cmd FSW"));
    EXPECT_FALSE(r.TraceHas("cmd DSW"));
    r.ExpectRunEnded();
}

// A session of its own, on the simulator's port, with a sink that records what it is told.
struct SessionRun {
    struct Sink : download::IDownloadSink {
        void Status(const std::string& t) override { status.push_back(t); }
        void ProgressRange(uint16_t, uint16_t) override {}
        void ProgressPos(int) override {}
        bool RecoveryMode() override { return true; }
        void Sent(const std::string& c) override { sent.push_back(c); }
        std::vector<std::string> status, sent;
    } sink;
    download::DownloadReport report;

    SessionRun(SimRig& r, const std::vector<uint8_t>& bytes, bool fullImage,
               const download::DownloadOptions& options = {})
    {
        const image::CMemoryImage image(bytes);
        download::DownloadFacts facts;
        facts.fullImage = fullImage;
        facts.fileModel = fullImage ? image::MODEL_M7 : 0;
        facts.deviceModel = facts.dbKind = image::MODEL_M7;
        serial::CSerialPort port;
        port.SetPortList({r.sim->port()});
        download::CDownloadSession session(
            port, [&]() -> const image::IImageBytes* { return &image; }, facts, sink, options);
        report = session.Run();
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(session.State(), download::SessionState::Ended);
    }
};

// The report names every transfer that reached its closing "END" and counts the acknowledged bytes.
TEST(DownloadE2E, SessionReportsWhatWasSent)
{
    SimRig r;
    r.StartSim(kOldDevice);
    sim::ContainerOptions o = SmallImage();
    sim::BuiltImage img = sim::BuildContainer(o);
    SessionRun run(r, img.bytes, true);
    EXPECT_EQ(run.report.outcome, download::DownloadOutcome::Completed);
    EXPECT_EQ(std::string(run.report.message), download::MSG_COMPLETED);
    EXPECT_EQ(run.sink.sent, (std::vector<std::string>{"UI", "DSP", "GPS", "Sound data", "GPS DB"}));
    EXPECT_EQ(run.report.sent, run.sink.sent);
    EXPECT_EQ(run.report.bytesSent, (2 + 3 + 2) * 512u + 4 * 1024u + 3 * 128u);
    ExpectFirmwareStored(r, img, o);
}

// No memory for a DSP or database block: the run fails before the device hears a command.
TEST(DownloadE2E, NoMemoryEndsBeforeTheCommand)
{
    struct Case {
        const char* name;
        bool database;
        const char* command;
    } cases[] = {{"DSP", false, "cmd DSW"}, {"database", true, "cmd DBW"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig r;
        r.StartSim(kOldDevice);
        std::vector<uint8_t> bytes;
        if (c.database) {
            bytes = sim::BuildDatabaseImage({}).bytes;
        } else {
            sim::ContainerOptions o = SmallImage();
            o.uiLength = 0;
            o.gpsLength = 0;
            o.soundFlag = 0;
            o.dbLength = 0;
            bytes = sim::BuildContainer(o).bytes;
        }
        download::DownloadOptions options;
        options.blockLimit = 256;
        SessionRun run(r, bytes, !c.database, options);
        EXPECT_EQ(run.report.outcome, download::DownloadOutcome::Failed);
        EXPECT_EQ(std::string(run.report.message), kFailedText);
        EXPECT_TRUE(run.report.errorIcon);
        EXPECT_TRUE(run.report.sent.empty());
        EXPECT_FALSE(r.TraceHas(c.command));
    }
}

// Positions of a UI transfer of 91 packets (a = 10, u = 1) and of the plan around it.
TEST(DownloadE2E, FirmwareProgressPositions)
{
    SimRig r;
    r.StartSim(kOldDevice);
    sim::ContainerOptions o = SmallImage();
    o.uiLength = 90 * 512;  // a multiple of 512: 91 packets
    o.dspLength = 0;
    o.gpsLength = 0;
    o.soundFlag = 0;
    o.dbLength = 0;
    r.Load(sim::BuildContainer(o).bytes);
    ASSERT_TRUE(r.Press());
    ASSERT_EQ(r.OnlyMessage().text, download::MSG_COMPLETED);

    std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 10};  // press, a/8, 2u..7u, a
    for (int i = 0; i < 91; ++i)
        expected.push_back(10 + i);
    expected.insert(expected.end(), {111, 1});  // T + 10, then the end of a good run
    EXPECT_EQ(r.Positions(), expected);
    std::vector<int> ranges;
    for (const auto& e : r.EventsOf(WindowEvent::Range))
        ranges.push_back(e.value);
    EXPECT_EQ(ranges, (std::vector<int>{111, 1}));
}

// Positions of a database write with seven clearing ticks: 33 moves to 40, then 42, 44, 47.
TEST(DownloadE2E, DatabaseProgressPositions)
{
    SimRig r;
    r.StartSim({"--clear-ticks", "7", "--db", "1"});
    sim::DatabaseOptions d;
    d.length = 12 + 3 * 128;
    r.Load(sim::BuildDatabaseImage(d).bytes);
    ASSERT_TRUE(r.Press());
    ASSERT_EQ(r.OnlyMessage().text, download::MSG_COMPLETED);
    std::vector<int> expected = {0, 5, 10, 17, 20, 23, 25, 27, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 42, 44, 47,
                                 47, 48, 49, 53, 1};
    EXPECT_EQ(r.Positions(), expected);
    std::vector<int> ranges;
    for (const auto& e : r.EventsOf(WindowEvent::Range))
        ranges.push_back(e.value);
    EXPECT_EQ(ranges, (std::vector<int>{43, 1}));
}

namespace {
// Runs the test body in a fresh working directory, where the transfer log goes.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir)
    {
        char buf[4096];
        m_old = ::getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~InDirectory() { (void)::chdir(m_old.c_str()); }

private:
    std::string m_old;
};
}  // namespace

TEST(DownloadE2E, TransferLog)
{
    const std::string start = "--- Start DB writing...\r\n";
    const std::string nak0 = "NAK or other = 21 at packetcnt=0\r\n";
    struct Case {
        const char* name;
        int logEnabled;
        int runs;
        bool logIsDirectory;
        std::string expected;  // empty: no log file
    } cases[] = {
        {"NAK at packet 0", 1, 1, false, start + nak0},
        {"three transfers appended", 1, 3, false, start + nak0 + start + nak0 + start + nak0},
        {"logging off", 0, 1, false, ""},
        {"only the value 1 turns it on", 2, 1, false, ""},
        {"log cannot be opened", 1, 1, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig r;
        InDirectory cwd(r.dir.path());
        if (c.logIsDirectory) {
            ASSERT_EQ(::mkdir(download::TRANSFER_LOG_NAME, 0755), 0);
        }
        r.StartSim({"--nak-packet", "0", "--db", "1"});
        r.Load(sim::BuildDatabaseImage({}).bytes);
        r.dlg.m_bLogEnabled = c.logEnabled;
        // Once written, the database is up to date; only "Recovery Mode" sends it again.
        r.win.SetCheck(app::IDC_RECOVERY, true);
        const int fds = OpenFdCount();
        for (int i = 0; i < c.runs; ++i) {
            ASSERT_TRUE(r.Press());
            EXPECT_EQ(r.LastMessage(), download::MSG_COMPLETED);
        }
        EXPECT_EQ(OpenFdCount(), fds) << "descriptor left open";
        struct stat st {};
        if (c.logIsDirectory) {
            EXPECT_TRUE(::stat(download::TRANSFER_LOG_NAME, &st) == 0 && S_ISDIR(st.st_mode));
        } else if (c.expected.empty()) {
            EXPECT_NE(::stat(download::TRANSFER_LOG_NAME, &st), 0) << "log created";
        } else {
            EXPECT_EQ(ReadText(download::TRANSFER_LOG_NAME), c.expected);
        }
    }
}

// Five refusals of one database packet: an entry for each, then "Retry Timeout".
TEST(DownloadE2E, TransferLogOfAnAbort)
{
    SimRig r;
    InDirectory cwd(r.dir.path());
    r.StartSim({"--nak-packet", "1:5", "--db", "1"});
    r.Load(sim::BuildDatabaseImage({}).bytes);
    r.dlg.m_bLogEnabled = 1;
    ASSERT_TRUE(r.Press());
    EXPECT_EQ(r.LastMessage(), kFailedText);
    std::string entry = "NAK or other = 21 at packetcnt=1\r\n";
    EXPECT_EQ(ReadText(download::TRANSFER_LOG_NAME),
              "--- Start DB writing...\r\n" + entry + entry + entry + entry + entry + "Retry Timeout \r\n");
}
