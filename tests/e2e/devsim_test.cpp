// The simulated device, driven byte by byte by a plain terminal client of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/SimFixture.h"
#include "image/Scramble.h"
#include "serial/SerialLine.h"
#include "wire/Wire.h"

using namespace ostra;

namespace {

using testsim::ReadText;
using Bytes = std::string;  // binary-safe
using Clock = std::chrono::steady_clock;

constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr int kAnswerMs = 1000;  // generous: sanitizer builds are slow
constexpr int kSilenceMs = 250;

Bytes B(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        b.push_back(char(x));
    return b;
}

Bytes WithChecksum(const Bytes& payload)
{
    char x = 0;
    for (char c : payload)
        x ^= c;
    return payload + x;
}

// The client end of the cable.
class Port {
public:
    Port(const std::string& path, speed_t speed)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ::tcsetattr(fd_, TCSANOW, &t);
        // Input only: flushing output on a pty also drops what was written just before on another
        // descriptor and not yet delivered (the wake-up bytes).
        ::tcflush(fd_, TCIFLUSH);
    }
    ~Port()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool ok() const { return fd_ >= 0; }
    void SetSpeed(speed_t speed)
    {
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    void Write(const Bytes& b)
    {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t r = ::write(fd_, b.data() + done, b.size() - done);
            if (r > 0) {
                done += size_t(r);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }
    // Up to n bytes; stops early only when the time is up.
    Bytes Read(size_t n, int timeoutMs = kAnswerMs)
    {
        Bytes out;
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buf[2048];
            ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0)
                break;  // the device went away
            out.append(buf, size_t(r));
        }
        return out;
    }

private:
    int fd_ = -1;
};

// Hears the announcement at 4800 baud, wakes the device and does the handshake at 115200.
std::unique_ptr<Port> Connect(const std::string& path)
{
    {
        Port slow(path, B4800);
        if (!slow.ok() || slow.Read(1) != B({0xFD}))
            return nullptr;
        slow.Write(B({0xFE, 0xFE, 0xFE}));
    }
    auto port = std::make_unique<Port>(path, B115200);
    port->Write("SYN");
    if (port->Read(3) != "SYN")
        return nullptr;
    return port;
}

// One step of a dialogue: what the client sends, then what it must get back (empty: silence).
struct Step {
    Bytes send;
    Bytes expect;
};

void RunSteps(Port& port, const std::vector<Step>& steps, const std::string& label)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        port.Write(s.send);
        if (s.expect.empty())
            EXPECT_EQ(port.Read(1, kSilenceMs), "") << label << ": step " << i << " should get no answer";
        else
            EXPECT_EQ(port.Read(s.expect.size()), s.expect) << label << ": step " << i;
    }
}

// A full query exchange after the handshake; returns the payload (empty if the dialogue broke).
Bytes Query(Port& port, const char* cmd, size_t len)
{
    port.Write(cmd);
    if (port.Read(3) != "DAT")
        return {};
    port.Write(B({kAck}));
    Bytes payload = port.Read(len);
    port.Write(payload);
    if (port.Read(1) != B({kAck}))
        return {};
    port.Write("END");
    if (port.Read(1) != B({kAck}))
        return {};
    return payload;
}

Bytes QueryOnce(const std::string& path, const char* cmd, size_t len)
{
    auto port = Connect(path);
    return port ? Query(*port, cmd, len) : Bytes{};
}

// The steps of a firmware write of the given 512-byte payloads, everything acknowledged.
std::vector<Step> FirmwareSteps(const Bytes& command, const char* answer, const std::vector<Bytes>& packets)
{
    size_t n = packets.size();
    Bytes count = B({0, 0, int(n & 0xFF), int(n >> 8)});
    std::vector<Step> steps = {{command, answer}, {B({kAck}), "RDY"}, {count, count}, {B({kAck}), B({kAck})}};
    for (size_t i = 0; i < n; ++i) {
        steps.push_back({B({int(i & 0xFF), int(i >> 8)}), B({kAck})});
        steps.push_back({WithChecksum(packets[i]), B({kAck})});
    }
    steps.push_back({"END", B({kAck})});
    return steps;
}

