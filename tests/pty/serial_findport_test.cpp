// Port discovery and wake-up. The scan's logic runs on scripted ports and a fake clock, so every
// time is exact; one pty case keeps the real backend in the loop.
#include "serial/SerialPort.h"
#include "serial/PortEvents.h"
#include "serial/SerialLinux.h"
#include "tests/serial_peer.h"
#include "sim/lib/ScriptedPort.h"
#include "wire/Wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/file.h>
#include <optional>

using namespace ostra;

using namespace serialtest;
using namespace ostra::sim;
namespace fs = std::filesystem;

namespace {

// What a scripted port does during a scan. The last two differ in the first byte heard: a wrong
// one uses up an attempt even when the right one follows directly.
enum class Device {
    Silent,
    Announcing,  // 0xFD every 10 ms
    NoiseFirst,  // 0x55 then 0xFD, every 20 ms
};

// The exact bytes a found port must receive, and the other ports must not. The constructor takes
// the count first, then the character.
const std::string kWake(wire::WAKE_REPEAT, static_cast<char>(wire::WAKE_BYTE));
const std::string kMissing = "/dev/ostra-unplugged";
constexpr uint32_t kAnnouncePeriod = 10;
constexpr uint32_t kNoisePeriod = 20;

// OSTRA_PORTS unset for the life of the object, restored afterwards.
class NoPortsEnv {
public:
    NoPortsEnv()
    {
        // Copied at once, because the pointer from getenv may no longer be valid after unsetenv.
        if (const char* v = std::getenv(serial::PORTS_ENV))
            m_saved = v;
        ::unsetenv(serial::PORTS_ENV);
    }
    ~NoPortsEnv()
    {
        // A variable that was not set stays unset. Setting it to an empty string instead would
        // mean a list with no ports.
        if (m_saved)
            ::setenv(serial::PORTS_ENV, m_saved->c_str(), 1);
    }
    NoPortsEnv(const NoPortsEnv&) = delete;
    NoPortsEnv& operator=(const NoPortsEnv&) = delete;

private:
    std::optional<std::string> m_saved;
};

void Play(sim::ScriptedPort& port, Device d)
{
    switch (d) {
    case Device::Silent: break;
    case Device::Announcing:
        port.Announce(std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), kAnnouncePeriod);
        break;
    case Device::NoiseFirst:
        // Both bytes go out in one burst, so a second attempt finds 0xFD already there: the case
        // with three attempts takes no longer than the one with a single attempt.
        port.Announce(std::string("\x55") + static_cast<char>(wire::ANNOUNCE_BYTE), kNoisePeriod);
        break;
    }
}

}  // namespace

TEST(SerialFindPort, NoPortsGivesSixWithoutWaiting)
{
    sim::FakeClock clock;
    sim::ScriptedDriver driver(clock);
    serial::CSerialPort port(driver, clock);
    // A list is given and it is empty, which is not the same as giving none: the scan does not
    // fall back to another source.
    port.SetPortList({});
    port.m_szPortName = "/dev/somewhere";
    EXPECT_EQ(port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, 3), serial::SP_NO_PORTS);
    EXPECT_EQ(clock.Now(), 0u);
    EXPECT_EQ(port.m_szPortName, "/dev/somewhere");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(driver.Events().empty()) << "no port is touched";
}

