// CSerialPort's logic over a scripted line and a fake clock: the completion rules, the time-out loops
// and the open, purge and close steps, with exact times and no real waiting.
#include "serial/SerialPort.h"
#include "sim/lib/ScriptedPort.h"
#include "wire/Wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ostra;

using namespace ostra::sim;

namespace {

// The event logs expected below spell this name out as "COM3", so a change here has to be made
// there too.
const std::string kPort = "COM3";

// One scripted port, a port object on it and the clock they share.
struct Line {
    // Members are initialised in the order they are declared, whatever order is written here: the
    // driver needs the clock, the device is what AddPort returns, and the port takes the driver
    // and the clock.
    explicit Line(uint32_t startTick = 0)
        : clock(startTick), driver(clock), device(driver.AddPort(kPort)), port(driver, clock)
    {
        // The tests add their steps to the script after this line, so it is attached while still
        // empty and has to be filled before the port is opened.
        device.SetDevice(&script);
    }
    // Folds the result to true or false; tests that expect a particular error code call port.Open
    // themselves.
    bool Open(uint32_t baud = wire::LINK_BAUD) { return port.Open(kPort, baud) == serial::SP_OK; }
    std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

    // Keep this order of members. The port comes last, so it is destroyed first, while the driver
    // and the clock it was given still exist.
    FakeClock clock;
    ScriptedDriver driver;
    ScriptedPort& device;
    DeviceScript script;
    serial::CSerialPort port;
};

// One reply of the device in a read case; the deliveries of a case are listed in order of time.
struct Delivery {
    std::string bytes;
    uint32_t atMs;  // after the tool's trigger byte
};

}  // namespace

// The order of the checks shows in the results. With speed 0 the open is still attempted, as the
// log has "refused nowhere" or "open COM3", but the answer is SP_BAD_SPEED either way and a port
// that did open stays open. A speed the device refuses is different: the port is closed again and
// reported as unavailable.
TEST(SerialLogicOpen, ResultsStateAndSpeed)
{
    // Missing asks for a name that was not added to the driver; Held and NotATerminal each set one
    // switch on the device, and Port sets neither.
    enum class Target { Missing, Port, Held, NotATerminal };
    struct Case {
        const char* name;
        Target target;
        uint32_t baud;
        int rc;
        bool open;
        // The whole log in order, so an extra step fails the case as much as a missing one.
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"missing port", Target::Missing, wire::LINK_BAUD, serial::SP_PORT_UNAVAILABLE, false, {"refused nowhere"}},
        {"missing port, speed 0", Target::Missing, 0, serial::SP_BAD_SPEED, false, {"refused nowhere"}},
        {"speed 0 leaves it open, unconfigured", Target::Port, 0, serial::SP_BAD_SPEED, true, {"open COM3"}},
        {"unsupported speed",
         Target::Port,
         12345,
         serial::SP_PORT_UNAVAILABLE,
         false,
         {"open COM3", "bad baud COM3 12345", "close COM3"}},
        {"held by another program",
         Target::Held,
         wire::LINK_BAUD,
         serial::SP_PORT_UNAVAILABLE,
         false,
         {"refused COM3"}},
        {"not a terminal",
         Target::NotATerminal,
         wire::ANNOUNCE_BAUD,
         serial::SP_PORT_UNAVAILABLE,
         false,
         {"open COM3", "bad baud COM3 4800", "close COM3"}},
        {"announce speed", Target::Port, wire::ANNOUNCE_BAUD, serial::SP_OK, true, {"open COM3", "baud COM3 4800"}},
        {"link speed", Target::Port, wire::LINK_BAUD, serial::SP_OK, true, {"open COM3", "baud COM3 115200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line l;
        // Both switches have to be set before Open, which is where they take effect.
        l.device.SetHeldElsewhere(c.target == Target::Held);
        l.device.SetRefusesSpeeds(c.target == Target::NotATerminal);
        EXPECT_EQ(l.port.Open(c.target == Target::Missing ? "nowhere" : kPort, c.baud), c.rc);
        EXPECT_EQ(l.port.IsOpen(), c.open);
        EXPECT_EQ(l.driver.EventLog(), c.events);
        EXPECT_EQ(l.clock.Now(), 0u) << "opening takes no time";
    }
}

// Reopening goes through a close, so the log has "close COM3" between the two speeds. The other
// opener's refusal in between must leave the first port usable.
TEST(SerialLogicOpen, ReopenClosesFirstAndSecondOpenerIsRefused)
{
    Line l;
    serial::CSerialPort other(l.driver, l.clock);
    ASSERT_TRUE(l.Open(wire::ANNOUNCE_BAUD));
    EXPECT_EQ(other.Open(kPort, wire::LINK_BAUD), serial::SP_PORT_UNAVAILABLE);
    ASSERT_TRUE(l.Open(wire::LINK_BAUD));
    EXPECT_EQ(l.device.Baud(), wire::LINK_BAUD);
    l.port.Close();
    // The second Close has nothing left to close: the log below holds one "close COM3" at this
    // point, not two.
    l.port.Close();
    EXPECT_EQ(other.Open(kPort, wire::LINK_BAUD), serial::SP_OK);
    EXPECT_EQ(l.driver.EventLog(),
              (std::vector<std::string>{"open COM3", "baud COM3 4800", "refused COM3", "close COM3", "open COM3",
                                        "baud COM3 115200", "close COM3", "open COM3", "baud COM3 115200"}));
}

// The read asks for six bytes although three are due. Without the purge at the open the buffer
// would fill up with "OLDNEW"; with it, "NEW" arrives and 50 ms of silence end the read with three
// bytes untouched.
TEST(SerialLogicOpen, BytesSentBeforeTheOpenAreNeverRead)
{
    Line l;
    l.script.Reply("OLD").Expect("go").Reply("NEW");
    ASSERT_TRUE(l.Open());  // the script's first reply comes as the port opens, before its purge
    l.port.WriteBytes(reinterpret_cast<const uint8_t*>("go"), 2);
    uint8_t buf[6];
    std::memset(buf, '.', sizeof buf);
    ASSERT_TRUE(l.port.ReadBytesTimeout(300, buf, 6));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "NEW...");
    // Shows that the device did send "OLD", so its absence from the buffer is the purge's work.
    EXPECT_EQ(l.device.DeviceBytes(), "OLDNEW");
    EXPECT_EQ(l.script.Error(), "");
}