Bytes Pattern(size_t len, int seed)
{
    Bytes b(len, '\0');
    for (size_t i = 0; i < len; ++i)
        b[i] = char((i * 7 + size_t(seed) * 13 + (i >> 8)) & 0xFF);
    return b;
}

bool TraceHas(const std::string& trace, const std::string& line)
{
    return ("\n" + trace).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(DevsimLink, AnnouncesAtAnnounceSpeedOnly)
{
    testsim::DevSim sim({"--announce-ms", "10"});
    ASSERT_FALSE(sim.port().empty());
    {
        Port fast(sim.port(), B115200);
        EXPECT_EQ(fast.Read(1, kSilenceMs), "") << "announcement while the tool is at link speed";
    }
    Port slow(sim.port(), B4800);
    EXPECT_EQ(slow.Read(3), B({0xFD, 0xFD, 0xFD}));
}

TEST(DevsimLink, QueriesReportTheConfiguredState)
{
    testsim::DevSim sim({"--model", "3", "--ui", "5", "--dsp", "7", "--gps", "1023", "--db", "20150312",
                         "--sound", "7"});
    const struct {
        const char* cmd;
        Bytes payload;
    } cases[] = {
        {"SWV", B({0x05, 0x0C})},
        {"VDF", B({0x07, 0x00})},
        {"VSF", B({0xFF, 0x03})},
        {"VBD", B({0x28, 0x78, 0x33, 0x01})},
        {"VVR", B({0x07, 0x00})},
    };
    // Each query is an exchange of its own: the device must be back to announcing after each.
    for (const auto& c : cases)
        EXPECT_EQ(QueryOnce(sim.port(), c.cmd, c.payload.size()), c.payload) << c.cmd;
}

TEST(DevsimLink, DialogueRules)
{
    testsim::TempDir dir;
    testsim::DevSim sim({"--trace", dir / "trace.txt", "--model", "1", "--ui", "120"});
    const struct {
        const char* label;
        std::vector<Step> steps;
    } cases[] = {
        {"wrong echo is refused", {{"SWV", "DAT"}, {B({kAck}), B({0x78, 0x04})}, {B({0x78, 0x05}), B({kNak})}}},
        {"NAK of DAT ends the dialogue", {{"VDF", "DAT"}, {B({kNak}), ""}}},
        {"a new SYN restarts", {{"SWV", "DAT"}, {B({kAck}), B({0x78, 0x04})}, {B({0x78, 0x04}), B({kAck})},
                                {"SYN", "SYN"}, {"VSF", "DAT"}}},
        {"unknown words are skipped", {{"XYZ", ""}, {"VBD", "DAT"}}},
    };
    for (const auto& c : cases) {
        auto port = Connect(sim.port());
        ASSERT_TRUE(port) << c.label;
        RunSteps(*port, c.steps, c.label);
    }
    {
        // After the wake-up the device listens at link speed only.
        {
            Port slow(sim.port(), B4800);
            ASSERT_EQ(slow.Read(1), B({0xFD}));
            slow.Write(B({0xFE, 0xFE, 0xFE}));
        }
        Port still(sim.port(), B4800);
        still.Write("SYN");
        // No handshake at the wrong speed; a tool that stays at 4800 is looking for the device
        // again, and hears it announce.
        Bytes got = still.Read(3, kSilenceMs);
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, Bytes(got.size(), char(0xFD)));
    }
    std::string trace = ReadText(dir / "trace.txt");
    for (const char* line : {"wake", "cmd SWV", "tx-nak", "rx-nak", "cmd VSF", "ignored SYN at 4800 baud"})
        EXPECT_TRUE(TraceHas(trace, line)) << line << " missing from the trace:\n" << trace;
}