TEST(SerialFindPort, Scenarios)
{
    constexpr int kNone = -1;
    constexpr int kGone = -2;  // a name no port has
    struct Case {
        const char* name;
        std::vector<Device> devices;
        std::vector<int> list;  // the port list: device indexes or kGone
        int remembered;         // device index, kGone or kNone
        // Reads allowed on one port: a silent read costs 60 ms, and a wrong byte uses up one
        // attempt.
        int attempts;
        int rc;
        int found;              // device index that must end as m_szPortName and get the wake-up
        uint64_t ms;            // the scan's time on the fake clock
        std::vector<std::string> events;  // opens and closes; "baud" lines left out
    };
    using D = Device;
    // Traced for the first case: after the settling time, silent p0 costs one read of 60 ms, then
    // p1 is heard after 10 ms, giving TO_SCAN_SETTLE + 60 + 10; p2 is not opened. Settling is
    // counted once, however many ports follow. A remembered port that stays silent is paid for
    // twice, from memory and from the list, hence 2 * 60 + 10. With zero or negative attempts
    // ports are opened, but no time goes into reading. A failed scan ends with an open and no
    // close: the last port tried stays open.
    const Case cases[] = {
        {"device on the second of three", {D::Silent, D::Announcing, D::Silent}, {0, 1, 2}, kNone, 1, serial::SP_OK, 1,
         wire::TO_SCAN_SETTLE + 60 + kAnnouncePeriod, {"open p0", "close p0", "open p1", "close p1"}},
        {"remembered port has gone", {D::Silent, D::Announcing}, {0, 1}, kGone, 1, serial::SP_OK, 1,
         wire::TO_SCAN_SETTLE + 60 + kAnnouncePeriod, {"refused gone", "open p0", "close p0", "open p1", "close p1"}},
        {"remembered port comes first", {D::Announcing, D::Announcing}, {0, 1}, 1, 1, serial::SP_OK, 1,
         wire::TO_SCAN_SETTLE + kAnnouncePeriod, {"open p1", "close p1"}},
        {"without memory the list order decides", {D::Announcing, D::Announcing}, {0, 1}, kNone, 1, serial::SP_OK, 0,
         wire::TO_SCAN_SETTLE + kAnnouncePeriod, {"open p0", "close p0"}},
        {"remembered port that stays silent is tried again in the list", {D::Silent, D::Announcing}, {0, 1}, 0, 1,
         serial::SP_OK, 1, wire::TO_SCAN_SETTLE + 2 * 60 + kAnnouncePeriod,
         {"open p0", "close p0", "open p0", "close p0", "open p1", "close p1"}},
        {"listed port that is missing is passed over", {D::Announcing}, {kGone, 0}, kNone, 1, serial::SP_OK, 0,
         wire::TO_SCAN_SETTLE + kAnnouncePeriod, {"refused gone", "open p0", "close p0"}},
        {"other first byte uses the one attempt", {D::NoiseFirst}, {0}, kNone, 1, serial::SP_PORT_UNAVAILABLE, kNone,
         wire::TO_SCAN_SETTLE + kNoisePeriod, {"open p0"}},
        {"other first byte, three attempts", {D::NoiseFirst}, {0}, kNone, 3, serial::SP_OK, 0,
         wire::TO_SCAN_SETTLE + kNoisePeriod, {"open p0", "close p0"}},
        {"no attempts", {D::Announcing, D::Announcing}, {0, 1}, kNone, 0, serial::SP_PORT_UNAVAILABLE, kNone,
         wire::TO_SCAN_SETTLE, {"open p0", "close p0", "open p1"}},
        {"negative attempts", {D::Announcing}, {0}, 0, -1, serial::SP_PORT_UNAVAILABLE, kNone, wire::TO_SCAN_SETTLE,
         {"open p0", "close p0", "open p0"}},
        {"all silent", {D::Silent, D::Silent}, {0, 1}, kNone, 1, serial::SP_PORT_UNAVAILABLE, kNone,
         wire::TO_SCAN_SETTLE + 2 * 60, {"open p0", "close p0", "open p1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FakeClock clock;
        sim::ScriptedDriver driver(clock);
        for (size_t i = 0; i < c.devices.size(); ++i)
            Play(driver.AddPort("p" + std::to_string(i)), c.devices[i]);
        // No port called "gone" is added to the driver, so opening it is refused. kNone must not
        // be passed in: it would give "p-1".
        auto nameOf = [&](int i) { return i == kGone ? std::string("gone") : "p" + std::to_string(i); };
        std::vector<std::string> list;
        for (int i : c.list)
            list.push_back(nameOf(i));

        serial::CSerialPort port(driver, clock);
        port.SetPortList(list);
        if (c.remembered != kNone)
            port.m_szPortName = nameOf(c.remembered);
        const std::string rememberedBefore = port.m_szPortName;
        EXPECT_EQ(port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, c.attempts), c.rc);
        EXPECT_EQ(clock.Now(), c.ms);
        // The remembered port is tried first but does not enter the list: with "gone" remembered,
        // the list still ends as p0, p1.
        EXPECT_EQ(port.m_szPortList, list);
        if (c.rc == serial::SP_OK) {
            EXPECT_EQ(port.m_szPortName, nameOf(c.found));
            EXPECT_FALSE(port.IsOpen());
        } else {
            EXPECT_EQ(port.m_szPortName, rememberedBefore) << "only a successful scan changes it";
        }
        std::vector<std::string> events;
        for (const sim::PortEvent& e : driver.Events()) {
            if (e.kind == sim::PortEvent::Kind::Baud)
                EXPECT_EQ(e.baud, wire::ANNOUNCE_BAUD);
            else
                events.push_back(e.Text());
        }
        EXPECT_EQ(events, c.events);
        for (size_t i = 0; i < c.devices.size(); ++i) {
            SCOPED_TRACE(i);
            sim::ScriptedPort& p = driver.Port(nameOf(static_cast<int>(i)));
            // Written bytes are checked on each port, so a scan that wrote to a silent port, or
            // sent the wake-up after a failed search, would show here.
            const bool woken = c.rc == serial::SP_OK && static_cast<int>(i) == c.found;
            EXPECT_EQ(p.ToolBytes(), woken ? kWake : "");
            for (const sim::WireBytes& w : p.Conversation())
                EXPECT_EQ(w.baud, wire::ANNOUNCE_BAUD) << "the wake-up goes out at the scan's speed";
        }
    }
}

TEST(SerialFindPort, OnlyAnnouncementsAfterTheOpenCount)
{
    // The device announced while the port was closed; those bytes are purged by the open, so the
    // scan hears the next one, not a stale one.
    sim::FakeClock clock;
    sim::ScriptedDriver driver(clock);
    sim::ScriptedPort& p = driver.AddPort("p0");
    p.Announce(std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), 1000, 0);
    serial::CSerialPort port(driver, clock);
    port.SetPortList({"p0"});
    // With a period of 1000 ms no new byte comes within the scan, which is three silent reads of
    // 60 ms after settling. A stale byte from before the open would have ended it early with
    // SP_OK.
    EXPECT_EQ(port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::DOWNLOAD_SCAN_ATTEMPTS),
              serial::SP_PORT_UNAVAILABLE);
    EXPECT_EQ(clock.Now(), wire::TO_SCAN_SETTLE + 3 * 60u);
}

