// The auto-connect monitor against the simulated device.
#include <gtest/gtest.h>

#include <thread>

#include "tests/Rig.h"
#include "tests/SimFixture.h"

using namespace testsim;
using namespace std::chrono_literals;

namespace {

void TickBox(Rig& rig, bool on)
{
    rig.win.SetCheck(app::IDC_AUTO_CONNECT, on);
    rig.dlg.OnBnClickedAutoConnect();
}

bool MonitorEnded(Rig& rig, int ms = 5000)
{
    return rig.WaitFor([&] { return rig.win.ThreadsAlive() == 0 && rig.dlg.m_pMonitorThread.Empty(); }, ms);
}

// The connection text comes first when the device is missed; the database text ends the pass.
bool AbsentShown(Rig& rig)
{
    return rig.WaitFor([&] {
        return rig.win.Text(app::IDC_CONNECTION) == "Searching...." && rig.win.Text(app::IDC_DEV_DB) == ",---";
    });
}

// The monitor clears the flag after the reading has shown "Connected!".
bool ReadAndConnected(Rig& rig)
{
    return rig.WaitFor(
        [&] { return rig.win.Text(app::IDC_CONNECTION) == "Connected!" && !rig.dlg.m_bNeedVersionRead; });
}

int ReadVersionCommands(const Rig& rig)
{
    int n = 0;
    for (const auto& e : rig.win.Events())
        n += e.kind == WindowEvent::ReadVersionCommand;
    return n;
}

}  // namespace

TEST(Monitor, NoDeviceShowsSearchingEveryPass)
{
    PortsEnv none("");
    Rig rig;
    TickBox(rig, true);
    ASSERT_FALSE(rig.dlg.m_pMonitorThread.Empty());
    ASSERT_TRUE(AbsentShown(rig));
    EXPECT_EQ(rig.win.Text(app::IDC_DEV_MODEL), "___");
    EXPECT_EQ(rig.win.Text(app::IDC_DEV_UI), "___.");
    EXPECT_EQ(rig.win.Text(app::IDC_DEV_DSP), "___.");
    EXPECT_EQ(rig.win.Text(app::IDC_DEV_GPS), "___");
    EXPECT_EQ(rig.win.Text(app::IDC_DEV_DB), ",---");
    EXPECT_EQ(rig.dlg.m_strDeviceUiVersion, "0");
    rig.win.ClearEvents();
    // The next pass writes them again.
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.win.Events().empty(); }, 2000));

    TickBox(rig, false);
    ASSERT_TRUE(MonitorEnded(rig));
    // Ending with no download done, it asked the window to read the versions once.
    EXPECT_EQ(ReadVersionCommands(rig), 1);
    EXPECT_EQ(rig.win.Text(app::IDC_CONNECTION), "Disconnected!");
}

TEST(Monitor, DeviceComesReadsOnceThenOnlyConnected)
{
    TempDir dir;
    DevSim sim({"--trace", dir / "trace.txt"});
    PortsEnv ports(sim.port());
    Rig rig;
    TickBox(rig, true);
    ASSERT_TRUE(ReadAndConnected(rig));
    EXPECT_EQ(rig.win.Text(app::IDC_DEV_UI), "100.");
    for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION})
        EXPECT_TRUE(rig.win.Enabled(id));
    // Later passes wake the device but read nothing more.
    const int swv = CountTrace(dir / "trace.txt", "cmd SWV");
    ASSERT_TRUE(rig.WaitFor([&] { return CountTrace(dir / "trace.txt", "wake") >= 6; }, 6000));
    EXPECT_EQ(CountTrace(dir / "trace.txt", "cmd SWV"), swv);

    // Unplugged: blanked; plugged back: read again.
    sim.TogglePlugged();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.win.Text(app::IDC_CONNECTION) == "Searching...."; }));
    EXPECT_TRUE(rig.dlg.m_bNeedVersionRead);
    sim.TogglePlugged();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.win.Text(app::IDC_CONNECTION) == "Connected!"; }));
    EXPECT_GT(CountTrace(dir / "trace.txt", "cmd SWV"), swv);

    TickBox(rig, false);
    ASSERT_TRUE(MonitorEnded(rig));
}

TEST(Monitor, DeviceThatNeverAnswersIsReadEveryPass)
{
    TempDir dir;
    DevSim sim({"--fail-query", "SWV", "--trace", dir / "trace.txt"});
    PortsEnv ports(sim.port());
    Rig rig;
    TickBox(rig, true);
    ASSERT_TRUE(rig.WaitFor([&] { return CountTrace(dir / "trace.txt", "cmd SWV") >= 4; }, 15000));
    EXPECT_EQ(rig.win.Text(app::IDC_CONNECTION), "Disconnected!");
    EXPECT_TRUE(rig.dlg.m_bNeedVersionRead);
    TickBox(rig, false);
    ASSERT_TRUE(MonitorEnded(rig, 10000));
}