TEST(DevsimWrite, FirmwareComponentsAreStored)
{
    testsim::TempDir dir;
    testsim::DevSim sim({"--store", dir / "store", "--trace", dir / "trace.txt", "--ui", "100", "--dsp", "100",
                         "--gps", "100", "--model", "3"});
    const struct {
        Bytes command;
        const char* answer;
        const char* file;
        const char* versionQuery;
        int version;
        Bytes reported;  // the query's payload afterwards
    } cases[] = {
        {"UWS", "REN", "ui.bin", "SWV", 42, B({42, 0x0C})},  // the model stays 3
        {"DSW", "M0A", "dsp.bin", "VDF", 513, B({0x01, 0x02})},
        {"FSWDSW", "M0@", "gps.bin", "VSF", 1023, B({0xFF, 0x03})},
    };
    for (const auto& c : cases) {
        // The data area begins with its version word, here with model bits of 4.
        std::vector<Bytes> packets = {Pattern(512, c.version), Pattern(512, c.version + 1)};
        unsigned word = unsigned(c.version) | 4u << 10;
        packets[0][0] = char(word & 0xFF);
        packets[0][1] = char(word >> 8);
        auto port = Connect(sim.port());
        ASSERT_TRUE(port) << c.file;
        RunSteps(*port, FirmwareSteps(c.command, c.answer, packets), c.file);
        port.reset();
        EXPECT_EQ(ReadText(dir / ("store/" + std::string(c.file))), packets[0] + packets[1]) << c.file;
        EXPECT_EQ(QueryOnce(sim.port(), c.versionQuery, 2), c.reported) << c.file;
    }
    std::string trace = ReadText(dir / "trace.txt");
    for (const char* line : {"cmd UWS", "cmd FSW", "cmd DSW", "packet 0", "packet 1", "end ok"})
        EXPECT_TRUE(TraceHas(trace, line)) << line;
}

TEST(DevsimWrite, FirmwareRejectsBadFramesAndKeepsTheGoodOnes)
{
    testsim::TempDir dir;
    testsim::DevSim sim({"--store", dir.path()});
    Bytes good = Pattern(512, 3);
    Bytes corrupt = WithChecksum(good);
    corrupt[100] ^= 0x40;
    auto port = Connect(sim.port());
    ASSERT_TRUE(port);
    RunSteps(*port,
             {{"UWS", "REN"},
              {B({kAck}), "RDY"},
              {B({0, 0, 1, 0}), B({0, 0, 1, 0})},
              {B({kNak}), ""},                      // the tool refuses the echo and sends the frame again
              {B({0, 0, 1, 0}), B({0, 0, 1, 0})},
              {B({kAck}), B({kAck})},               // release byte
              {B({1, 0}), B({kNak})},               // wrong packet number
              {B({0, 0}), B({kAck})},
              {corrupt, B({kNak})},                 // checksum does not match
              {WithChecksum(good), B({kAck})},      // sent again without a new packet number
              {"END", B({kAck})}},
             "retries");
    port.reset();
    EXPECT_EQ(ReadText(dir / "ui.bin"), good);
}

TEST(DevsimWrite, SoundIsStoredUnscrambled)
{
    testsim::TempDir dir;
    testsim::DevSim sim({"--store", dir.path(), "--sound", "1"});
    // The last 12 bytes carry the version: byte 0 of their scrambled form.
    Bytes plain = Pattern(2048, 9);
    uint8_t tail[12] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    image::UnscrambleSoundBytes(tail, 12);
    std::memcpy(&plain[2048 - 12], tail, 12);
    Bytes sent = plain;
    image::ScrambleSoundBytes(reinterpret_cast<uint8_t*>(sent.data()), 2048);

    auto port = Connect(sim.port());
    ASSERT_TRUE(port);
    RunSteps(*port,
             {{"VWU", "SYN"},
              {"SYN", "RDY"},
              {B({2, 0}), B({2, 0})},
              {B({kAck}), B({kAck})},
              {WithChecksum(sent.substr(0, 1024)), B({kAck})},
              {WithChecksum(sent.substr(1024)), B({kAck})},
              {"END", B({kAck})}},
             "sound");
    port.reset();
    EXPECT_EQ(ReadText(dir / "sound.bin"), plain);
    EXPECT_EQ(QueryOnce(sim.port(), "VVR", 2), B({9, 0}));
}

