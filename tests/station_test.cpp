// ostra station as its own process against simulated devices whose ports come and go: a symlink
// that appears is a device plugged in, one removed is a device pulled out.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "image/Sha256.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

namespace {

using nlohmann::json;
using testsim::DevSim;
using testsim::TempDir;
using namespace std::chrono_literals;

constexpr auto kWaitLimit = 40s;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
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
class Station {
public:
    Station(const TempDir& dir, const std::string& args) : m_dir(dir)
    {
        const std::string cmd = "cd '" + dir.path() + "' && OSTRA_LOCK_DIR='" + (dir / "locks") + "' exec '" +
                                OSTRA_CLI_PATH + "' station " + args + " >out.txt 2>err.txt";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Station()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    // The exit status, or -1 when it did not end in time.
    int Wait()
    {
        int status = 0;
        if (!WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }))
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<json> Record() const
    {
        std::vector<json> lines;
        std::istringstream in(ReadText(m_dir / "record.jsonl"));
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
    std::string Out() const { return ReadText(m_dir / "out.txt"); }
    std::string Err() const { return ReadText(m_dir / "err.txt"); }

private:
    const TempDir& m_dir;
    pid_t m_pid = -1;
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
        EXPECT_EQ(d.Stored("ui.bin"), Slice(image.layout.uiData, 2 * 512)) << d.store;
        EXPECT_EQ(d.Stored("dsp.bin"), Slice(image.layout.dspData, 2 * 512)) << d.store;
        EXPECT_EQ(d.Stored("gps.bin"), Slice(image.layout.gpsData, 2 * 512)) << d.store;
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
    const std::string sha = Sha256Hex(b.image.bytes.data(), b.image.bytes.size());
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
            std::this_thread::sleep_for(200ms);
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
