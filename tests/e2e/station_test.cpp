// ostra station as its own process against simulated devices whose ports come and go: a symlink
// that appears is a device plugged in, one removed is a device pulled out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/Station.h"
#include "image/Sha256.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"
#include "tests/StationProcess.h"

using namespace ostra;

namespace {

using nlohmann::json;
using testsim::Count;
using testsim::DevSim;
using testsim::ReadText;
using testsim::TempDir;
using namespace std::chrono_literals;

constexpr auto kWaitLimit = 40s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    return testsim::WaitUntil(done, limit);
}

// Whether the process has the signal still waiting to be taken (/proc's pending masks).
bool SignalPending(pid_t pid, int sig)
{
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    const unsigned long long bit = 1ULL << (sig - 1);
    for (std::string line; std::getline(status, line);)
        if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
            (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & bit))
            return true;
    return false;
}

const std::vector<std::string> kOld = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1", "--db", "20150101"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A simulated device with its store and trace, and the port path it is plugged into (or not).
struct Device {
    std::string store, trace, path;
    std::unique_ptr<DevSim> sim;
    Device(const TempDir& dir, const std::string& name, std::vector<std::string> args)
        : store(dir / name), trace(dir / (name + ".trace"))
    {
        args.insert(args.end(), {"--store", store, "--trace", trace});
        sim = std::make_unique<DevSim>(args);
    }
    void Plug(const std::string& at)
    {
        path = at;
        EXPECT_EQ(::symlink(sim->port().c_str(), at.c_str()), 0) << at;
    }
    void Pull() { ::unlink(path.c_str()); }
    std::vector<uint8_t> Stored(const std::string& file) const { return testsim::ReadFileBytes(store + "/" + file); }
    // Transfers the device received in full.
    size_t Writes() const { return Count(ReadText(trace), "stored ui.bin"); }
};

// The station's process, with its record, output and exit status.
class Station : public testsim::StationProcess {
public:
    using StationProcess::StationProcess;
    // The exit status, or -1 when it did not end in time.
    int Wait() { return StationProcess::Wait(kWaitLimit); }
    std::vector<json> Record() const
    {
        std::vector<json> lines;
        std::istringstream in(ReadText(m_dir / ("record" + m_tag + ".jsonl")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(json::parse(line, nullptr, false));
        return lines;
    }
    bool WaitForLines(size_t n) const
    {
        return WaitFor([&] { return Record().size() >= n; });
    }
    std::vector<json> LinesOf(const std::string& port) const
    {
        std::vector<json> of;
        for (const json& j : Record())
            if (j.value("port", "") == port)
                of.push_back(j);
        return of;
    }
};

struct Bench {
    TempDir dir;
    ostra::sim::BuiltImage image;
    ostra::sim::ContainerOptions options;
    std::string path = dir / "image.bin";
    explicit Bench(bool versionInData = true)
    {
        ::mkdir((dir / "locks").c_str(), 0755);
        options.uiLength = 1000;
        options.dspLength = 600;
        options.gpsLength = 700;
        options.soundLength = 2048;
        options.dbLength = 12 + 3 * 128;
        options.dbStamp = 20160101;
        options.versionInData = versionInData;
        image = ostra::sim::BuildContainer(options);
        EXPECT_TRUE(ostra::sim::WriteImageFile(path, image.bytes));
    }
    std::string Port(int i) const { return dir / ("port" + std::to_string(i)); }
    std::string Ports(int n) const
    {
        std::string a;
        for (int i = 0; i < n; ++i)
            a += " --port " + Port(i);
        return a;
    }
    std::vector<uint8_t> Slice(int64_t at, uint64_t n) const
    {
        return std::vector<uint8_t>(image.bytes.begin() + at, image.bytes.begin() + at + static_cast<int64_t>(n));
    }
    void ExpectStored(const Device& d) const
    {
        EXPECT_EQ(d.Stored("ui.bin"), Slice(image.layout.data[image::Piece::Ui], 2 * 512)) << d.store;
        EXPECT_EQ(d.Stored("dsp.bin"), Slice(image.layout.data[image::Piece::Dsp], 2 * 512)) << d.store;
        EXPECT_EQ(d.Stored("gps.bin"), Slice(image.layout.data[image::Piece::Gps], 2 * 512)) << d.store;
        EXPECT_EQ(d.Stored("db.bin").size(), 3 * 128u) << d.store;
    }
};

}  // namespace

// Devices plugged in one after another are each updated once, byte for byte; one left in place is
// not written again; the record's lines carry every key and the image's hash.
TEST(Station, EachNewDeviceOnceAndTheRecordNamesIt)
{
    Bench b;
    Device first(b.dir, "first", kOld), second(b.dir, "second", kOld);
    first.Plug(b.Port(0));
    Station station(b.dir, "image.bin --record record.jsonl" + b.Ports(3));
    ASSERT_TRUE(station.WaitForLines(1)) << station.Out() << station.Err();
    second.Plug(b.Port(2));
    ASSERT_TRUE(station.WaitForLines(2)) << station.Out() << station.Err();
    // Both stay plugged in, announcing: a second and a half later still one write each.
    std::this_thread::sleep_for(1500ms);
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 0) << station.Err();