TEST(DevsimWrite, DatabaseIsStoredUnscrambledByTheDevicesKind)
{
    const struct {
        const char* model;
        uint8_t kind;
    } cases[] = {{"3", 3}, {"4", 4}};
    for (const auto& c : cases) {
        testsim::TempDir dir;
        testsim::DevSim sim({"--store", dir.path(), "--model", c.model, "--clear-ticks", "4"});
        Bytes plain = Pattern(256, c.kind);
        Bytes sent = plain;
        image::ScrambleDbBytes(reinterpret_cast<uint8_t*>(sent.data()), 256, c.kind);
        Bytes stamp = B({0x2C, 0x78, 0x33, 0x01});  // 20150316

        auto port = Connect(sim.port());
        ASSERT_TRUE(port);
        RunSteps(*port,
                 {{"DBW", "RDY"},
                  {B({0x34, 0x12}), B({0x34, 0x12})},
                  {B({kNak, 0x34, 0x12}), B({0x34, 0x12})},  // refused once: the frame comes again
                  {B({kAck}) + stamp, stamp},
                  {B({kAck, 2, 0}), B({2, 0})},
                  {B({kAck}) + "CLR", B({0x2E, 0x2E, 0x2E, 0x2E, kAck})},
                  {"END", "RDY"},
                  {WithChecksum(sent.substr(0, 128)), B({kAck})},
                  {WithChecksum(sent.substr(128)), B({kAck})},
                  {"END", B({kAck})}},
                 std::string("model ") + c.model);
        port.reset();
        EXPECT_EQ(ReadText(dir / "db.bin"), plain) << c.model;
        EXPECT_EQ(ReadText(dir / "db-check.txt"), "4660") << c.model;
        EXPECT_EQ(ReadText(dir / "db-stamp.txt"), "20150316") << c.model;
        EXPECT_EQ(QueryOnce(sim.port(), "VBD", 4), stamp) << c.model;
    }
}

TEST(DevsimFaults, InjectedFaultsShowOnTheWire)
{
    const Bytes packet = WithChecksum(Pattern(512, 1));
    const Bytes count1 = B({0, 0, 1, 0});
    // Everything up to the first packet number of a one-packet UI write.
    const std::vector<Step> upToPackets = {
        {"UWS", "REN"}, {B({kAck}), "RDY"}, {count1, count1}, {B({kAck}), B({kAck})}};
    auto with = [&](std::vector<Step> tail) {
        std::vector<Step> s = upToPackets;
        s.insert(s.end(), tail.begin(), tail.end());
        return s;
    };
    const struct {
        std::vector<std::string> args;
        std::vector<Step> steps;
    } cases[] = {
        {{"--wrong-echo", "count"},
         {{"UWS", "REN"}, {B({kAck}), "RDY"}, {count1, B({1, 0, 1, 0})}, {B({kNak}), ""}, {count1, count1}}},
        {{"--nak-packet", "0"},
         with({{B({0, 0}), B({kAck})}, {packet, B({kNak})}, {packet, B({kAck})}, {"END", B({kAck})}})},
        {{"--nak-packet-number", "0:2"},
         with({{B({0, 0}), B({kNak})}, {B({0, 0}), B({kNak})}, {B({0, 0}), B({kAck})}, {packet, B({kAck})}})},
        {{"--end-nak", "UWS"}, with({{B({0, 0}), B({kAck})}, {packet, B({kAck})}, {"END", B({kNak})}})},
        {{"--silent-after", "0"}, with({{B({0, 0}), ""}})},
        {{"--wrong-word", "UWS"}, {{"UWS", "REX"}}},
        {{"--wrong-word", "SWV"}, {{"SWV", "DAX"}}},
        {{"--fail-query", "VBD"}, {{"VBD", ""}}},
        {{"--wrong-echo", "payload"}, {{"VVR", "DAT"}, {B({kAck}), B({1, 0})}, {B({1, 0}), B({kNak})}}},
    };
    for (const auto& c : cases) {
        testsim::DevSim sim(c.args);
        auto port = Connect(sim.port());
        ASSERT_TRUE(port) << c.args[0];
        RunSteps(*port, c.steps, c.args[0] + " " + c.args[1]);
    }
}

