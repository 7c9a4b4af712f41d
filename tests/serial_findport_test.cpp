/*
 * Runs the port scan against pseudo-terminals with scripted peers, and the port listing against an
 * environment list and a made-up sysfs tree. A scan test publishes its list through PortsEnv,
 * calls FindPort, then checks the result code, the elapsed time, the remembered name and the bytes
 * that reached the peers. The list has to be in place before the call and stay there until it
 * returns. Listing tests use no peers and check which names are kept and in what order. The
 * environment variable belongs to the whole process, so these tests cannot share one process in
 * parallel.
 */
#include "link/Link.h"
#include "serial/SerialBackend.h"
#include "serial/SerialPort.h"
#include "serial_peer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace serialtest;
namespace fs = std::filesystem;

namespace {

// What a scripted peer does on its line. NoiseFirst also sends the announce byte, but never as the
// first byte of a burst.
enum class Device {
    Silent,
    Announcing,      // 0xFD every 10 ms
    NoiseFirst,      // 0x55 then 0xFD, every 20 ms
};

const std::string kWake = "\xFE\xFE\xFE";
// Must not exist on the machine that runs the tests, because it stands for a port that has been
// unplugged.
const std::string kMissing = "/dev/ostra-unplugged";

}  // namespace

TEST(SerialFindPort, NoPortsGivesSixWithoutWaiting)
{
    PortsEnv env("");
    CSerialPort port;
    port.m_szPortName = "/dev/somewhere";
    const auto t0 = Clock::now();
    EXPECT_EQ(port.FindPort(ANNOUNCE_BYTE, ANNOUNCE_BAUD, 3), SP_NO_PORTS);
    // The scans below take at least 100 ms, even with no attempts allowed, so this bound shows
    // that the wait is skipped.
    EXPECT_LT(MsSince(t0), 50);
    EXPECT_EQ(port.m_szPortName, "/dev/somewhere");
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialFindPort, Scenarios)
{
    constexpr int kNone = -1;
    constexpr int kGone = -2;  // a path that no longer exists
    struct Case {
        const char* name;
        std::vector<Device> devices;
        // Kept apart from the devices so that a row can also list a path with no device behind it.
        std::vector<int> list;  // the port list: device indexes or kGone
        int remembered;         // device index, kGone or kNone
        int attempts;
        int rc;
        int found;              // device index that must end as m_szPortName and get the wake-up
        // The lower bounds start at 100 ms, and some rows add 60 ms for a silent port that is
        // listened to before the scan ends: 160 ms when the second port answers, 220 ms when both
        // of two are silent. The upper bounds leave room for a slow machine.
        long minMs, maxMs;
    };
    using D = Device;
    // An attempt is judged by the first byte heard: 0x55 spends it, so NoiseFirst fails with one
    // attempt and is found with three. Zero or negative attempts find nothing, even on an
    // announcing port.
    const Case cases[] = {
        {"device on the second of three", {D::Silent, D::Announcing, D::Silent}, {0, 1, 2}, kNone, 1, SP_OK, 1,
         100 + 60, 600},
        {"remembered port has gone", {D::Silent, D::Announcing}, {0, 1}, kGone, 1, SP_OK, 1, 100, 600},
        {"remembered port comes first", {D::Announcing, D::Announcing}, {0, 1}, 1, 1, SP_OK, 1, 100, 400},
        {"without memory the list order decides", {D::Announcing, D::Announcing}, {0, 1}, kNone, 1, SP_OK, 0,
         100, 400},
        {"listed port that is missing is passed over", {D::Announcing}, {kGone, 0}, kNone, 1, SP_OK, 0, 100, 400},
        {"other first byte uses the one attempt", {D::NoiseFirst}, {0}, kNone, 1, SP_PORT_UNAVAILABLE, kNone, 100,
         400},
        {"other first byte, three attempts", {D::NoiseFirst}, {0}, kNone, 3, SP_OK, 0, 100, 500},
        {"no attempts", {D::Announcing, D::Announcing}, {0, 1}, kNone, 0, SP_PORT_UNAVAILABLE, kNone, 100, 300},
        {"negative attempts", {D::Announcing}, {0}, 0, -1, SP_PORT_UNAVAILABLE, kNone, 100, 300},
        {"all silent", {D::Silent, D::Silent}, {0, 1}, kNone, 1, SP_PORT_UNAVAILABLE, kNone, 100 + 2 * 60, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The terminals are declared before the peers so that they are destroyed after them. Each
        // peer's thread has then been joined before the descriptor it polls is closed.
        std::vector<std::unique_ptr<Pty>> ptys;
        std::vector<std::unique_ptr<Peer>> peers;
        for (Device d : c.devices) {
            ptys.push_back(std::make_unique<Pty>());
            ASSERT_TRUE(ptys.back()->ok());
            const int m = ptys.back()->master();
            switch (d) {
            case Device::Silent: peers.push_back(std::make_unique<Peer>(m, std::vector<Step>{})); break;
            case Device::Announcing: peers.push_back(std::make_unique<Peer>(m, std::vector<Step>{}, "\xFD", 10)); break;
            case Device::NoiseFirst: peers.push_back(std::make_unique<Peer>(m, std::vector<Step>{}, "\x55\xFD", 20)); break;
            }
        }
        // Must not be called with kNone: -1 would turn into a huge index. The callers test for it
        // first, or ask for c.found only after a successful scan.
        auto pathOf = [&](int i) { return i == kGone ? kMissing : ptys[static_cast<size_t>(i)]->path(); };
        std::string list;
        for (int i : c.list)
            list += (list.empty() ? "" : ":") + pathOf(i);
        PortsEnv env(list);

        CSerialPort port;
        if (c.remembered != kNone)
            port.m_szPortName = pathOf(c.remembered);
        // Copied before the scan, because a successful one overwrites the name.
        const std::string rememberedBefore = port.m_szPortName;
        const auto t0 = Clock::now();
        EXPECT_EQ(port.FindPort(ANNOUNCE_BYTE, ANNOUNCE_BAUD, c.attempts), c.rc);
        const long ms = MsSince(t0);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        // A listed port that is missing still counts: it is passed over when tried, not removed
        // from the list.
        EXPECT_EQ(port.m_szPortList.size(), c.list.size());
        if (c.rc == SP_OK) {
            EXPECT_EQ(port.m_szPortName, pathOf(c.found));
            // The found port has been sent the wake-up but is handed back closed, so the caller
            // has to open it again.
            EXPECT_FALSE(port.IsOpen());
        } else {
            EXPECT_EQ(port.m_szPortName, rememberedBefore) << "only a successful scan changes it";
        }
        port.Close();
        for (size_t i = 0; i < peers.size(); ++i) {
            SCOPED_TRACE(i);
            const bool woken = c.rc == SP_OK && static_cast<int>(i) == c.found;
            // The found port gets up to a second for its three bytes, and the exact comparison
            // would also catch a fourth. The others are watched for only 30 ms, since that wait
            // normally runs out in full. Another 20 ms catches late bytes.
            EXPECT_EQ(peers[i]->WaitReceived(woken ? 3 : 1, woken ? 1000 : 30, 20), woken ? kWake : "");
        }
    }
}

TEST(SerialPortList, EnvironmentReplacesTheSystemList)
{
    const std::string longName = "/tmp/" + std::string(300, 'p');
    struct Case {
        std::string env;
        std::vector<std::string> expected;
    };
    // Doubled, leading and trailing colons add no entries, and a path of 305 characters comes back
    // uncut.
    const Case cases[] = {
        {"", {}},
        {"/dev/a", {"/dev/a"}},
        {"/dev/a:/dev/b::/dev/c:", {"/dev/a", "/dev/b", "/dev/c"}},
        {":" + longName, {longName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        PortsEnv env(c.env);
        EXPECT_EQ(ListSerialPorts(), c.expected);
    }
    // A long list is kept whole.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "/dev/p" + std::to_string(i) + ":";
    PortsEnv env(many);
    const auto ports = ListSerialPorts();
    ASSERT_EQ(ports.size(), 40u);
    // Checking the last name as well as the count shows that the end of the list was not cut or
    // garbled.
    EXPECT_EQ(ports[39], "/dev/p39");
}

TEST(SerialPortList, SysfsTreeFiltersAndOrders)
{
    // The process id keeps parallel runs apart, and the removal clears what an aborted run with
    // the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("ostra-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path cls = root / "class" / "tty";
    const fs::path devices = root / "devices";
    struct Entry {
        const char* name;
        const char* driver;     // nullptr: no device behind it
        const char* subsystem;
    };
    // The first two have no device and must be left out. Of the four ttyS ports, two sit on the
    // platform bus and two on serial-base, with one real port and one placeholder on each, so
    // neither the driver nor the bus decides alone.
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
        // The names are carried by the link targets: "driver" leads to a directory named after the
        // driver, and "subsystem" to one named after the bus.
        fs::create_directory_symlink(root / "drivers" / e.driver, dev / "driver");
        fs::create_directory_symlink(root / "bus" / e.subsystem, dev / "subsystem");
        fs::create_directory_symlink(dev, cls / e.name / "device");
    }
    std::vector<std::string> probed;
    // Only serial-core ports are probed; the USB ones would claim to be placeholders too.
    auto placeholder = [&](const std::string& dev) {
        probed.push_back(dev);
        // True means that the port is to be dropped, so ttyS3 and ttyS4 disappear from the result.
        return dev != "/dev/ttyS2" && dev != "/dev/ttyS10";
    };
    const auto ports = serial_backend::PortsFromSysfs(cls.string(), "/dev", placeholder);
    EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}));
    // Sorted because the order of probing is not part of what is checked, only which ports were
    // probed.
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, (std::vector<std::string>{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4"}));
    // A missing class directory is an ordinary case and gives an empty list, not an exception.
    EXPECT_TRUE(serial_backend::PortsFromSysfs((root / "absent").string(), "/dev", placeholder).empty());
    fs::remove_all(root);
}

TEST(SerialPortList, NameOrder)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Digits are compared as numbers, so 2 comes before 10. Names of equal value still need a
    // fixed order, and 01 goes before 1. A name compared with itself must give false, or sorting
    // with this function would be undefined.
    const Case cases[] = {
        {"/dev/ttyS2", "/dev/ttyS10", true}, {"/dev/ttyS10", "/dev/ttyS2", false},
        {"/dev/ttyACM0", "/dev/ttyS0", true}, {"/dev/ttyS0", "/dev/ttyS0", false},
        {"/dev/ttyUSB1", "/dev/ttyUSB01", false}, {"/dev/ttyUSB01", "/dev/ttyUSB1", true},
        {"/dev/ttyS", "/dev/ttyS0", true},     {"/dev/ttyS1a", "/dev/ttyS1b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(serial_backend::PortNameLess(c.a, c.b), c.less);
    }
}