    EXPECT_EQ(first.Writes(), 1u);
    EXPECT_EQ(second.Writes(), 1u);
    b.ExpectStored(first);
    b.ExpectStored(second);
    const std::vector<json> lines = station.Record();
    ASSERT_EQ(lines.size(), 2u);
    const std::string sha = image::Sha256Hex(b.image.bytes.data(), b.image.bytes.size());
    for (const json& j : lines) {
        ASSERT_FALSE(j.is_discarded());
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it)
            keys.push_back(it.key());
        // nlohmann sorts the keys of what it parses.
        EXPECT_EQ(keys, (std::vector<std::string>{"after", "before", "failure", "image", "model", "place", "port",
                                                  "position", "result", "seconds", "sent", "time", "usb"}));
        EXPECT_EQ(j["result"], "completed") << j;
        EXPECT_TRUE(j["failure"].is_null());
        EXPECT_EQ(j["model"], "M7");
        EXPECT_TRUE(j["usb"].is_null());  // a pseudo-terminal tells of no USB device
        EXPECT_TRUE(j["position"].is_null());
        EXPECT_TRUE(j["place"].is_null());
        EXPECT_EQ(j["before"], json({{"ui", 1}, {"dsp", 1}, {"gps", 1}, {"sound", 1}, {"db", 20150101}}));
        EXPECT_EQ(j["after"], json({{"ui", 7}, {"dsp", 42}, {"gps", 123}, {"sound", 17}, {"db", 20160101}}));
        EXPECT_EQ(j["sent"], json({"UI", "DSP", "GPS", "Sound data", "GPS DB"}));
        EXPECT_EQ(j["image"]["sha256"], sha);
        EXPECT_EQ(j["image"]["path"], std::filesystem::canonical(b.path).string());
        EXPECT_GT(j["seconds"].get<double>(), 0);
        EXPECT_EQ(j["time"].get<std::string>().size(), std::string("2026-12-16T10:32:45Z").size()) << j["time"];
        EXPECT_EQ(j["time"].get<std::string>().back(), 'Z');
    }
    EXPECT_EQ(lines[0]["port"], b.Port(0));
    EXPECT_EQ(lines[1]["port"], b.Port(2));
    EXPECT_NE(station.Out().find("completed 2  failed 0  up to date 0  refused 0"), std::string::npos)
        << station.Out();
}

