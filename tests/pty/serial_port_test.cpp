// The POSIX backend under CSerialPort, against pseudo-terminals in real time: raw mode, exclusive
// open, purge and close keep the tool's own output, real deadlines, claims kept by the device.
#include "os/Clock.h"
#include "serial/SerialPort.h"
#include "serial/SerialPosix.h"
#include "tests/serial_peer.h"
#include "tests/TestFiles.h"
#include "wire/Wire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

using namespace ostra;

using namespace serialtest;
using namespace std::string_literals;

namespace {

// CPU time of the calling thread: a wait that spins instead of sleeping shows here.
long ThreadCpuMs()
{
    // RUSAGE_THREAD counts the calling thread alone, so time used by helper threads does not show.
    // Callers read it before and after a wait and judge the difference.
    rusage ru{};
    ::getrusage(RUSAGE_THREAD, &ru);
    // User and system microseconds are added before the one division, so two part-milliseconds are
    // not each rounded away: 600 us and 700 us give 1 ms, not 0.
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000L + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000L;
}

}  // namespace

// ---- Open -------------------------------------------------------------------------------------

TEST(SerialOpen, ResultsAndOpenState)
{
    // Three ways an open can go: no such node, a working terminal, and a node that opens but has
    // no terminal settings to change (/dev/null).
    enum class Target { Missing, Pty, NotATerminal };
    struct Case {
        const char* name;
        Target target;
        uint32_t baud;
        int rc;
        bool open;
    };
    // Speed 0 is reported as a bad speed even when the port is missing, so that result wins over
    // the unavailable one. On a port that exists it leaves the port open, so SP_BAD_SPEED does not
    // tell the caller whether there is something to close. An unsupported speed such as 12345 must
    // leave the port closed.
    const Case cases[] = {
        {"missing port", Target::Missing, wire::LINK_BAUD, serial::SP_PORT_UNAVAILABLE, false},
        {"missing port, speed 0", Target::Missing, 0, serial::SP_BAD_SPEED, false},
        {"speed 0 leaves it open", Target::Pty, 0, serial::SP_BAD_SPEED, true},
        {"unsupported speed", Target::Pty, 12345, serial::SP_PORT_UNAVAILABLE, false},
        {"not a terminal", Target::NotATerminal, 4800, serial::SP_PORT_UNAVAILABLE, false},
        {"announce speed", Target::Pty, 4800, serial::SP_OK, true},
        {"link speed", Target::Pty, 115200, serial::SP_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty(false);
        ASSERT_TRUE(pty.ok());
        const std::string path = c.target == Target::Pty       ? pty.path()
                                 : c.target == Target::Missing ? "/dev/ostra-no-such-port"
                                                               : "/dev/null";
        serial::CSerialPort port;
        EXPECT_EQ(port.Open(path, c.baud), c.rc);
        EXPECT_EQ(port.IsOpen(), c.open);
        // Only the third row gets here. The missing port with speed 0 has no open port whose
        // settings could be looked at.
        if (c.baud == 0 && c.open) {
            // Unconfigured: a fresh pty is still in line mode.
            EXPECT_TRUE(pty.Settings().c_lflag & ICANON);
        }
    }
}

TEST(SerialOpen, RawEightNOneAtEachSpeedKeepingFlowControl)
{
    Pty pty(false);
    ASSERT_TRUE(pty.ok());
    termios before = pty.Settings();
    // Starts the port from flags that Open has to treat differently: parity and the second stop
    // bit must be gone afterwards, hardware flow control must still be there.
    before.c_cflag |= CRTSCTS | PARENB | CSTOPB;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &before), 0);

    serial::CSerialPort port;
    // The same object re-opens the same port at another speed (it closes first).
    const std::pair<uint32_t, speed_t> speeds[] = {{4800, B4800}, {115200, B115200}, {4800, B4800}};
    // 4800 comes twice, so the speed is changed upwards and back down on one object, with no Close
    // call in between.
    for (const auto& [baud, code] : speeds) {
        SCOPED_TRACE(baud);
        ASSERT_EQ(port.Open(pty.path(), baud), serial::SP_OK);
        const termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), code);
        EXPECT_EQ(cfgetispeed(&t), code);
        // The character size is a field of several bits and must be compared whole under its mask.
        // CS7 shares a bit with CS8, so a plain test for CS8 being non-zero would accept seven
        // data bits.
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
        // CLOCAL ignores the modem lines and CREAD turns the receiver on; both are needed to read
        // from a link that drives no carrier signal.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_TRUE(t.c_cflag & CRTSCTS) << "hardware flow control is the port's own setting";
        // Each of these flags would hold back, return or act on binary data. ICANON keeps bytes
        // until a line ends, ECHO sends them back, and ISIG turns byte 3 into a signal.
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
        // ICRNL would turn 0x0D into 0x0A, IXON would swallow 0x11 and 0x13 as flow control, and
        // ISTRIP would clear the top bit of each byte.
        EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | ISTRIP));
        EXPECT_FALSE(t.c_oflag & OPOST);
    }
}

