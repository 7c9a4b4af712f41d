// The Windows serial driver against a real line: two COM ports of the wine prefix mapped to the two
// ends of a linked pty pair (scripts/test-windows.sh sets them up and names them in
// OSTRA_TEST_COM_A and OSTRA_TEST_COM_B; OSTRA_TEST_COM_LIST is the registry's list in natural
// order, which the script wrote in another). Without them the tests are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "serial/SerialLine.h"
#include "serial/SerialPort.h"
#include "serial/SerialW32.h"

using namespace ostra;

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Pair : ::testing::Test {
    std::string a = Env("OSTRA_TEST_COM_A"), b = Env("OSTRA_TEST_COM_B");
    std::unique_ptr<serial::ISerialLine> mine, peer;

    void SetUp() override
    {
        if (a.empty() || b.empty())
            GTEST_SKIP() << "no linked COM ports given";
        mine = serial::PlatformSerialDriver().Open(a);
        peer = serial::PlatformSerialDriver().Open(b);
        ASSERT_TRUE(mine && peer);
        ASSERT_TRUE(mine->Configure(115200));
        ASSERT_TRUE(peer->Configure(115200));
        mine->Purge();
    }

    void Send(const std::string& bytes)
    {
        peer->Write(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    }
};

// Milliseconds that a call took.
template <class F>
DWORD Timed(F&& f)
{
    DWORD start = ::GetTickCount();
    f();
    return ::GetTickCount() - start;
}

}  // namespace

TEST_F(Pair, ReadCompletionRules)
{
    uint8_t buf[128] = {};
    uint32_t got = 0;

    // All of the count: at once.
    Send("abc");
    ::Sleep(100);
    DWORD ms = Timed([&] { got = mine->Read(buf, 3); });
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
    EXPECT_LT(ms, serial::READ_INTERVAL_MS);

    // Fewer than the count: the read ends one interval after the last byte, long before its total.
    Send("x");
    ms = Timed([&] { got = mine->Read(buf, 10); });
    EXPECT_EQ(got, 1u);
    EXPECT_LT(ms, serial::READ_TOTAL_MULTIPLIER_MS * 10 + serial::READ_TOTAL_CONSTANT_MS);

    // A silent line: the total for one byte.
    ms = Timed([&] { got = mine->Read(buf, 1); });
    EXPECT_EQ(got, 0u);
    EXPECT_GE(ms + 15, serial::READ_TOTAL_MULTIPLIER_MS + serial::READ_TOTAL_CONSTANT_MS);
    EXPECT_LT(ms, 4 * (serial::READ_TOTAL_MULTIPLIER_MS + serial::READ_TOTAL_CONSTANT_MS));

    // Bytes that keep coming closer than the interval: the total ends the read.
    const uint32_t count = 100;
    const DWORD total = serial::READ_TOTAL_MULTIPLIER_MS * count + serial::READ_TOTAL_CONSTANT_MS;
    std::thread drip([&] {
        for (DWORD spent = 0; spent < total + 500; spent += 20) {
            Send("d");
            ::Sleep(20);
        }
    });
    ms = Timed([&] { got = mine->Read(buf, count); });
    drip.join();
    EXPECT_GT(got, 5u);
    EXPECT_LT(got, count);
    EXPECT_GE(ms + 15, total);
    EXPECT_LT(ms, total + 500);
}

TEST_F(Pair, WritesGoThroughBothWays)
{
    const std::string text = "\xFD\xFE\x06\x15 SYN";
    EXPECT_EQ(mine->Write(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())), text.size());
    uint8_t buf[16] = {};
    EXPECT_EQ(peer->Read(buf, uint32_t(text.size())), text.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), text.size()), text);
}

TEST_F(Pair, PurgeDropsWhatCameBefore)
{
    Send("old");
    ::Sleep(100);
    mine->Purge();
    Send("N");
    uint8_t buf[4] = {};
    EXPECT_EQ(mine->Read(buf, 4), 1u);
    EXPECT_EQ(buf[0], 'N');
}