// One low-level read right after the trigger byte; the device's bytes come at the given times.
TEST(SerialLogicRead, CompletionRules)
{
    struct Case {
        const char* name;
        std::vector<Delivery> script;
        uint32_t readAtMs;  // the read starts this long after the trigger
        uint32_t count;
        std::string expected;  // the buffer afterwards; '.' = untouched
        uint64_t endMs;        // when the read returns, after the trigger
    };
    // Two limits end a read, whichever comes first: 50 ms of silence after a byte, and a total of
    // 10 ms a byte plus 50. For ten bytes the total is 150: the trickle's gaps of 40 ms never
    // reach the first limit, so the read ends at 150, before the byte at 160. With bytes at 0 and
    // 30 silence ends it at 80. The silence limit starts with the first byte, which is why four
    // bytes on a silent line take 90 ms and not 50. A byte exactly on a limit is too late.
    const Case cases[] = {
        {"all bytes at once", {{"ABC", 0}}, 0, 3, "ABC", 0},
        {"all bytes, the last one late", {{"AB", 0}, {"C", 49}}, 0, 3, "ABC", 49},
        {"two of three, then silence", {{"AB", 0}}, 0, 3, "AB.", 50},
        {"a byte at the interval's end is too late", {{"A", 0}, {"B", 50}}, 0, 2, "A.", 50},
        {"silence after a gap ends it", {{"A", 0}, {"B", 30}, {"C", 120}}, 0, 10, "AB........", 80},
        {"total time ends a trickle", {{"A", 0}, {"B", 40}, {"C", 80}, {"D", 120}, {"E", 160}}, 0, 10,
         "ABCD......", 150},
        {"the first byte may come late", {{"A", 59}}, 0, 1, "A", 59},
        {"a first byte after the total time is not read", {{"A", 60}}, 0, 1, ".", 60},
        {"bytes waiting before the read count from its start", {{"AB", 0}}, 20, 3, "AB.", 70},
        {"silence: 10 ms a byte and 50", {}, 0, 4, "....", 90},
        {"count 0 waits the constant", {{"A", 0}}, 0, 0, "", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line l;
        // The replies hang on this trigger byte, so their times count from the write below and not
        // from the open.
        l.script.Expect("g");
        for (const Delivery& d : c.script)
            l.script.Reply(d.bytes, d.atMs);
        ASSERT_TRUE(l.Open());
        std::vector<uint8_t> buf(c.count, '.');
        l.port.WriteByte('g');
        l.clock.Advance(c.readAtMs);
        const serial::SpResult rc = l.port.ReadBytes(buf.data(), c.count);
        // The result follows from the expected buffer: one byte is enough for SP_OK. An empty
        // string has no character to find either, so the read of count 0 is expected to report
        // SP_READ_ERROR.
        EXPECT_EQ(rc, c.expected.find_first_not_of('.') == std::string::npos ? serial::SP_READ_ERROR : serial::SP_OK);
        EXPECT_EQ(l.Text(buf), c.expected);
        // The clock starts at 0 and the open takes no time, so Now() is the time since the
        // trigger.
        EXPECT_EQ(l.clock.Now(), c.endMs);
    }
}

// The cases share one line and one buffer, so times are taken as differences and "xyz" must
// survive the whole table.
TEST(SerialLogicRead, SilentLineDurations)
{
    Line l;
    ASSERT_TRUE(l.Open());
    uint8_t buf[3] = {'x', 'y', 'z'};
    struct Case {
        const char* name;
        std::function<bool()> op;  // true when it reported what a silent line should
        uint64_t ms;
    };
    // The time-out is checked between reads and does not shorten a read. With reads of 60 ms, a
    // time-out of 60 is used up after one read, while 61 starts a second and ends at 120. A
    // time-out of 0 starts none.
    const Case cases[] = {
        {"ReadByte: one 60 ms read", [&] { return l.port.ReadByte(buf) == serial::SP_READ_ERROR; }, 60},
        {"ReadBytes(3): 80 ms", [&] { return l.port.ReadBytes(buf, 3) == serial::SP_READ_ERROR; }, 80},
        {"ReadByteTimeout(0): no read", [&] { return !l.port.ReadByteTimeout(0, buf); }, 0},
        {"ReadByteTimeout(50): one read", [&] { return !l.port.ReadByteTimeout(50, buf); }, 60},
        {"ReadByteTimeout(60): one read", [&] { return !l.port.ReadByteTimeout(60, buf); }, 60},
        {"ReadByteTimeout(61): two reads", [&] { return !l.port.ReadByteTimeout(61, buf); }, 120},
        {"ReadByteTimeout(100): two reads", [&] { return !l.port.ReadByteTimeout(100, buf); }, 120},
        {"ReadBytesTimeout(100, 3): two reads", [&] { return !l.port.ReadBytesTimeout(100, buf, 3); }, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t t0 = l.clock.Now();
        EXPECT_TRUE(c.op());
        EXPECT_EQ(l.clock.Now() - t0, c.ms);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "xyz") << "a read of nothing stores nothing";
    }
}

// The first read runs from 0 to 80 ms and gets nothing. The second gets both bytes at 100 and ends
// after 50 ms of silence, at 150, ahead of its own total at 160. Two of three bytes count as
// success, so the caller cannot tell from the result how many came.
TEST(SerialLogicRead, TimeoutReadReturnsTheFirstPartialDelivery)
{
    Line l;
    // The two bytes come after the first read timed out, within the second.
    l.script.Expect("g").Reply("AB", 100);
    ASSERT_TRUE(l.Open());
    uint8_t buf[3] = {'#', '#', '#'};
    l.port.WriteByte('g');
    EXPECT_TRUE(l.port.ReadBytesTimeout(1000, buf, 3));
    EXPECT_EQ(l.clock.Now(), 100u + serial::READ_INTERVAL_MS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "AB#");
}

TEST(SerialLogicRead, WrapOfTheTickCounterDuringAWaitDoesNotEndItEarly)
{
    // These put the wrap early, midway and just before the end of the first read, at its very end,
    // and inside the second. With 1, the tick starts at 0xFFFFFFFF and stands at 59 after one
    // read; only the unsigned difference gives the 60 ms that passed.
    for (uint32_t beforeWrap : {1u, 30u, 59u, 60u, 90u}) {
        SCOPED_TRACE(beforeWrap);
        Line l(0u - beforeWrap);
        ASSERT_TRUE(l.Open());
        uint8_t b;
        EXPECT_FALSE(l.port.ReadByteTimeout(100, &b));
        EXPECT_EQ(l.clock.Now(), 120u) << "two reads, whichever side of the wrap";
        // A byte that comes after the wrap is still waited for.
        l.device.Send("K", 90);
        // Puts the counter back before the wrap so that the second wait crosses it too. The byte
        // due at 90 ms falls into the second read, which runs from 60 to 120.
        l.clock.SetTick(0u - beforeWrap);
        const uint64_t t0 = l.clock.Now();
        EXPECT_TRUE(l.port.ReadByteTimeout(100, &b));
        EXPECT_EQ(b, 'K');
        EXPECT_EQ(l.clock.Now() - t0, 90u);
    }
}

TEST(SerialLogicClosed, EveryOperationReportsNoPortAndWaitsOnTheClock)
{
    FakeClock clock;
    ScriptedDriver driver(clock);
    driver.AddPort(kPort).Announce();
    serial::CSerialPort port(driver, clock);
    EXPECT_FALSE(port.IsOpen());
    uint8_t buf[3] = {'a', 'b', 'c'};
    const uint8_t out[2] = {1, 2};
    EXPECT_EQ(port.ReadByte(buf), serial::SP_PORT_UNAVAILABLE);
    EXPECT_EQ(port.ReadBytes(buf, 3), serial::SP_PORT_UNAVAILABLE);
    EXPECT_EQ(port.WriteByte(7), serial::SP_PORT_UNAVAILABLE);
    EXPECT_EQ(port.WriteBytes(out, 2), serial::SP_PORT_UNAVAILABLE);
    port.Purge();
    port.Close();
    EXPECT_EQ(clock.Now(), 0u);
    for (uint32_t timeout : {0u, 50u, 300u}) {
        SCOPED_TRACE(timeout);
        const uint64_t t0 = clock.Now();
        // With no port there is no read to wait for, yet the call must not return early, or a
        // caller's retry loop would spin. It waits exactly the time-out: 50 ms here, where a
        // silent open line would take one full read of 80.
        EXPECT_FALSE(port.ReadBytesTimeout(timeout, buf, 3));
        EXPECT_EQ(clock.Now() - t0, timeout) << "waits out the time-out";
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
    EXPECT_TRUE(driver.Events().empty()) << "no device is touched";
}

// The writes are expected to fail at 0 ms, so the line is already dead right after the trigger and
// "late", due at 10 ms, must not reach a reader. Reads still take their full time: 60 ms for one
// byte, 80 for three, and five reads of 60 for the time-out of 300.
TEST(SerialLogicVanished, ErrorsAfterTheReadIsWaitedOut)
{
    struct Case {
        const char* name;
        std::function<bool(serial::CSerialPort&)> op;  // true when it reported the dead line
        uint64_t ms;
    };
    const uint8_t out[4] = {1, 2, 3, 4};
    const Case cases[] = {
        {"ReadByte",
         [](serial::CSerialPort& p) {
             uint8_t b;
             return p.ReadByte(&b) == serial::SP_READ_ERROR;
         },
         60},
        {"ReadBytes",
         [](serial::CSerialPort& p) {
             uint8_t b[3];
             return p.ReadBytes(b, 3) == serial::SP_READ_ERROR;
         },
         80},
        {"ReadByteTimeout",
         [](serial::CSerialPort& p) {
             uint8_t b;
             return !p.ReadByteTimeout(300, &b);
         },
         300},
        {"WriteByte", [](serial::CSerialPort& p) { return p.WriteByte(1) == serial::SP_WRITE_ERROR; }, 0},
        {"WriteBytes", [&](serial::CSerialPort& p) { return p.WriteBytes(out, 4) == serial::SP_WRITE_ERROR; }, 0},
        {"Purge",
         [](serial::CSerialPort& p) {
             p.Purge();
             // A dead line does not close the port by itself: it counts as open until Close is
             // called.
             return p.IsOpen();
         },
         0},
        {"Close",
         [](serial::CSerialPort& p) {
             p.Close();
             return !p.IsOpen();
         },
         0},
        {"Open again",
         [](serial::CSerialPort& p) { return p.Open(kPort, wire::LINK_BAUD) == serial::SP_PORT_UNAVAILABLE; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line l;
        l.script.Expect("x").Reply("late", 10).Unplug();
        ASSERT_TRUE(l.Open());
        l.port.WriteByte('x');
        const uint64_t t0 = l.clock.Now();
        EXPECT_TRUE(c.op(l.port));
        EXPECT_EQ(l.clock.Now() - t0, c.ms);
        // Makes sure that the trigger was taken and the unplugging done, so the errors above come
        // from the dead line and not from a script still waiting.
        EXPECT_TRUE(l.script.Finished()) << l.script.Error();
    }
}

// "XY" is there at 0 and is dropped by the purge at 10 ms. "Z" comes at 30, and silence then ends
// the read at 80, within its total, which would run to 90.
TEST(SerialLogicPurge, DropsWhatArrivedKeepsWhatIsOnItsWay)
{
    Line l;
    l.script.Expect("g").Reply("XY").Reply("Z", 30);
    ASSERT_TRUE(l.Open());
    l.port.WriteByte('g');
    l.clock.Advance(10);
    l.port.Purge();
    uint8_t buf[3] = {'.', '.', '.'};
    EXPECT_TRUE(l.port.ReadBytesTimeout(200, buf, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "Z..");
    EXPECT_EQ(l.clock.Now(), 30u + serial::READ_INTERVAL_MS);
}

// The port is closed and opened again at 10 ms, between the two replies. The second one still
// arrives, as closing the port does not stop the device. It fills the buffer of three, so the read
// returns at 50 ms with no silence to wait for.
TEST(SerialLogicPurge, CloseDropsReceivedInput)
{
    Line l;
    l.script.Expect("g").Reply("OLD").Reply("NEW", 50);
    ASSERT_TRUE(l.Open());
    l.port.WriteByte('g');
    l.clock.Advance(10);
    l.port.Close();
    // Reopened before the second reply came: only it is read.
    ASSERT_TRUE(l.Open());
    uint8_t buf[3] = {};
    EXPECT_TRUE(l.port.ReadBytesTimeout(100, buf, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "NEW");
    EXPECT_EQ(l.clock.Now(), 50u);
}