TEST(SerialOpen, SecondOpenerIsRefusedUntilTheFirstCloses)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    serial::CSerialPort first, second;
    ASSERT_EQ(first.Open(pty.path(), 115200), serial::SP_OK);
    EXPECT_EQ(second.Open(pty.path(), 115200), serial::SP_PORT_UNAVAILABLE);
    // A refused open must leave the object closed, not holding a descriptor it may not use.
    EXPECT_FALSE(second.IsOpen());
    // Another program's lock counts the same.
    first.Close();
    EXPECT_EQ(second.Open(pty.path(), 115200), serial::SP_OK);
    // A flock belongs to the open file description, so this separate open conflicts with the
    // port's lock even though both live in one process. The open itself is expected to succeed
    // while the port is in use; only the lock is refused.
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    second.Close();
    // The lock that failed above now succeeds, and the test keeps it. That is what makes the next
    // Open fail, although no CSerialPort has the port open.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "Close releases the port";
    EXPECT_EQ(first.Open(pty.path(), 115200), serial::SP_PORT_UNAVAILABLE);
    ::close(other);
}

TEST(SerialOpen, BytesSentBeforeTheOpenAreNeverRead)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // A step with an empty trigger is sent without waiting, so OLD goes out by itself. NEW is held
    // until the peer has received "go".
    Peer peer(pty.master(), {{"", "OLD"}, {"go", "NEW"}});
    // Let the stale bytes reach the port's input queue first.
    pollfd p{pty.slave(), POLLIN, 0};
    // Without this wait OLD could arrive after Open had discarded the old input, and the read
    // would then rightly return it.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    serial::CSerialPort port;
    ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
    port.WriteBytes(reinterpret_cast<const uint8_t*>("go"), 2);
    uint8_t buf[6];
    std::memset(buf, '.', sizeof buf);
    // Six bytes are asked for though three are expected, so any stale bytes that survived would
    // show in the buffer. The read ends by silence after NEW, still counts as a success and leaves
    // the last three dots alone.
    ASSERT_TRUE(port.ReadBytesTimeout(300, buf, 6));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "NEW...");
}

// ---- Reads ------------------------------------------------------------------------------------

