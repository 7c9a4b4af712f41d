// The in-memory port and clock that the fast tests stand on: if these drift from a real line, every
// case table built on them does too.
#include "serial/SerialPort.h"
#include "sim/lib/ScriptedPort.h"
#include "wire/Wire.h"

#include <gtest/gtest.h>

using namespace ostra;

using namespace ostra::sim;

namespace {

// Each byte gets the full timeout afresh, so the loop ends at the first silence of that length,
// however long the whole answer took. That closing wait is spent on the fake clock too, which
// later timestamps in a test must allow for.
std::string ReadAll(serial::CSerialPort& port, uint32_t timeoutMs)
{
    std::string out;
    uint8_t b;
    while (port.ReadByteTimeout(timeoutMs, &b))
        out += static_cast<char>(b);
    return out;
}

}  // namespace

TEST(FakeClockTest, TicksWrapAndNeverGoBack)
{
    // The start sits 16 ticks below the 32-bit limit, so sleeping 0x20 carries the tick past zero
    // to 0x10. Now() counts elapsed time from zero and does not wrap with it.
    FakeClock clock(0xFFFFFFF0u);
    EXPECT_EQ(clock.TickMs(), 0xFFFFFFF0u);
    clock.SleepMs(0x20);
    EXPECT_EQ(clock.TickMs(), 0x10u);
    EXPECT_EQ(clock.Now(), 0x20u);
    // The clock already stands at 32 ms, so a target of 5 lies in the past and must change
    // nothing.
    clock.AdvanceTo(5);
    EXPECT_EQ(clock.Now(), 0x20u);
    // Setting the tick moves only the 32-bit counter; elapsed time, by which replies and
    // transcripts are stamped, stays put.
    clock.SetTick(7);
    EXPECT_EQ(clock.TickMs(), 7u);
    EXPECT_EQ(clock.Now(), 0x20u);
}