// A device that fails is recorded with its kind while the others complete; one that reports other
// versions than it was sent is failed, not-taken; the exit status says a device failed.
TEST(Station, FailuresRecordedWithTheirKind)
{
    Bench b;
    Device good(b.dir, "good", kOld), faulty(b.dir, "faulty", {"--ui", "1", "--silent-after", "1"});
    good.Plug(b.Port(0));
    faulty.Plug(b.Port(1));
    Station station(b.dir, "image.bin --record record.jsonl --json" + b.Ports(2));
    ASSERT_TRUE(WaitFor([&] { return !station.LinesOf(b.Port(0)).empty() && !station.LinesOf(b.Port(1)).empty(); }))
        << station.Err();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 1);
    EXPECT_EQ(station.LinesOf(b.Port(0)).front()["result"], "completed");
    b.ExpectStored(good);
    const json bad = station.LinesOf(b.Port(1)).front();
    EXPECT_EQ(bad["result"], "failed") << bad;
    EXPECT_EQ(bad["failure"]["kind"], "no-answer") << bad;
    EXPECT_EQ(bad["failure"]["component"], "UI") << bad;
    EXPECT_TRUE(bad["after"].is_null());
    // --json: the record's lines on standard output too.
    EXPECT_EQ(Count(station.Out(), "\"port\":"), station.Record().size()) << station.Out();
    // The row named the component as its transfer began, though no packet of it was acknowledged.
    EXPECT_NE(station.Err().find(b.Port(1) + ": UI 0%"), std::string::npos) << station.Err();

    Bench raw(false);
    Device lazy(raw.dir, "lazy", kOld);
    lazy.Plug(raw.Port(0));
    Station again(raw.dir, "image.bin --record record.jsonl" + raw.Ports(1));
    ASSERT_TRUE(again.WaitForLines(1)) << again.Err();
    again.Signal(SIGINT);
    EXPECT_EQ(again.Wait(), 1);
    const json notTaken = again.Record().front();
    EXPECT_EQ(notTaken["result"], "failed") << notTaken;
    EXPECT_EQ(notTaken["failure"]["kind"], "not-taken") << notTaken;
    EXPECT_EQ(notTaken["failure"]["component"], "UI") << notTaken;
    EXPECT_NE(notTaken["after"]["ui"], raw.options.uiVersion) << notTaken;
}

// A device pulled out and another plugged into the same port is updated; a device that stops
// announcing for a second (switched off on a fixed cable) and comes back counts as a new one.
TEST(Station, RemovalIsSeenBothWays)
{
    Bench b;
    Device a(b.dir, "a", kOld), c(b.dir, "c", kOld);
    a.Plug(b.Port(0));
    Station station(b.dir, "image.bin --record record.jsonl" + b.Ports(1));
    ASSERT_TRUE(station.WaitForLines(1)) << station.Err();
    a.Pull();
    std::this_thread::sleep_for(500ms);
    c.Plug(b.Port(0));
    ASSERT_TRUE(station.WaitForLines(2)) << station.Err();
    b.ExpectStored(c);
    EXPECT_EQ(c.Writes(), 1u);

    // c switched off and on again: nothing differs now, so nothing is written.
    c.sim->TogglePlugged();
    std::this_thread::sleep_for(1500ms);
    c.sim->TogglePlugged();
    ASSERT_TRUE(station.WaitForLines(3)) << station.Err();
    EXPECT_EQ(station.Record()[2]["result"], "up-to-date");
    EXPECT_TRUE(station.Record()[2]["sent"].empty());
    EXPECT_EQ(c.Writes(), 1u);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0);
    EXPECT_EQ(a.Writes(), 1u);
}

// Ctrl-C takes no new device and lets the update under way finish; a second one cuts it short.
TEST(Station, InterruptsLetUpdatesFinishOrCutThemShort)
{
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        Bench b;
        Device slow(b.dir, "slow", With(kOld, {"--pace", "--latency-ms", "20"})), late(b.dir, "late", kOld);
        slow.Plug(b.Port(0));
        Station station(b.dir, "image.bin --record record.jsonl" + b.Ports(2));
        ASSERT_TRUE(WaitFor([&] { return ReadText(slow.trace).find("packet") != std::string::npos; }));
        station.Signal(SIGINT);
        late.Plug(b.Port(1));
        if (signals == 2) {
            // Two signals pending at once are one: the second goes once the first was taken.
            ASSERT_TRUE(WaitFor([&] { return !SignalPending(station.Pid(), SIGINT); }));
            station.Signal(SIGINT);
        }
        const int status = station.Wait();
        const std::vector<json> lines = station.Record();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["port"], b.Port(0));
        EXPECT_EQ(late.Writes(), 0u);
        if (signals == 1) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(lines[0]["result"], "completed");
            b.ExpectStored(slow);
        } else {
            EXPECT_EQ(status, 130);
            EXPECT_EQ(lines[0]["failure"]["kind"], "interrupted") << lines[0];
        }
    }
}