// One low-level read, started right after the peer is triggered; the peer's script times the bytes.
TEST(SerialRead, CompletionRules)
{
    struct Case {
        const char* name;
        std::vector<Step> script;  // after the trigger "g"
        uint32_t count;
        std::string expected;  // the buffer afterwards; '.' = untouched
        long minMs, maxMs;
    };
    // The windows follow from two limits: about 50 ms of silence after a byte, and a total of 50
    // ms plus 10 ms per byte asked for. In the third row B comes at 30 ms, silence ends the read
    // near 80, and C at 120 is too late. In the last row bytes come at 0, 40, 80, 120 and 160 ms;
    // no gap reaches 50, but the total for ten bytes is 150, so E is missed.
    const Case cases[] = {
        {"all bytes at once", {{"g", "ABC"}}, 3, "ABC", 0, 40},
        {"two of three, then silence", {{"g", "AB"}}, 3, "AB.", 45, 90},
        {"silence after a gap ends it", {{"g", "A"}, {"", "B", 30}, {"", "C", 90}}, 10, "AB........", 75, 110},
        {"total time ends a trickle",
         {{"g", "A"}, {"", "B", 40}, {"", "C", 40}, {"", "D", 40}, {"", "E", 40}},
         10,
         "ABCD......",
         145,
         190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        serial::CSerialPort port;
        ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
        Peer peer(pty.master(), c.script);
        std::vector<uint8_t> buf(c.count, '.');
        port.WriteByte('g');
        // The clock starts after the trigger was written, so the peer may already be answering.
        // The lower bounds therefore sit 5 ms below the nominal 50, 80 and 150.
        const auto t0 = Clock::now();
        // A partial read also returns SP_OK. The result does not say how many bytes came, so a
        // caller sees it only from what changed in the buffer.
        EXPECT_EQ(port.ReadBytes(buf.data(), c.count), serial::SP_OK);
        const long ms = MsSince(t0);
        EXPECT_EQ(std::string(buf.begin(), buf.end()), c.expected);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
    }
}

TEST(SerialRead, SilentLineDurations)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    serial::CSerialPort port;
    ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
    // One buffer serves all the rows and is never refilled, so a stray store in any of them is
    // caught by the check that follows it.
    uint8_t buf[3] = {'x', 'y', 'z'};
    struct Case {
        const char* name;
        std::function<bool()> op;  // true when it reported what a silent line should
        long minMs, maxMs;
    };
    // The time-out forms repeat whole low-level reads until the time has passed, so they overrun
    // rather than cut a read short. With 60 ms for one byte, a time-out of 50 takes 60 and one of
    // 100 takes 120; with 80 ms for three bytes, 100 takes 160. The lower bounds allow 1 ms of
    // rounding.
    const Case cases[] = {
        {"ReadByte: one 60 ms read", [&] { return port.ReadByte(buf) == serial::SP_READ_ERROR; }, 59, 150},
        {"ReadBytes(3): 80 ms", [&] { return port.ReadBytes(buf, 3) == serial::SP_READ_ERROR; }, 79, 170},
        {"ReadByteTimeout(50): one read", [&] { return !port.ReadByteTimeout(50, buf); }, 59, 150},
        {"ReadByteTimeout(100): two reads", [&] { return !port.ReadByteTimeout(100, buf); }, 119, 250},
        {"ReadBytesTimeout(100, 3): two reads", [&] { return !port.ReadBytesTimeout(100, buf, 3); }, 159, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = Clock::now();
        EXPECT_TRUE(c.op());
        const long ms = MsSince(t0);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "xyz") << "a read of nothing stores nothing";
    }
}

TEST(SerialRead, TimeoutReadReturnsTheFirstPartialDelivery)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    serial::CSerialPort port;
    ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
    // The two bytes come after the first read timed out, within the second.
    Peer peer(pty.master(), {{"g", "AB", 100}});
    uint8_t buf[3] = {'#', '#', '#'};
    port.WriteByte('g');
    const auto t0 = Clock::now();
    EXPECT_TRUE(port.ReadBytesTimeout(1000, buf, 3));
    // The second read ends about 50 ms after its last byte, near 150 ms in all. A read that went
    // on waiting for the third byte would run to the full second.
    EXPECT_LT(MsSince(t0), 400);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "AB#");
}

TEST(SystemClockTest, CountsAndSleepsMilliseconds)
{
    os::IClock& clock = os::SystemClock();
    const uint32_t t0 = clock.TickMs();
    const auto w0 = Clock::now();
    clock.SleepMs(30);
    // Unsigned subtraction stays right when the 32-bit tick count wraps: from 0xFFFFFFF0 to
    // 0x0000000E is 30.
    const uint32_t d = clock.TickMs() - t0;
    EXPECT_GE(MsSince(w0), 30);
    EXPECT_GE(d, 29u);
    EXPECT_LE(d, 200u);
}

// ---- Closed and vanished ports ----------------------------------------------------------------