TEST(DeviceScriptTest, ReportsTheFirstDeviation)
{
    struct Case {
        const char* name;
        std::string written;
        // False with an empty error means the script is still waiting, as after "SYNa", where one
        // free byte and the 0x06 are outstanding. A surplus byte also makes it false, although
        // every step had been met.
        bool finished;
        std::string error;
    };
    const Case cases[] = {
        {"as expected, across writes", "SYNab\x06", true, ""},
        {"wrong byte", "SYX", false, "step 0: byte 2 of 53 59 4E is 0x58, expected 0x4E, at 0 ms"},
        {"more than expected", "SYNab\x06!", false, "unexpected byte 0x21 after the last step, at 0 ms"},
        {"less than expected", "SYNa", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedDriver driver(clock);
        ScriptedPort& com = driver.AddPort("COM1");
        DeviceScript dev;
        // The script takes six bytes: three fixed, two of any value, then 0x06. The reply in the
        // middle does not hold up the later steps, since the test writes on without reading it.
        dev.Expect("SYN").Reply("SYN", 5).ExpectAny(2).Expect("\x06");
        com.SetDevice(&dev);
        serial::CSerialPort port(driver, clock);
        ASSERT_EQ(port.Open("COM1", wire::LINK_BAUD), serial::SP_OK);
        // Writing byte by byte makes each expectation match across several writes. No write moves
        // the clock, which is why the error texts say 0 ms.
        for (char ch : c.written)
            port.WriteByte(static_cast<uint8_t>(ch));
        EXPECT_EQ(dev.Finished(), c.finished);
        EXPECT_EQ(dev.Error(), c.error);
        // The port records everything the tool wrote, including the byte that broke the script.
        EXPECT_EQ(com.ToolBytes(), c.written);
    }
}

TEST(DeviceScriptTest, RepliesAtTheirTimesAndTheConversationIsRecorded)
{
    FakeClock clock;
    ScriptedDriver driver(clock);
    ScriptedPort& com = driver.AddPort("COM1");
    DeviceScript dev;
    // The second reply starts 20 ms after the write that completes "VDF", and its bytes follow one
    // another 2 ms apart.
    dev.Expect("SYN").Reply("SYN", 5).Expect("VDF").Reply("DAT", 20, 2);
    com.SetDevice(&dev);
    serial::CSerialPort port(driver, clock);
    ASSERT_EQ(port.Open("COM1", wire::LINK_BAUD), serial::SP_OK);
    port.WriteBytes(reinterpret_cast<const uint8_t*>("SYN"), 3);
    uint8_t buf[3];
    ASSERT_TRUE(port.ReadBytesTimeout(wire::TO_SYN_ECHO, buf, 3));
    // Reading moves the clock just to the arrival of the last byte asked for, not to the end of
    // the timeout.
    EXPECT_EQ(clock.Now(), 5u);
    port.WriteBytes(reinterpret_cast<const uint8_t*>("VDF"), 3);
    ASSERT_TRUE(port.ReadBytesTimeout(wire::TO_DAT, buf, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "DAT");
    EXPECT_EQ(clock.Now(), 5u + 20 + 2 * 2) << "the last of three bytes two apart";
    EXPECT_TRUE(dev.Finished());
    // A reply is one entry stamped with its first byte, hence 25 although the read ended at 29.
    // The speed is noted on the tool's writes only.
    EXPECT_EQ(com.Transcript(), "     0 > 53 59 4E @115200\n"
                                "     5 < 53 59 4E\n"
                                "     5 > 56 44 46 @115200\n"
                                "    25 < 44 41 54\n");
    EXPECT_EQ(com.DeviceBytes(), "SYNDAT");
}

TEST(ScriptedPortTest, AnnouncementsAreHeardOnlyAtTheirSpeed)
{
    FakeClock clock;
    ScriptedDriver driver(clock);
    ScriptedPort& com = driver.AddPort("COM1");
    com.Announce(std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), 10);
    serial::CSerialPort port(driver, clock);
    ASSERT_EQ(port.Open("COM1", wire::LINK_BAUD), serial::SP_OK);
    uint8_t b;
    // Announcements fall due every 10 ms during this wait, but the line is open at the link speed,
    // so none may be delivered.
    EXPECT_FALSE(port.ReadByteTimeout(100, &b));
    ASSERT_EQ(port.Open("COM1", wire::ANNOUNCE_BAUD), serial::SP_OK);
    const uint64_t t0 = clock.Now();
    ASSERT_TRUE(port.ReadByteTimeout(100, &b));
    EXPECT_EQ(b, wire::ANNOUNCE_BYTE);
    EXPECT_EQ(clock.Now() - t0, 10u) << "the next one after the open, none of the earlier";
    // The silence that follows lasts ten announcement periods, enough to show that they have
    // really ceased.
    com.StopAnnouncing();
    EXPECT_FALSE(port.ReadByteTimeout(100, &b));
}

TEST(ScriptedPortTest, UnpluggedLineStaysDeadAfterThePortReturns)
{
    FakeClock clock;
    ScriptedDriver driver(clock);
    ScriptedPort& com = driver.AddPort("COM1");
    // Two ports share one driver, so the line opened before the unplugging can be told from the
    // one opened after it.
    serial::CSerialPort before(driver, clock), after(driver, clock);
    ASSERT_EQ(before.Open("COM1", wire::LINK_BAUD), serial::SP_OK);
    com.Unplug();
    EXPECT_FALSE(com.IsOpen());
    EXPECT_EQ(after.Open("COM1", wire::LINK_BAUD), serial::SP_PORT_UNAVAILABLE);
    com.Plug();
    ASSERT_EQ(after.Open("COM1", wire::LINK_BAUD), serial::SP_OK);
    com.Send("hi");
    EXPECT_EQ(before.WriteByte(1), serial::SP_WRITE_ERROR);
    // The dead line is read first: had it taken the bytes, the new one would have nothing left to
    // read below.
    EXPECT_EQ(ReadAll(before, 50), "");
    EXPECT_EQ(ReadAll(after, 50), "hi");
    before.Close();
    EXPECT_TRUE(com.IsOpen()) << "closing the dead line leaves the new one alone";
}

TEST(SourceDeviceTest, ControlBytesPickCountDelayOrEcho)
{
    struct Case {
        const char* name;
        std::string source;
        std::string expected;  // what the tool reads after writing "ab"
        uint64_t arrivalMs;    // of the first byte; 0 when nothing comes
    };
    // The low half of the control byte matches the count in three cases: 0x30 asks for none, 0x32
    // for two, 0x05 for five, of which just one is there. 0x9F sends back what was written
    // instead.
    const Case cases[] = {
        {"empty source is silent", "", "", 0},
        {"zero count is silent", std::string(1, '\x30'), "", 0},
        {"two bytes after 20 ms", "\x32XYZ", "XY", 20},
        {"count beyond the source gives what is left", "\x05Q", "Q", 0},
        {"echo after 100 ms", "\x9F", "ab", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedDriver driver(clock);
        ScriptedPort& com = driver.AddPort("COM1");
        ByteSource source(reinterpret_cast<const uint8_t*>(c.source.data()), c.source.size());
        SourceDevice dev(source);
        com.SetDevice(&dev);
        serial::CSerialPort port(driver, clock);
        ASSERT_EQ(port.Open("COM1", wire::LINK_BAUD), serial::SP_OK);
        port.WriteBytes(reinterpret_cast<const uint8_t*>("ab"), 2);
        // The timeout exceeds the longest delay, 100 ms, so a late answer is not mistaken for
        // silence.
        EXPECT_EQ(ReadAll(port, 200), c.expected);
        const auto conv = com.Conversation();
        // The choice goes by the expected bytes and not by arrivalMs, because 0 is also a real
        // arrival time, as for the "Q" case. Entry 0 is the tool's write, entry 1 the answer.
        if (c.expected.empty()) {
            EXPECT_EQ(conv.size(), 1u);
        } else {
            ASSERT_EQ(conv.size(), 2u);
            EXPECT_EQ(conv[1].atMs, c.arrivalMs);
        }
    }
}

TEST(ReactiveDeviceTest, SeesTimeAndSpeedOfEveryWrite)
{
    FakeClock clock;
    ScriptedDriver driver(clock);
    ScriptedPort& com = driver.AddPort("COM1");
    std::vector<std::string> seen;
    // Echoes at the link's speed only, a little later each time.
    ReactiveDevice dev([&](ScriptedPort& p, const std::string& bytes) {
        // The write is noted before the echo is sent, so its own number sets the delay: "b" is the
        // second write and comes back after 2 ms, "c" after 3.
        seen.push_back(std::to_string(p.Now()) + " " + std::to_string(p.Baud()) + " " + bytes);
        if (p.Baud() == wire::LINK_BAUD)
            p.Send(bytes, static_cast<uint32_t>(seen.size()));
    });
    com.SetDevice(&dev);
    serial::CSerialPort port(driver, clock);
    ASSERT_EQ(port.Open("COM1", wire::ANNOUNCE_BAUD), serial::SP_OK);
    port.WriteByte('a');
    ASSERT_EQ(port.Open("COM1", wire::LINK_BAUD), serial::SP_OK);
    port.WriteByte('b');
    EXPECT_EQ(ReadAll(port, 50), "b");
    port.WriteByte('c');
    EXPECT_EQ(ReadAll(port, 50), "c");
    // Both opens and the first two writes happen at time 0. The third write is later because the
    // first ReadAll waited for the echo and then for its timeout.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 4800 a", "0 115200 b", "62 115200 c"}));
}

TEST(DeviceScriptTest, ScanThenExchangeOnOneScript)
{
    // The shape of every link exchange: the scan wakes the device at the announce speed, the tool
    // reopens at the link speed and shakes hands; announcements never leak into the exchange.
    FakeClock clock;
    ScriptedDriver driver(clock);
    // COM1 stays silent, so the scan has to try it, close it and go on to COM2.
    driver.AddPort("COM1");
    ScriptedPort& com = driver.AddPort("COM2");
    com.Announce(std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), 2);
    DeviceScript dev;
    // The scan's wake bytes are the script's first step, so the handshake can match only if the
    // scan sent exactly that many.
    dev.Expect(std::string(wire::WAKE_REPEAT, static_cast<char>(wire::WAKE_BYTE)))
        .Expect(wire::W_SYN)
        .Reply(wire::W_SYN, 3);
    com.SetDevice(&dev);
    serial::CSerialPort port(driver, clock);
    ASSERT_EQ(port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::QUERY_SCAN_ATTEMPTS), serial::SP_OK);
    ASSERT_EQ(port.m_szPortName, "COM2");
    ASSERT_EQ(port.Open(port.m_szPortName, wire::LINK_BAUD), serial::SP_OK);
    port.WriteBytes(reinterpret_cast<const uint8_t*>(wire::W_SYN), wire::WORD_LEN);
    uint8_t echo[wire::WORD_LEN + 1] = {};
    ASSERT_TRUE(port.ReadBytesTimeout(wire::TO_SYN_ECHO, echo, wire::WORD_LEN + 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(echo)), wire::W_SYN);
    // The close comes before the checks because the event log below ends with it.
    port.Close();
    EXPECT_TRUE(dev.Finished()) << dev.Error();
    const auto conv = com.Conversation();
    // The two further entries are the handshake word and its reply; announcements take no entry of
    // their own.
    ASSERT_EQ(conv.size(), wire::WAKE_REPEAT + 2u) << com.Transcript();  // the wake bytes go one by one
    for (int i = 0; i < wire::WAKE_REPEAT; ++i)
        EXPECT_EQ(conv[i].baud, wire::ANNOUNCE_BAUD);
    EXPECT_EQ(conv[wire::WAKE_REPEAT].baud, wire::LINK_BAUD);
    EXPECT_EQ(conv[wire::WAKE_REPEAT + 1].dir, Direction::ToTool);
    // COM2 is closed and opened again between the two speeds, rather than changed while open.
    EXPECT_EQ(driver.EventLog(), (std::vector<std::string>{"open COM1", "baud COM1 4800", "close COM1", "open COM2",
                                                           "baud COM2 4800", "close COM2", "open COM2",
                                                           "baud COM2 115200", "close COM2"}));
}