TEST_F(Pair, APortIsHeldByOneOpenerAtATime)
{
    // Windows' serial drivers refuse a second opener; wine maps a COM port to a terminal device
    // that any number of its programs may open.
    if (::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "wine does not make COM ports exclusive";
    EXPECT_EQ(serial::PlatformSerialDriver().Open(a), nullptr);
    mine.reset();
    EXPECT_NE(serial::PlatformSerialDriver().Open(a), nullptr);
}

TEST(SerialW32, PortsThatAreNotThere)
{
    if (Env("OSTRA_TEST_COM_A").empty())
        GTEST_SKIP() << "no linked COM ports given";
    // COM5 is never mapped by the script; the rest are no port names at all.
    for (const char* name : {"COM5", "", "NUL", "C:\\"})
        EXPECT_EQ(serial::PlatformSerialDriver().Open(name), nullptr) << name;
    serial::CSerialPort port;
    EXPECT_EQ(port.Open("COM5", 115200), serial::SP_PORT_UNAVAILABLE);
}

// A port is there while the system lists it or names its device: a pulled adapter's port is absent,
// not a port that fails to open.
TEST(SerialW32, PresentWhileTheSystemNamesTheDevice)
{
    const std::string a = Env("OSTRA_TEST_COM_A");
    if (a.empty())
        GTEST_SKIP() << "no linked COM ports given";
    serial::ISerialDriver& driver = serial::PlatformSerialDriver();
    EXPECT_TRUE(driver.Present(a));
    EXPECT_TRUE(driver.Present("\\\\.\\" + a));
    for (const char* name : {"COM5", ""})
        EXPECT_FALSE(driver.Present(name)) << name;
}

TEST(SerialW32, RegistryListInNaturalOrder)
{
    std::string listed = Env("OSTRA_TEST_COM_LIST");
    if (listed.empty())
        GTEST_SKIP() << "no registry list given";
    std::vector<std::string> expected;
    for (size_t at = 0; at <= listed.size();) {
        size_t end = listed.find(',', at);
        if (end == std::string::npos)
            end = listed.size();
        expected.push_back(listed.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(serial::PlatformSerialDriver().SystemPorts(), expected);
}

// The other end goes away while the port is in use (the script ends the pty pair about a second
// after this starts): reads and writes keep returning within their bounds, and nothing more passes.
TEST(SerialW32Vanish, ALineThatDiesEndsEveryCall)
{
    std::string a = Env("OSTRA_TEST_VANISH_COM");
    if (a.empty())
        GTEST_SKIP() << "no vanishing port given";
    auto line = serial::PlatformSerialDriver().Open(a);
    ASSERT_TRUE(line);
    line->Configure(115200);
    const uint32_t count = 20;
    const DWORD bound = serial::READ_TOTAL_MULTIPLIER_MS * count + serial::READ_TOTAL_CONSTANT_MS + 500;
    uint8_t buf[count];
    const uint8_t data[count] = {};
    uint32_t lastWrite = count;
    for (DWORD spent = 0; spent < 4000;) {
        DWORD ms = Timed([&] { line->Read(buf, count); });
        EXPECT_LT(ms, bound);
        DWORD wms = Timed([&] { lastWrite = line->Write(data, count); });
        EXPECT_LT(wms, serial::WRITE_TOTAL_MULTIPLIER_MS * count + serial::WRITE_TOTAL_CONSTANT_MS + 500);
        spent += ms + wms;
    }
    EXPECT_EQ(lastWrite, 0u);
}

// Every spelling of a port is one port, and one claim.
TEST(SerialW32Claims, OneKeyPerPort)
{
    const std::string com7 = serial::w32::PortKey("COM7");
    EXPECT_EQ(com7, "COM7");
    for (const char* name : {"\\\\.\\COM7", "com7", "\\\\.\\com7", "\\\\?\\COM7"})
        EXPECT_EQ(serial::w32::PortKey(name), com7) << name;
    EXPECT_NE(serial::w32::PortKey("COM17"), com7);
    EXPECT_EQ(serial::PlatformSerialDriver().ClaimKey("\\\\.\\com7"), com7);
}

// A port claimed by another process, under another spelling of its name: its holder is named, a
// claim fails, and once that process is gone (ended without releasing anything) the claim is taken
// over. The other process is this test program again, running only the child test below.
TEST(SerialW32Claims, HeldByAnotherProcessUntilItEnds)
{
    const std::string port = "COM77";
    char dir[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, dir);
    std::string lockDir = std::string(dir) + "ostra-claims-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(lockDir.c_str(), nullptr);
    // Through the C library, whose copy of the environment the driver reads; the child inherits it.
    _putenv_s("OSTRA_LOCK_DIR", lockDir.c_str());
    _putenv_s("OSTRA_TEST_CLAIM_CHILD", "\\\\.\\com77");

    char self[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = "\"" + std::string(self) + "\" --gtest_filter=SerialW32ClaimChild.*";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    _putenv_s("OSTRA_TEST_CLAIM_CHILD", "");
    const long child = long(pi.dwProcessId);

    serial::ISerialDriver& driver = serial::PlatformSerialDriver();
    long seen = 0;
    for (int i = 0; i < 200 && seen != child; ++i) {
        ::Sleep(50);
        seen = driver.ClaimHolder(port);
    }
    EXPECT_EQ(seen, child);
    long holder = 0;
    EXPECT_FALSE(driver.Claim(port, holder));
    EXPECT_EQ(holder, child);

    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    EXPECT_EQ(driver.ClaimHolder(port), 0);
    EXPECT_TRUE(driver.Claim(port, holder));
    EXPECT_EQ(holder, 0);
    EXPECT_EQ(driver.ClaimHolder(port), 0);  // our own claim names no other holder
    driver.ReleaseClaim(port);
    _putenv_s("OSTRA_LOCK_DIR", "");
}

TEST(SerialW32ClaimChild, ClaimsAndWaitsToBeEnded)
{
    std::string port = Env("OSTRA_TEST_CLAIM_CHILD");
    if (port.empty())
        GTEST_SKIP() << "only as the other process of SerialW32Claims";
    long holder = 0;
    ASSERT_TRUE(serial::PlatformSerialDriver().Claim(port, holder));
    ::Sleep(30000);  // ended by the parent long before this
}