TEST(SerialClosed, EveryOperationReportsNoPort)
{
    // Never opened, so these results come from the object's own state and not from a device that
    // failed.
    serial::CSerialPort port;
    EXPECT_FALSE(port.IsOpen());
    uint8_t buf[3] = {'a', 'b', 'c'};
    const uint8_t out[2] = {1, 2};
    EXPECT_EQ(port.ReadByte(buf), serial::SP_PORT_UNAVAILABLE);
    EXPECT_EQ(port.ReadBytes(buf, 3), serial::SP_PORT_UNAVAILABLE);
    EXPECT_EQ(port.WriteByte(7), serial::SP_PORT_UNAVAILABLE);
    EXPECT_EQ(port.WriteBytes(out, 2), serial::SP_PORT_UNAVAILABLE);
    // Purge and Close give no result to check here. They only have to return, and a second Close
    // must do no harm.
    port.Purge();
    port.Close();
    port.Close();
    // A closed port still uses up the time-out, so a caller that polls in a loop keeps its pace
    // instead of running hot. With 0 the call must come back promptly.
    for (uint32_t timeout : {0u, 50u, 300u}) {
        SCOPED_TRACE(timeout);
        const long cpu0 = ThreadCpuMs();
        const auto t0 = Clock::now();
        EXPECT_FALSE(port.ReadBytesTimeout(timeout, buf, 3));
        const long ms = MsSince(t0);
        EXPECT_GE(ms, static_cast<long>(timeout) - 1) << "waits out the time-out";
        EXPECT_LE(ms, static_cast<long>(timeout) + 100);
        // A spin shows even on a loaded machine; a sleep costs next to nothing.
        EXPECT_LT(ThreadCpuMs() - cpu0, 10) << "sleeps, does not spin";
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
}

TEST(SerialVanished, ErrorsNotHangs)
{
    struct Case {
        const char* name;
        std::function<bool(serial::CSerialPort&)> op;  // true when it reported the dead line
    };
    const uint8_t out[4] = {1, 2, 3, 4};
    // A dead line gives read and write errors, not SP_PORT_UNAVAILABLE, which belongs to a port
    // that is not open. Purge must leave the object open: only Close changes that state, even when
    // the device is gone.
    const Case cases[] = {
        {"ReadByte", [](serial::CSerialPort& p) { uint8_t b; return p.ReadByte(&b) == serial::SP_READ_ERROR; }},
        {"ReadBytes", [](serial::CSerialPort& p) { uint8_t b[3]; return p.ReadBytes(b, 3) == serial::SP_READ_ERROR; }},
        {"ReadByteTimeout", [](serial::CSerialPort& p) { uint8_t b; return !p.ReadByteTimeout(100, &b); }},
        {"WriteByte", [](serial::CSerialPort& p) { return p.WriteByte(1) == serial::SP_WRITE_ERROR; }},
        {"WriteBytes", [&](serial::CSerialPort& p) { return p.WriteBytes(out, 4) == serial::SP_WRITE_ERROR; }},
        {"Purge", [](serial::CSerialPort& p) { p.Purge(); return p.IsOpen(); }},
        {"Close", [](serial::CSerialPort& p) { p.Close(); return !p.IsOpen(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh pair, because closing the master ends that terminal for good.
        Pty pty;
        ASSERT_TRUE(pty.ok());
        serial::CSerialPort port;
        ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
        pty.CloseMaster();
        const auto t0 = Clock::now();
        EXPECT_TRUE(c.op(port));
        EXPECT_LE(MsSince(t0), 400);
    }
}

// A hang-up (the pty's master closing, as a pulled adapter does to its port) ends a wait at once and
// is told apart from silence.
TEST(SerialVanished, HangUpEndsAWaitAtOnce)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    serial::CSerialPort port;
    ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
    EXPECT_FALSE(port.DeviceGone());
    uint8_t b;
    EXPECT_FALSE(port.ReadByteTimeout(60, &b));
    EXPECT_FALSE(port.DeviceGone()) << "silence is not a hang-up";
    constexpr long UNPLUG_MS = 30;
    // The hang-up has to come from a second thread, as this one will be blocked inside the read
    // when it happens.
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(UNPLUG_MS));
        pty.CloseMaster();
    });
    // Taken on the reading thread, so the helper's own work is not counted against the wait.
    const long cpu0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    EXPECT_FALSE(port.ReadByteTimeout(1000, &b));
    const long ms = MsSince(t0);
    const long cpu = ThreadCpuMs() - cpu0;
    // Joined before the checks: the helper uses pty by reference, and destroying a thread that was
    // not joined ends the program.
    unplug.join();
    EXPECT_GE(ms, UNPLUG_MS - 1);
    EXPECT_LE(ms, 200) << "a hang-up is not waited out like silence";
    EXPECT_LT(cpu, 10) << "the wait before it sleeps";
    EXPECT_TRUE(port.DeviceGone());
    EXPECT_EQ(port.WriteByte(1), serial::SP_WRITE_ERROR);
    // The hang-up is remembered while the port stays open, so a one-second time-out now ends at
    // once. This differs from a closed port, where the same call waits the time out.
    const auto t1 = Clock::now();
    EXPECT_FALSE(port.ReadByteTimeout(1000, &b));
    EXPECT_LE(MsSince(t1), 50) << "later reads fail at once";
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // Close forgets the hang-up, so the flag speaks only of the port that is open now.
    EXPECT_FALSE(port.DeviceGone());
}