TEST(Monitor, StaysIdleDuringADownloadAndEndsAfterIt)
{
    struct Case {
        bool downloadSucceeded;
        int readCommands;
    };
    for (Case c : {Case{false, 1}, Case{true, 0}}) {
        PortsEnv none("");
        Rig rig;
        TickBox(rig, true);
        ASSERT_TRUE(AbsentShown(rig));
        rig.dlg.m_bDownloading = true;
        TickBox(rig, false);
        rig.win.ClearEvents();
        rig.WaitFor([] { return false; }, 1200);
        // Nothing done while the download runs, and not ended.
        EXPECT_TRUE(rig.win.Events().empty());
        EXPECT_EQ(rig.win.ThreadsAlive(), 1);
        rig.dlg.m_bDownloadDone = c.downloadSucceeded;
        rig.dlg.m_bDownloading = false;
        ASSERT_TRUE(MonitorEnded(rig));
        EXPECT_EQ(ReadVersionCommands(rig), c.readCommands);
    }
}

TEST(Monitor, NoReadingAfterASuccessfulDownloadUntilTheDeviceReturns)
{
    TempDir dir;
    DevSim sim({"--trace", dir / "trace.txt"});
    PortsEnv ports(sim.port());
    Rig rig;
    TickBox(rig, true);
    ASSERT_TRUE(ReadAndConnected(rig));
    // As the download worker leaves things after a success read through the window.
    rig.dlg.m_bNeedVersionRead = true;
    rig.dlg.m_bDownloadDone = true;
    const int swv = CountTrace(dir / "trace.txt", "cmd SWV");
    const int wakes = CountTrace(dir / "trace.txt", "wake");
    ASSERT_TRUE(rig.WaitFor([&] { return CountTrace(dir / "trace.txt", "wake") >= wakes + 3; }, 6000));
    EXPECT_EQ(CountTrace(dir / "trace.txt", "cmd SWV"), swv);

    sim.TogglePlugged();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.win.Text(app::IDC_CONNECTION) == "Searching...."; }));
    EXPECT_FALSE(rig.dlg.m_bDownloadDone);
    sim.TogglePlugged();
    ASSERT_TRUE(rig.WaitFor([&] { return CountTrace(dir / "trace.txt", "cmd SWV") > swv; }));
    TickBox(rig, false);
    ASSERT_TRUE(MonitorEnded(rig));
}

TEST(Monitor, BoxTickedAgainWhileEndingLeavesARunningMonitor)
{
    PortsEnv none("");
    Rig rig;
    for (int round = 0; round < 5; ++round) {
        TickBox(rig, true);
        rig.WaitFor([] { return false; }, 100 * round);
        TickBox(rig, false);
        // Ticked again at once, possibly while the old monitor is between its last command and its end.
        rig.WaitFor([] { return false; }, 30 * round);
        TickBox(rig, true);
        rig.WaitFor([] { return false; }, 700);
        EXPECT_FALSE(rig.dlg.m_pMonitorThread.Empty()) << round;
        EXPECT_EQ(rig.win.ThreadsAlive(), 1) << round;
        TickBox(rig, false);
        ASSERT_TRUE(MonitorEnded(rig));
    }
}

TEST(Monitor, WindowReadVersionWaitsForAPassWithoutDeadlock)
{
    // The window's thread wants the port while the monitor holds it and waits for window operations.
    TempDir dir;
    DevSim sim({"--trace", dir / "trace.txt"});
    PortsEnv ports(sim.port());
    Rig rig;
    TickBox(rig, true);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.win.Text(app::IDC_CONNECTION) == "Connected!"; }));
    TickBox(rig, false);
    for (int i = 0; i < 3; ++i)
        rig.dlg.OnBnClickedReadVersion();
    EXPECT_EQ(rig.win.Text(app::IDC_CONNECTION), "Connected!");
    ASSERT_TRUE(MonitorEnded(rig));
}

// The window's program at its end: a monitor that runs (the box still ticked) is stopped and
// joined, and reads nothing more on its way out.
TEST(Monitor, WindowGoingStopsAndJoinsItWithoutALastReading)
{
    DevSim sim;
    PortsEnv ports(sim.port());
    Rig rig;
    TickBox(rig, true);
    ASSERT_TRUE(ReadAndConnected(rig));
    rig.win.ClearEvents();
    ASSERT_TRUE(rig.win.StopWorkers(std::chrono::seconds(10)));
    EXPECT_EQ(rig.win.ThreadsAlive(), 0);
    EXPECT_TRUE(rig.dlg.m_pMonitorThread.Empty());
    EXPECT_TRUE(rig.dlg.m_bAutoConnect);
    EXPECT_EQ(ReadVersionCommands(rig), 0);
}