// An answer sent just after the tool would have stopped listening for it: after the command's
// time-out and the longest low-level read of a word that could have begun before it ran out.
TEST(DevsimFaults, LateAnswerComesJustAfterItsTimeOut)
{
    constexpr uint32_t kLineListensMs =
        serial::READ_TOTAL_MULTIPLIER_MS * wire::WORD_LEN + serial::READ_TOTAL_CONSTANT_MS;
    const struct {
        const char* command;
        const char* answer;
        uint32_t timeoutMs;
    } cases[] = {
        {"UWS", "REN", wire::TO_BEGIN_ANSWER},
        {"SWV", "DAT", wire::TO_DAT},
        {"DBW", "RDY", wire::TO_RDY_DB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        testsim::DevSim sim({"--late-answer", c.command});
        auto port = Connect(sim.port());
        ASSERT_TRUE(port);
        const auto start = Clock::now();
        port->Write(c.command);
        EXPECT_EQ(port->Read(3, kAnswerMs + int(c.timeoutMs + kLineListensMs)), c.answer);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GT(ms, c.timeoutMs + kLineListensMs);
    }
    // Once by default: the dialogue goes on, and the next exchange is answered in time.
    testsim::DevSim sim({"--late-answer", "SWV"});
    for (bool late : {true, false}) {
        auto port = Connect(sim.port());
        ASSERT_TRUE(port);
        const auto start = Clock::now();
        port->Write("SWV");
        EXPECT_EQ(port->Read(3, kAnswerMs + int(wire::TO_DAT + kLineListensMs)), "DAT");
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(ms > wire::TO_DAT + kLineListensMs, late) << ms;
        port->Write(B({kAck}));
        EXPECT_EQ(port->Read(2), B({100, 3 << 2}));
    }
}

TEST(DevsimFaults, FailedQueryCountRunsOut)
{
    testsim::DevSim sim({"--fail-query", "SWV:1", "--ui", "9", "--model", "0"});
    EXPECT_EQ(QueryOnce(sim.port(), "SWV", 2), "");
    // Silent once; the tool's next exchange after closing the port gets an answer.
    EXPECT_EQ(QueryOnce(sim.port(), "SWV", 2), B({9, 0}));
}

TEST(DevsimFaults, StrayByteComesBeforeTheHandshakeAnswer)
{
    testsim::DevSim sim({"--stray-byte"});
    {
        Port slow(sim.port(), B4800);
        ASSERT_EQ(slow.Read(1), B({0xFD}));
        slow.Write(B({0xFE, 0xFE, 0xFE}));
    }
    Port port(sim.port(), B115200);
    port.Write("SYN");
    EXPECT_EQ(port.Read(4), B({0}) + "SYN");
}

TEST(DevsimFaults, VanishesAfterPackets)
{
    testsim::TempDir dir;
    testsim::DevSim sim({"--vanish-after", "1", "--trace", dir / "trace.txt"});
    auto port = Connect(sim.port());
    ASSERT_TRUE(port);
    const Bytes packet = WithChecksum(Pattern(512, 2));
    RunSteps(*port,
             {{"UWS", "REN"},
              {B({kAck}), "RDY"},
              {B({0, 0, 2, 0}), B({0, 0, 2, 0})},
              {B({kAck}), B({kAck})},
              {B({0, 0}), B({kAck})},
              {packet, B({kAck})}},
             "vanish");
    port->Write(B({1, 0}));
    int status = 0;
    ASSERT_TRUE(testsim::WaitUntil([&] { return ::waitpid(sim.pid(), &status, WNOHANG) == sim.pid(); },
                                   std::chrono::seconds(2)))
        << "the device did not go away";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(TraceHas(ReadText(dir / "trace.txt"), "vanish"));
}

TEST(DevsimRuntime, Sigusr1UnplugsAndReplugs)
{
    testsim::TempDir dir;
    testsim::DevSim sim({"--announce-ms", "10", "--trace", dir / "trace.txt"});
    Port port(sim.port(), B4800);
    ASSERT_EQ(port.Read(1), B({0xFD}));
    sim.TogglePlugged();
    ASSERT_TRUE(testsim::WaitUntil([&] { return TraceHas(ReadText(dir / "trace.txt"), "unplugged"); }));
    port.Read(64, 30);  // whatever was sent before the signal
    EXPECT_EQ(port.Read(1, kSilenceMs), "") << "announcing while unplugged";
    sim.TogglePlugged();
    EXPECT_EQ(port.Read(1), B({0xFD})) << "silent after plugging back in";
}

// A byte of a dialogue sent at another speed than the link's would be garbage on a real line: the
// strict device refuses it, the lenient one (for ptys whose speed nobody sets) takes it.
TEST(DevsimLink, StrictSpeedRefusesBytesNotAtLinkSpeed)
{
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        testsim::TempDir dir;
        std::vector<std::string> args = {"--trace", dir / "trace.txt", "--ui", "5"};
        if (strict)
            args.push_back("--strict-speed");
        testsim::DevSim sim(args);
        auto port = Connect(sim.port());
        ASSERT_TRUE(port);
        RunSteps(*port, {{"SWV", "DAT"}}, "query");
        port->SetSpeed(B57600);
        port->Write(B({kAck}));
        const Bytes payload = port->Read(2, kSilenceMs);
        EXPECT_EQ(payload.empty(), strict) << "payload after an ACK at 57600 baud";
        EXPECT_EQ(TraceHas(ReadText(dir / "trace.txt"), "refused byte at 57600 baud"), strict);
    }
}