TEST(Station, ImageOrRecordThatCannotBeUsedIsExitTwo)
{
    Bench b;
    std::ofstream(b.dir / "short.bin") << "xyz";
    std::ofstream(b.dir / "names.txt") << "# bench\n1-1.2 = left\n1-1.3 right\n";
    for (const std::string& args : std::vector<std::string>{"absent.bin --port x", "short.bin --port x",
                                   "image.bin --record " + b.dir.path() + " --port x",
                                   "image.bin --name 1-1.2 --port x", "image.bin --names absent.txt --port x",
                                   "image.bin --names names.txt --port x"}) {
        Station s(b.dir, args);
        EXPECT_EQ(s.Wait(), 2) << args << s.Err();
    }
    // A names file says which line is wrong.
    Station s(b.dir, "image.bin --names names.txt --port x");
    EXPECT_EQ(s.Wait(), 2);
    EXPECT_NE(s.Err().find("names.txt: line 3: '1-1.3 right' is not POSITION=NAME"), std::string::npos) << s.Err();
}

// The read-back after a completed update proves the flash only when the device answers it: a device
// silent from then on is unverified, one pulled meanwhile is gone; neither reads as a flash defect.
TEST(Station, ReadBackWithoutAnAnswerIsNoFlashDefect)
{
    const struct {
        const char* fault;
        const char* kind;
    } cases[] = {{"--silent-after-end", "unverified"}, {"--vanish-after-end", "device-gone"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Bench b;
        Device d(b.dir, "d", With(kOld, {c.fault, "DBW"}));
        d.Plug(b.Port(0));
        Station station(b.dir, "image.bin --record record.jsonl" + b.Ports(1));
        ASSERT_TRUE(station.WaitForLines(1)) << station.Err();
        station.Signal(SIGINT);
        EXPECT_EQ(station.Wait(), 1);
        const json line = station.Record().front();
        EXPECT_EQ(line["result"], "failed") << line;
        EXPECT_EQ(line["failure"]["kind"], c.kind) << line;
        EXPECT_EQ(line["sent"], json({"UI", "DSP", "GPS", "Sound data", "GPS DB"})) << line;
        b.ExpectStored(d);
    }
}

// Paths that are no serial port are said for what they are and passed by; the station goes on
// with the real port beside them.
TEST(Station, PathsThatAreNoPortArePassedBy)
{
    Bench b;
    std::ofstream(b.dir / "file.txt") << "x";
    ::mkdir((b.dir / "folder").c_str(), 0755);
    ASSERT_EQ(::mkfifo((b.dir / "fifo").c_str(), 0600), 0);
    Device d(b.dir, "d", kOld);
    d.Plug(b.Port(0));
    Station station(b.dir, "image.bin --record record.jsonl --port " + (b.dir / "file.txt") + " --port " +
                               (b.dir / "folder") + " --port " + (b.dir / "fifo") + " --port /dev/null" + b.Ports(1));
    ASSERT_TRUE(station.WaitForLines(1)) << station.Err();
    ASSERT_TRUE(WaitFor([&] { return Count(station.Out(), "not a port") >= 4; })) << station.Out();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 0);
    const std::string out = station.Out();
    for (const char* what : {"file.txt: not a port: a regular file", "folder: not a port: a directory",
                                    "fifo: not a port: a FIFO", "/dev/null: not a port: a device that is not a "})
        EXPECT_NE(out.find(what), std::string::npos) << what << "\n" << out;
    EXPECT_EQ(ReadText(b.dir / "file.txt"), "x");
    EXPECT_EQ(station.Record().size(), 1u);
}

// An M5 is asked only what a download asks an M5: no database date. The record names the image by
// its absolute, normalised path however it was given; a sound version the device reports in one
// byte is compared at that width.
TEST(Station, AsksEachModelOnlyItsQuestions)
{
    Bench b;
    ostra::sim::ContainerOptions m5 = b.options;
    m5.model = image::MODEL_M5;
    m5.gpsLength = 0;
    m5.dbLength = 0;
    m5.soundVersion = 300;
    ASSERT_TRUE(ostra::sim::WriteImageFile(b.dir / "m5.bin", ostra::sim::BuildContainer(m5).bytes));
    ::mkdir((b.dir / "sub").c_str(), 0755);
    Device d(b.dir, "d", {"--model", "1", "--ui", "1", "--dsp", "1", "--sound", "1"});
    d.Plug(b.Port(0));
    Station station(b.dir, "./sub/../m5.bin --record record.jsonl" + b.Ports(1));
    ASSERT_TRUE(station.WaitForLines(1)) << station.Err();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 0) << station.Err();
    const json line = station.Record().front();
    EXPECT_EQ(line["result"], "completed") << line;
    EXPECT_EQ(line["after"]["sound"], 300 % 256) << line;
    EXPECT_TRUE(line["before"]["db"].is_null()) << line;
    EXPECT_EQ(line["image"]["path"], std::filesystem::canonical(b.dir / "m5.bin").string());
    EXPECT_EQ(Count(ReadText(d.trace), "cmd VBD"), 0u) << ReadText(d.trace);
    EXPECT_EQ(Count(ReadText(d.trace), "cmd VSF"), 0u);
}