// Every port a scan or a download opens is left with the settings it had: a console or a modem on
// another port keeps working.
TEST(SerialClose, PortKeepsItsSettings)
{
    Pty pty(false);
    ASSERT_TRUE(pty.ok());
    // The values picked here differ from what Open sets: another speed, line mode with echo, seven
    // bits with parity, and unusual VMIN and VTIME. A field that is not put back then shows up as
    // a difference.
    termios before = pty.Settings();
    ::cfsetispeed(&before, B9600);
    ::cfsetospeed(&before, B9600);
    before.c_lflag |= ICANON | ECHO;
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
    before.c_cc[VMIN] = 4;
    before.c_cc[VTIME] = 7;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &before), 0);
    // Read back because a terminal driver need not accept each flag as asked. The later comparison
    // must use what the port really had, not what was requested.
    before = pty.Settings();

    // Two ways to touch a port: one leaves it open when the object dies, the other has the scan do
    // the opening and find nothing.
    const std::pair<const char*, std::function<void(serial::CSerialPort&)>> uses[] = {
        {"open at the link speed",
         [&](serial::CSerialPort& p) { ASSERT_EQ(p.Open(pty.path(), wire::LINK_BAUD), serial::SP_OK); }},
        {"scan that finds nothing",
         [&](serial::CSerialPort& p) {
             p.SetPortList({pty.path()});
             EXPECT_EQ(p.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, 1), serial::SP_PORT_UNAVAILABLE);
         }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        {
            // The inner block ends the object's life before the settings are read. In the first
            // use nobody calls Close, so it is the destructor that has to restore them.
            serial::CSerialPort port;
            // An ASSERT that fails inside the lambda leaves only the lambda, so the settings are
            // still compared afterwards.
            use(port);
        }
        const termios after = pty.Settings();
        EXPECT_EQ(cfgetospeed(&after), B9600);
        EXPECT_EQ(cfgetispeed(&after), B9600);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc));
    }
}

// ---- Writes, purge, close ---------------------------------------------------------------------

TEST(SerialWrite, PurgeNeverDropsAJustWrittenByte)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    serial::CSerialPort port;
    ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
    Peer peer(pty.master(), {});
    // Losing a byte here would be a matter of timing, so one round proves little; many rounds give
    // a race the chance to show.
    constexpr int rounds = 3000;
    std::string sent;
    for (int i = 0; i < rounds; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        ASSERT_EQ(port.WriteByte(b), serial::SP_OK);
        // Purge may discard received input only. If it also flushed output, the byte written just
        // before could vanish on its way to the peer.
        port.Purge();
        sent += static_cast<char>(b);
    }
    EXPECT_EQ(peer.WaitReceived(rounds, 2000), sent);
}