TEST(SerialPortList, GivenListReplacesEnvironmentAndSystem)
{
    sim::FakeClock clock;
    sim::ScriptedDriver driver(clock);
    for (const char* name : {"a", "b"})
        driver.AddPort(name).Announce();
    struct Case {
        const char* name;
        // nullopt means SetPortList is not called. An empty vector means it is called with no
        // ports, and that gives SP_NO_PORTS even with the environment set to "a:b".
        std::optional<std::vector<std::string>> given;
        std::optional<std::string> env;
        int rc;
        std::vector<std::string> scanned;
        std::string found;
    };
    const Case cases[] = {
        {"the driver's ports", std::nullopt, std::nullopt, serial::SP_OK, {"a", "b"}, "a"},
        {"the environment's ports", std::nullopt, "b:a", serial::SP_OK, {"b", "a"}, "b"},
        {"given list over the environment", std::vector<std::string>{"b"}, "a", serial::SP_OK, {"b"}, "b"},
        {"given empty list", std::vector<std::string>{}, "a:b", serial::SP_NO_PORTS, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before env, so it is destroyed after it and puts the tester's own setting back
        // last. Without it the case for the driver's ports would depend on the shell the test runs
        // in.
        NoPortsEnv noEnv;
        std::optional<PortsEnv> env;
        if (c.env)
            env.emplace(*c.env);
        // A new object for each case: a name found earlier would otherwise be remembered and tried
        // ahead of the list.
        serial::CSerialPort port(driver, clock);
        if (c.given)
            port.SetPortList(*c.given);
        EXPECT_EQ(port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::QUERY_SCAN_ATTEMPTS), c.rc);
        EXPECT_EQ(port.m_szPortList, c.scanned);
        EXPECT_EQ(port.m_szPortName, c.found);
    }
}