namespace {

// The disk as the station's process sees it: files end at `bytes` (a full disk), or anywhere.
void LimitFiles(pid_t pid, rlim_t bytes)
{
    struct rlimit limit {};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = std::min(bytes, limit.rlim_max);
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
}

// Whether a session with the device began: it woke up to the station's call.
bool Taken(const Device& d) { return ReadText(d.trace).find("wake") != std::string::npos; }

}  // namespace

// A record that cannot take a line holds the station: the update under way ends, no new device is
// taken, the line waits and is written whole once the disk has room, then devices are taken again.
// The --json stream and the event lines say so; an outcome still unwritten when the station stops is
// shown and makes the exit status 1. No line is ever torn.
TEST(Station, RecordThatCannotBeWrittenHoldsTheStation)
{
    Bench b;
    const std::string recordPath = b.dir / "record.jsonl";
    {
        // Lines from earlier runs: the record is the largest file the station writes, so that only
        // the record meets the size limit below, not its output.
        std::ofstream earlier(recordPath);
        for (int i = 0; i < 5000; ++i)
            earlier << "{\"earlier\":" << i << "}\n";
    }
    const size_t earlierLines = 5000;
    Device first(b.dir, "first", kOld), second(b.dir, "second", kOld), third(b.dir, "third", kOld),
        fourth(b.dir, "fourth", kOld);
    first.Plug(b.Port(0));
    Station station(b.dir, "image.bin --json --record record.jsonl" + b.Ports(2));
    ASSERT_TRUE(WaitFor([&] { return station.LinesOf(b.Port(0)).size() == 1; })) << station.Err();
    // Seen gone before another is plugged in at the same path.
    const std::string port0Absent = b.Port(0) + ": absent";
    first.Pull();
    ASSERT_TRUE(WaitFor([&] { return Count(station.Err(), port0Absent) == 1; })) << station.Err();

    // Full, but for a few bytes: the next line would be torn.
    LimitFiles(station.Pid(), std::filesystem::file_size(recordPath) + 10);
    second.Plug(b.Port(1));
    ASSERT_TRUE(WaitFor([&] { return Count(station.Out(), "\"record\":\"failing\"") == 1; })) << station.Err();
    const std::string tooLarge = std::strerror(EFBIG);
    EXPECT_NE(station.Out().find("\"pending\":1,\"why\":\"" + tooLarge + "\""), std::string::npos)
        << station.Out();
    EXPECT_NE(station.Err().find("RECORD NOT WRITTEN: " + tooLarge + ": 1 outcome not kept"), std::string::npos)
        << station.Err();
    // The outcome went to the --json stream all the same.
    EXPECT_EQ(Count(station.Out(), "\"port\":\"" + b.Port(1) + "\""), 1u) << station.Out();
    third.Plug(b.Port(0));
    // Held for longer than a retry takes: the device is not touched.
    EXPECT_FALSE(WaitFor([&] { return Taken(third); }, std::chrono::milliseconds(2 * app::STATION_RECORD_RETRY_MS)));
    EXPECT_EQ(station.Record().size(), earlierLines + 1);

    LimitFiles(station.Pid(), RLIM_INFINITY);
    ASSERT_TRUE(WaitFor([&] { return station.LinesOf(b.Port(0)).size() == 2; })) << station.Err();
    EXPECT_EQ(station.LinesOf(b.Port(1)).size(), 1u);
    EXPECT_EQ(third.Writes(), 1u);
    EXPECT_NE(station.Out().find("{\"record\":\"kept\",\"pending\":0,\"why\":null}"), std::string::npos);
    EXPECT_NE(station.Err().find("every outcome kept; taking devices again"), std::string::npos) << station.Err();

    // Full again when the station is stopped: the outcome not written is shown, exit status 1.
    LimitFiles(station.Pid(), std::filesystem::file_size(recordPath) + 10);
    third.Pull();
    ASSERT_TRUE(WaitFor([&] { return Count(station.Err(), port0Absent) == 2; })) << station.Err();
    fourth.Plug(b.Port(0));
    ASSERT_TRUE(WaitFor([&] { return Count(station.Out(), "\"record\":\"failing\"") == 2; })) << station.Err();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 1);
    EXPECT_NE(station.Err().find("1 outcome not kept in the record (" + tooLarge + "):\n{\"time\":"),
              std::string::npos)
        << station.Err();
    EXPECT_EQ(fourth.Writes(), 1u);

    const std::vector<json> lines = station.Record();
    ASSERT_EQ(lines.size(), earlierLines + 3);
    for (const json& j : lines)
        EXPECT_FALSE(j.is_discarded());
    EXPECT_EQ(ReadText(recordPath).back(), '\n');
}