TEST(SerialWrite, PurgeDiscardsReceivedInput)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    serial::CSerialPort port;
    ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
    // The peer is started after Open, so Open's own discarding of old input cannot be what removes
    // these bytes.
    Peer peer(pty.master(), {{"", "XYZ"}});
    // The test's own descriptor sees the same input queue as the port.
    pollfd p{pty.slave(), POLLIN, 0};
    // Purge must find the bytes already queued. If they came later, the read below would return
    // them and the test would fail for the wrong reason.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    port.Purge();
    uint8_t b;
    EXPECT_FALSE(port.ReadByteTimeout(50, &b));
}

TEST(SerialWrite, WholeBufferAndCloseKeepsOutput)
{
    struct Case {
        const char* name;
        uint32_t size;
        bool closeAtOnce;
        int deafMs;  // the far side starts reading late: the pty takes only part in one write
    };
    // The middle row closes while the peer may not have read anything yet, so Close must not throw
    // away pending output. The last row is larger than the terminal takes at once with nobody
    // reading for 100 ms, so WriteBytes has to wait and go on from where it stopped.
    const Case cases[] = {
        {"one byte", 1, false, 0},
        {"packet, closed at once", 1025, true, 0},
        {"continued after the line filled up", 60000, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        serial::CSerialPort port;
        ASSERT_EQ(port.Open(pty.path(), 115200), serial::SP_OK);
        Peer peer(pty.master(), {}, {}, 0, c.deafMs);
        std::string data(c.size, '\0');
        // The pattern steps by 7 and shifts by one more each 256 bytes, so a lost or repeated
        // block of 256 shows too: byte 0 is 0, byte 256 is 1792 + 1, which is 1 after the cut to
        // eight bits.
        for (uint32_t i = 0; i < c.size; ++i)
            data[i] = static_cast<char>(i * 7 + i / 256);
        // Success is the full byte count, not SP_OK; a short count would mean the rest was given
        // up.
        EXPECT_EQ(port.WriteBytes(reinterpret_cast<const uint8_t*>(data.data()), c.size), static_cast<int>(c.size));
        if (c.closeAtOnce)
            port.Close();
        EXPECT_EQ(peer.WaitReceived(c.size, 3000), data);
    }
}

// ---- Claims -----------------------------------------------------------------------------------

namespace {

// A directory of its own for lock files and links, named by OSTRA_LOCK_DIR while the object lives.
class ClaimDir {
public:
    ClaimDir()
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/ostra-claims-XXXXXX";
        m_path = ::mkdtemp(tmpl);
        ::setenv("OSTRA_LOCK_DIR", m_path.c_str(), 1);
    }
    // The variable holds for the whole process, so two of these objects must not overlap. The
    // tests declare theirs first, which makes it the last local destroyed, after the ports and
    // claims that use the directory.
    ~ClaimDir()
    {
        ::unsetenv("OSTRA_LOCK_DIR");
        // remove_all deletes symbolic links themselves and does not follow them, so the devices
        // they point to are untouched.
        std::filesystem::remove_all(m_path);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }
    // A symbolic link here to target.
    std::string Link(const std::string& name, const std::string& target) const
    {
        const std::string at = *this / name;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
        return at;
    }

private:
    std::string m_path;
};

}  // namespace

// A claim is kept by the device: every path that leads to one port gives one key, two ports two.
TEST(PortClaimKey, OneKeyPerDevice)
{
    ClaimDir dir;
    Pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    const std::string link = dir.Link("by-id", a.path());
    const std::string chain = dir.Link("chain", link);
    const std::string key = serial::posix::ClaimKey(a.path());
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(key.rfind("char-", 0), 0u) << key;
    EXPECT_EQ(serial::posix::ClaimKey(link), key);
    EXPECT_EQ(serial::posix::ClaimKey(chain), key);
    EXPECT_NE(serial::posix::ClaimKey(b.path()), key);

    // Not a device: the path it leads to, or the path as given when it leads nowhere.
    std::ofstream(dir / "file") << "x";
    // Compared with the canonical path, since the temporary directory may itself be reached
    // through a link.
    EXPECT_EQ(serial::posix::ClaimKey(dir.Link("to-file", dir / "file")), std::filesystem::canonical(dir / "file"));
    EXPECT_EQ(serial::posix::ClaimKey("/dev/ostra-no-such-port"), "/dev/ostra-no-such-port");
}