TEST(SerialPortList, EnvironmentReplacesTheSystemList)
{
    const std::string longName = "/tmp/" + std::string(300, 'p');
    struct Case {
        std::string env;
        std::vector<std::string> expected;
    };
    // Empty fields are dropped at the start, in the middle and at the end: the third case has five
    // fields and gives three names. An empty variable gives an empty list.
    const Case cases[] = {
        {"", {}},
        {"/dev/a", {"/dev/a"}},
        {"/dev/a:/dev/b::/dev/c:", {"/dev/a", "/dev/b", "/dev/c"}},
        {":" + longName, {longName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        PortsEnv env(c.env);
        EXPECT_EQ(serial::ListSerialPorts(), c.expected);
        EXPECT_EQ(serial::SplitPortList(c.env), c.expected);
    }
    // A long list is kept whole.
    std::string many;
    // Each name is followed by a colon, so the list also ends in an empty field that must not
    // count as a 41st port.
    for (int i = 0; i < 40; ++i)
        many += "/dev/p" + std::to_string(i) + ":";
    PortsEnv env(many);
    const auto ports = serial::ListSerialPorts();
    ASSERT_EQ(ports.size(), 40u);
    EXPECT_EQ(ports[39], "/dev/p39");
}

// Builds a small imitation of the kernel's tty class directory, with its device, driver and
// subsystem links, so the listing does not depend on the machine's real ports.
TEST(SerialPortList, SysfsTreeFiltersAndOrders)
{
    const fs::path root = fs::temp_directory_path() / ("ostra-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path cls = root / "class" / "tty";
    const fs::path devices = root / "devices";
    struct Entry {
        const char* name;
        const char* driver;     // nullptr: no device behind it
        const char* subsystem;
    };
    const Entry entries[] = {
        {"tty1", nullptr, nullptr},            {"console", nullptr, nullptr},
        {"ttyUSB0", "ftdi_sio", "usb-serial"}, {"ttyACM0", "cdc_acm", "usb"},
        {"ttyS10", "port", "serial-base"},     {"ttyS2", "serial8250", "platform"},
        {"ttyS3", "serial8250", "platform"},   {"ttyS4", "port", "serial-base"},
    };
    for (const Entry& e : entries) {
        fs::create_directories(cls / e.name);
        if (!e.driver)
            continue;
        const fs::path dev = devices / e.name;
        fs::create_directories(dev);
        fs::create_directories(root / "drivers" / e.driver);
        fs::create_directories(root / "bus" / e.subsystem);
        // The names are carried by the last part of each link's target: for ttyS2 the driver link
        // ends in serial8250.
        fs::create_directory_symlink(root / "drivers" / e.driver, dev / "driver");
        fs::create_directory_symlink(root / "bus" / e.subsystem, dev / "subsystem");
        fs::create_directory_symlink(dev, cls / e.name / "device");
    }
    std::vector<std::string> probed;
    // Only serial-core ports are probed; the USB ones would claim to be placeholders too.
    auto placeholder = [&](const std::string& dev) {
        probed.push_back(dev);
        // True means placeholder: ttyS3 and ttyS4 are dropped from the list, ttyS2 and ttyS10
        // stay.
        return dev != "/dev/ttyS2" && dev != "/dev/ttyS10";
    };
    const auto ports = serial::linux_kernel::PortsFromSysfs(cls.string(), "/dev", placeholder);
    EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}));
    // The order of probing is not part of the check. This sort compares plain characters, so
    // ttyS10 comes before ttyS2 here, while the port list above has them in number order.
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, (std::vector<std::string>{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4"}));
    EXPECT_TRUE(serial::linux_kernel::PortsFromSysfs((root / "absent").string(), "/dev", placeholder).empty());
    fs::remove_all(root);
}

TEST(SerialPortList, NameOrder)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Digits are compared as a number, so 2 comes before 10. Equal numbers with different spelling
    // still need a fixed order: USB01 and USB1 are both 1, and the one with the leading zero goes
    // first. A name is not less than itself, as std::sort requires of a comparison.
    const Case cases[] = {
        {"/dev/ttyS2", "/dev/ttyS10", true}, {"/dev/ttyS10", "/dev/ttyS2", false},
        {"/dev/ttyACM0", "/dev/ttyS0", true}, {"/dev/ttyS0", "/dev/ttyS0", false},
        {"/dev/ttyUSB1", "/dev/ttyUSB01", false}, {"/dev/ttyUSB01", "/dev/ttyUSB1", true},
        {"/dev/ttyS", "/dev/ttyS0", true},     {"/dev/ttyS1a", "/dev/ttyS1b", true},
        {"COM2", "COM10", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(serial::PortNameLess(c.a, c.b), c.less);
    }
}

// ---- The real backend ---------------------------------------------------------------------------

TEST(SerialFindPortPty, FindsWakesAndClosesARealPort)
{
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < 2; ++i) {
        ptys.push_back(std::make_unique<Pty>());
        ASSERT_TRUE(ptys.back()->ok());
    }
    // Declared after ptys, so both peers are destroyed while the terminals still exist. This one
    // has no steps and no announcement, so it stays silent.
    Peer silent(ptys[0]->master(), {});
    Peer device(ptys[1]->master(), {}, "\xFD", kAnnouncePeriod);
    serial::CSerialPort port;
    port.SetPortList({kMissing, ptys[0]->path(), ptys[1]->path()});
    const auto t0 = Clock::now();
    EXPECT_EQ(port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::QUERY_SCAN_ATTEMPTS), serial::SP_OK);
    const long ms = MsSince(t0);
    // The lower bound is the settling time and one 60 ms read on the silent port. The upper bound
    // is loose, since real time includes scheduling delays.
    EXPECT_GE(ms, static_cast<long>(wire::TO_SCAN_SETTLE + 60));
    EXPECT_LE(ms, 600);
    EXPECT_EQ(port.m_szPortName, ptys[1]->path());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(device.WaitReceived(kWake.size(), 1000, 20), kWake);
    EXPECT_EQ(silent.WaitReceived(1, 30), "");
    // Closed: another program may take the port now.
    const int other = ::open(ptys[1]->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file description, so this second open would conflict with a
    // lock still held by port even within one process. LOCK_NB turns that conflict into an error
    // instead of a wait.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// Ports chosen by position: the named ones first, then the system's at a matching position, looked
// up at each scan; the port that answered last is not tried first once its name stands elsewhere.
TEST(SerialFindPort, ByPosition)
{
    sim::FakeClock clock;
    sim::ScriptedDriver driver(clock);
    for (const char* name : {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"})
        driver.AddPort(name);
    driver.SetPosition("/dev/ttyUSB0", "1-1.2");
    driver.SetPosition("/dev/ttyUSB1", "1-1.3");
    driver.SetPosition("/dev/ttyUSB2", "1-1.3:1.1");
    // A position without a wildcard must match in full: 1-1.3 does not take in 1-1.3:1.1.
    EXPECT_EQ(serial::SelectPorts({}, {"1-1.3"}, driver), (std::vector<std::string>{"/dev/ttyUSB1"}));
    EXPECT_EQ(serial::SelectPorts({}, {"1-1.3*"}, driver), (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB2"}));
    // [13] stands for one character, so the pattern matches 1-1.3 but neither 1-1.2 nor 1-1.3:1.1.
    EXPECT_EQ(serial::SelectPorts({"/dev/ttyS0", "/dev/ttyUSB1"}, {"1-1.[13]"}, driver),
              (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB1"}))
        << "named ports stay, a port named and matching counts once";
    EXPECT_TRUE(serial::SelectPorts({}, {"2-*"}, driver).empty());
    // With neither names nor positions the choice is the driver's whole list, unlike a pattern
    // that matches nothing, which gives no ports.
    EXPECT_EQ(serial::SelectPorts({}, {}, driver).size(), 4u);

    driver.Port("/dev/ttyUSB0").Announce();
    // Both adapters announce, before and after the swap, so a scan that went to the wrong one
    // would succeed and be given away by the name it found.
    driver.Port("/dev/ttyUSB1").Announce();
    serial::CSerialPort port(driver, clock);
    port.SetPositions({"1-1.2"});
    ASSERT_EQ(port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, 3), serial::SP_OK);
    EXPECT_EQ(port.m_szPortName, "/dev/ttyUSB0");
    // The adapter moves: ttyUSB0 is now the other socket's, the device at 1-1.2 is ttyUSB1.
    driver.SetPosition("/dev/ttyUSB0", "1-1.3");
    driver.SetPosition("/dev/ttyUSB1", "1-1.2");
    // Marks where the second scan's events begin, since the first scan did open ttyUSB0.
    const size_t before = driver.Events().size();
    ASSERT_EQ(port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, 3), serial::SP_OK);
    EXPECT_EQ(port.m_szPortName, "/dev/ttyUSB1");
    for (size_t i = before; i < driver.Events().size(); ++i)
        EXPECT_NE(driver.Events()[i].port, "/dev/ttyUSB0") << driver.EventLog()[i];
}

TEST(SerialPortList, SysfsPositions)
{
    const fs::path root = fs::temp_directory_path() / ("ostra-sysfs-pos-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path cls = root / "class" / "tty";
    // The position comes from directory names on the way to the tty: 1-1.3 is the USB device, and
    // 1-1.3:1.0 and 1-1.3:1.1 are its interfaces.
    const fs::path usb = root / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / "1-1" / "1-1.3";
    struct Entry {
        const char* name;
        fs::path device;
    } entries[] = {
        {"ttyUSB1", usb / "1-1.3:1.0" / "ttyUSB1"},
        {"ttyUSB2", usb / "1-1.3:1.1" / "ttyUSB2"},
        {"ttyS0", root / "devices" / "platform" / "serial8250"},
    };
    for (const Entry& e : entries) {
        fs::create_directories(e.device);
        fs::create_directories(cls / e.name);
        fs::create_directory_symlink(e.device, cls / e.name / "device");
    }
    // The id files stand in the USB device's directory, two levels above ttyUSB2, so the lookup
    // has to climb from the tty's device link.
    std::ofstream(usb / "idVendor") << "0403\n";
    std::ofstream(usb / "idProduct") << "6010\n";
    const serial::PortDetails first = serial::linux_kernel::DescribeFromSysfs(cls.string(), "/dev/ttyUSB1");
    const serial::PortDetails second = serial::linux_kernel::DescribeFromSysfs(cls.string(), "/dev/ttyUSB2");
    const serial::PortDetails uart = serial::linux_kernel::DescribeFromSysfs(cls.string(), "/dev/ttyS0");
    // Interface 0 gives the device's position alone, while interface 1 adds its own part, which
    // tells two ports of one adapter apart.
    EXPECT_EQ(first.position, "1-1.3");
    EXPECT_EQ(second.position, "1-1.3:1.1");
    EXPECT_EQ(second.usbProduct, "6010");
    EXPECT_EQ(uart.position, "");
    EXPECT_EQ(serial::linux_kernel::DescribeFromSysfs(cls.string(), "/dev/ttyUSB9").position, "");
    fs::remove_all(root);
}

TEST(PortEvents, KernelUevents)
{
    using namespace std::string_literals;
    // Fields are separated by zero bytes, so the literals need the s suffix, which keeps their
    // full length; without it a message would end after its first field.
    const struct {
        std::string message;
        bool port;
    } cases[] = {
        {"add@/devices/pci0000:00/0000:00:03.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0\0ACTION=add\0"
         "DEVPATH=/devices/pci0000:00/0000:00:03.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0\0SUBSYSTEM=tty\0"
         "MAJOR=188\0MINOR=0\0DEVNAME=ttyUSB0\0SEQNUM=1234\0"s,
         true},
        {"remove@/devices/pci0000:00/0000:00:03.0/usb1/1-2/1-2:1.0/tty/ttyACM0\0ACTION=remove\0SUBSYSTEM=tty\0"
         "DEVNAME=ttyACM0\0"s,
         true},
        // The USB device and its interface come first; only the tty says the port is there.
        {"add@/devices/pci0000:00/0000:00:03.0/usb1/1-2\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, false},
        {"add@/devices/pci0000:00/0000:00:03.0/usb1/1-2/1-2:1.0/ttyUSB0\0ACTION=add\0SUBSYSTEM=usb-serial\0"s, false},
        {"change@/devices/virtual/tty/tty0\0ACTION=change\0SUBSYSTEM=tty\0"s, false},
        {"bind@/devices/pci0000:00/usb1/1-2/1-2:1.0\0ACTION=bind\0SUBSYSTEM=usb\0"s, false},
        // udev's own messages on the other group start with its tag, not an action.
        {"libudev\0\xfe\xed\xca\xfe ACTION=add\0SUBSYSTEM=tty\0"s, false},
        {""s, false},
        {"add@/devices/x"s, false},
    };
    // The answer is true for an add or remove whose SUBSYSTEM is tty. A change to an existing tty
    // does not count, and neither does a header without fields, such as "add@/devices/x".
    for (const auto& c : cases)
        EXPECT_EQ(serial::linux_kernel::UeventChangesPorts(c.message), c.port) << c.message.substr(0, 40);
}