// Two stations on one device, one through a link and one by the port's own path: the first to claim
// it updates the device once; the other passes the port by, says who holds it and records nothing.
TEST(StationClaims, TwoStationsOnOneDevice)
{
    Bench b;
    Device d(b.dir, "d", kOld);
    d.Plug(b.Port(0));
    Station one(b.dir, "image.bin --record record1.jsonl --port " + b.Port(0), "1");
    Station two(b.dir, "image.bin --record record2.jsonl --port " + d.sim->port(), "2");
    ASSERT_TRUE(WaitFor([&] { return one.Record().size() + two.Record().size() >= 1; })) << one.Err() << two.Err();
    Station& winner = one.Record().empty() ? two : one;
    Station& loser = one.Record().empty() ? one : two;
    const std::string held = "in use by process " + std::to_string(winner.Pid());
    EXPECT_TRUE(WaitFor([&] { return loser.Out().find(held) != std::string::npos; })) << loser.Out();
    one.Signal(SIGINT);
    two.Signal(SIGINT);
    EXPECT_EQ(winner.Wait(), 0) << winner.Err();
    EXPECT_EQ(loser.Wait(), 0) << loser.Err();

    EXPECT_EQ(d.Writes(), 1u);
    b.ExpectStored(d);
    ASSERT_EQ(winner.Record().size(), 1u);
    EXPECT_EQ(winner.Record()[0]["result"], "completed") << winner.Record()[0];
    EXPECT_TRUE(loser.Record().empty()) << loser.Out();
    EXPECT_EQ(loser.Out().find("failed:"), std::string::npos) << loser.Out();
    EXPECT_TRUE(std::filesystem::is_empty(b.dir / "locks")) << "claims left behind";
}

// One station given one device under two names runs one session for it: named so from the start
// (one is watched), or when a link to the port being served appears later (passed by, and said so).
TEST(StationClaims, OneDeviceUnderTwoNames)
{
    for (const bool linkFirst : {true, false}) {
        SCOPED_TRACE(linkFirst ? "link there from the start" : "link made later");
        Bench b;
        Device d(b.dir, "d", kOld);
        const std::string real = d.sim->port();
        if (linkFirst)
            d.Plug(b.Port(0));
        Station station(b.dir, "image.bin --record record.jsonl --port " + b.Port(0) + " --port " + real);
        ASSERT_TRUE(station.WaitForLines(1)) << station.Out() << station.Err();
        if (linkFirst) {
            EXPECT_EQ(station.Out().find(real + ":"), std::string::npos) << station.Out();
        } else {
            d.Plug(b.Port(0));
            const std::string passed = b.Port(0) + ": waiting: the same device as " + real;
            EXPECT_TRUE(WaitFor([&] { return station.Out().find(passed) != std::string::npos; })) << station.Out();
        }
        station.Signal(SIGINT);
        EXPECT_EQ(station.Wait(), 0) << station.Err();
        EXPECT_EQ(d.Writes(), 1u);
        const std::vector<json> lines = station.Record();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["result"], "completed") << lines[0];
        EXPECT_EQ(lines[0]["port"], linkFirst ? b.Port(0) : real);
    }
}