// Two processes naming one port by two paths meet on one lock file, in its format; a claim left by
// a process that ended is taken over.
TEST(PortClaimKey, TwoNamesInTwoProcessesMeetOnOneLockFile)
{
    ClaimDir dir;
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::string link = dir.Link("ttyLINK", pty.path());
    // Two pipes keep the processes in step: claimed carries the child's answer, and release keeps
    // the child alive until the parent closes its end.
    int claimed[2], release[2];
    ASSERT_EQ(::pipe(claimed), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each side closes the ends it does not use. If the child kept its copy of the release write
    // end, its read would never see the end of the pipe; if the parent kept the claimed write end,
    // a child that died early would leave it waiting.
    if (child == 0) {
        ::close(claimed[0]);
        ::close(release[1]);
        long holder = 0;
        const char ok = serial::posix::Claim(serial::posix::ClaimKey(link), holder) ? 'y' : 'n';
        (void)!::write(claimed[1], &ok, 1);
        // The read returns when the parent closes its end. Leaving by _exit skips destructors, so
        // the child does not delete the lock directory the parent is still using.
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);  // ends holding the claim
    }
    ::close(claimed[1]);
    ::close(release[0]);
    char ok = 0;
    ASSERT_EQ(::read(claimed[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');

    const std::string key = serial::posix::ClaimKey(pty.path());
    const std::string file = serial::posix::ClaimFilePath(key);
    EXPECT_EQ(file, dir / ("LCK.." + key));
    // Ten columns, a newline and the terminator need 12 bytes. A process number of 1234 is written
    // as six spaces, the digits and a newline.
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(child));
    EXPECT_EQ(testsim::ReadText(file), text);
    EXPECT_EQ(serial::posix::ClaimHolder(key), child);
    long holder = 0;
    // The child claimed through the link and the parent asks by the direct path; both lead to one
    // key, so the parent is refused and learns the child's number.
    EXPECT_FALSE(serial::posix::Claim(key, holder));
    EXPECT_EQ(holder, child);

    ::close(release[1]);
    // The child must be reaped and not merely finished: until then its process number still
    // exists, and the claim could look alive.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ::close(claimed[0]);
    EXPECT_TRUE(serial::posix::Claim(key, holder)) << "a dead process's claim is taken over";
    // The file now names this process, yet the holder is 0: the function reports other processes
    // only, not the caller's own claim.
    EXPECT_EQ(serial::posix::ClaimHolder(key), 0);
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    EXPECT_EQ(testsim::ReadText(file), text);
    serial::posix::ReleaseClaim(key);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Within one process: a thread's claims of one device nest whatever it is called; another thread is
// refused and told under which name the device is held; the last release frees it for everyone.
TEST(PortClaimTable, OneDeviceOneUserThread)
{
    ClaimDir dir;
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::string link = dir.Link("ttyLINK", pty.path());
    serial::ISerialDriver& driver = serial::PlatformSerialDriver();
    const std::string file = serial::posix::ClaimFilePath(driver.ClaimKey(pty.path()));
    // The claim is tried on a thread of its own, as a claim from this thread would simply nest.
    // Only the answer is kept; the claim object itself ends with the statement.
    auto otherThreadTakes = [&](const std::string& name, serial::ClaimRefusal* refusal) {
        bool taken = false;
        std::thread([&] { taken = static_cast<bool>(serial::CPortClaim::Take(driver, name, refusal)); }).join();
        return taken;
    };

    serial::CPortClaim first = serial::CPortClaim::Take(driver, link);
    ASSERT_TRUE(first);
    serial::CPortClaim nested = serial::CPortClaim::Take(driver, pty.path());
    EXPECT_TRUE(nested);
    EXPECT_TRUE(std::filesystem::exists(file));
    serial::ClaimRefusal refusal;
    EXPECT_FALSE(otherThreadTakes(pty.path(), &refusal));
    // The refusal gives the name the device was first claimed under, not the one just asked for,
    // so a user can see that two names mean one port.
    EXPECT_EQ(refusal.sameAs, link);
    EXPECT_EQ(refusal.process, static_cast<long>(::getpid()));

    // The outer claim is released before the nested one on purpose: the order does not matter,
    // only that the last one is gone.
    first.Release();
    EXPECT_FALSE(otherThreadTakes(link, nullptr)) << "the nested claim still holds the device";
    EXPECT_TRUE(std::filesystem::exists(file));
    nested.Release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(otherThreadTakes(pty.path(), nullptr));
}

// Listening is using: a port another thread holds under another name is not opened, and the scan
// says who holds it; a port found while held stays claimed after it is closed, until released.
TEST(PortClaimTable, ScansClaimEveryPortTheyOpen)
{
    ClaimDir dir;
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::string link = dir.Link("ttyLINK", pty.path());
    serial::ISerialDriver& driver = serial::PlatformSerialDriver();
    const std::string file = serial::posix::ClaimFilePath(driver.ClaimKey(pty.path()));

    serial::CSerialPort listener;
    ASSERT_EQ(listener.Open(link, wire::ANNOUNCE_BAUD), serial::SP_OK);
    EXPECT_TRUE(std::filesystem::exists(file)) << "opened without its claim";
    std::vector<serial::ScanNote> notes;
    // A second thread is needed for the refusal. The notes need no lock, because they are read
    // only after the join.
    std::thread([&] {
        serial::CSerialPort other;
        other.SetScanObserver([&](const serial::ScanNote& n) { notes.push_back(n); });
        EXPECT_EQ(other.Probe(pty.path(), wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, 1), serial::ScanNote::Kind::InUse);
    }).join();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].holder, static_cast<long>(::getpid()));
    listener.Close();
    EXPECT_FALSE(std::filesystem::exists(file)) << "closing gives the claim back";

    // Started only after the listener has closed, with no script but with the announce byte to
    // send, so the scan has something to find.
    Peer peer(pty.master(), {}, std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), 10);
    serial::CSerialPort finder;
    finder.SetPortList({link});
    // Set before the scan, so that the claim taken while scanning outlives the close at its end.
    finder.HoldClaim(true);
    ASSERT_EQ(finder.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, 3), serial::SP_OK);
    // A successful FindPort still leaves the port closed; the caller has to open it, and the held
    // claim keeps others out until then.
    EXPECT_FALSE(finder.IsOpen());
    EXPECT_TRUE(std::filesystem::exists(file)) << "the found port is held across the close";
    finder.ReleaseClaim();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A held port never follows its name to another device (a link re-pointed, a tty number the next
// device took): it is not opened again until the claim is released.
TEST(SerialHold, NeverFollowsItsNameToAnotherDevice)
{
    ClaimDir dir;
    Pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    const std::string link = dir.Link("port", a.path());
    serial::CSerialPort port;
    port.HoldClaim(true);
    ASSERT_EQ(port.Open(link, wire::LINK_BAUD), serial::SP_OK);
    port.Close();
    // The link is moved to the second terminal while the port is closed but still claimed, so the
    // name is the same and the device behind it is not.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(b.path().c_str(), link.c_str()), 0);
    // The second terminal is free, so this refusal comes from the held claim and not from another
    // user.
    EXPECT_EQ(port.Open(link, wire::LINK_BAUD), serial::SP_PORT_UNAVAILABLE);
    EXPECT_TRUE(port.DeviceReplaced());
    EXPECT_TRUE(port.DeviceGone());
    port.ReleaseClaim();
    // Releasing the claim also forgets the old device, so the same name may now open whatever it
    // leads to.
    EXPECT_FALSE(port.DeviceReplaced());
    EXPECT_EQ(port.Open(link, wire::LINK_BAUD), serial::SP_OK);
    port.Close();
}