// Behind an emulator's serial bridge the slave side is held open for good: only the speed tells that
// the tool, after a wake-up, went back to looking for the device.
TEST(DevsimLink, HeldOpenLineFollowsTheSpeedAfterAWakeUp)
{
    for (const bool heldOpen : {false, true}) {
        SCOPED_TRACE(heldOpen ? "held open" : "opens watched");
        std::vector<std::string> args = {"--announce-ms", "10"};
        if (heldOpen)
            args.push_back("--held-open");
        testsim::DevSim sim(args);
        Port port(sim.port(), B4800);
        ASSERT_EQ(port.Read(1), B({0xFD}));
        port.Write(B({0xFE, 0xFE, 0xFE}));
        port.Read(64, 30);  // announcements sent before the wake-up arrived
        // Still at 4800 on the same descriptor: no reopen for the watched line to see.
        EXPECT_EQ(port.Read(1, kSilenceMs) == B({0xFD}), heldOpen);
    }
}

TEST(DevsimWrite, PacketAckIsHeldBackOnRequest)
{
    constexpr int kHoldMs = 150;
    testsim::DevSim sim({"--packet-ack-ms", std::to_string(kHoldMs)});
    auto port = Connect(sim.port());
    ASSERT_TRUE(port);
    RunSteps(*port, {{"UWS", "REN"}, {B({kAck}), "RDY"}, {B({0, 0, 1, 0}), B({0, 0, 1, 0})}, {B({kAck}), B({kAck})},
                     {B({0, 0}), B({kAck})}},
             "hold");
    auto start = Clock::now();
    port->Write(WithChecksum(Pattern(512, 3)));
    EXPECT_EQ(port->Read(1), B({kAck}));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), kHoldMs);
}

TEST(DevsimRuntime, PacingHoldsRepliesForTheWireTime)
{
    // 513 bytes at 115200 baud take 44.5 ms; the adapter adds 20 ms before each reply.
    testsim::DevSim sim({"--pace", "--latency-ms", "20"});
    auto port = Connect(sim.port());
    ASSERT_TRUE(port);
    RunSteps(*port, {{"UWS", "REN"}, {B({kAck}), "RDY"}, {B({0, 0, 1, 0}), B({0, 0, 1, 0})}, {B({kAck}), B({kAck})},
                     {B({0, 0}), B({kAck})}},
             "pace");
    auto start = Clock::now();
    port->Write(WithChecksum(Pattern(512, 5)));
    EXPECT_EQ(port->Read(1), B({kAck}));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(ms, 44 + 20);
}
