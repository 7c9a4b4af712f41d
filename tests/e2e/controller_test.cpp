// The window controller: start-up, settings, the buttons and their enabling.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "tests/Rig.h"
#include "tests/SimFixture.h"
#include "app/Profile.h"

using namespace ostra;

using namespace testsim;

namespace {

// Runs the test body in a fresh working directory with no serial ports.
struct InDir {
    TempDir dir;
    std::string old = std::filesystem::current_path().string();
    PortsEnv none{""};
    InDir() { std::filesystem::current_path(dir.path()); }
    ~InDir() { std::filesystem::current_path(old); }
    std::string Ini() const { return dir / app::INI_FILE_NAME; }
    void WriteIni(const std::string& text) const { std::ofstream(Ini()) << text; }
    std::string ReadIni() const { return ReadText(Ini()); }
};

bool AnyEvent(const Rig& rig, WindowEvent::Kind kind)
{
    for (const auto& e : rig.win.Events())
        if (e.kind == kind)
            return true;
    return false;
}

}  // namespace

TEST(Controller, InitialState)
{
    Rig rig;
    EXPECT_TRUE(rig.dlg.m_bNeedVersionRead);
    EXPECT_FALSE(rig.dlg.m_bAutoConnect);
    EXPECT_FALSE(rig.dlg.m_bDownloading);
    EXPECT_TRUE(rig.dlg.m_pMonitorThread.Empty());
    EXPECT_EQ(rig.dlg.m_bLogEnabled, 0);
    EXPECT_EQ(rig.dlg.m_deviceModel, 0);
    EXPECT_FALSE(rig.dlg.m_serialPort.IsOpen());
}

TEST(Controller, FirstStartWithoutSettingsFile)
{
    InDir in;
    Rig rig;
    EXPECT_TRUE(rig.dlg.OnInitDialog());
    EXPECT_TRUE(std::filesystem::exists(in.Ini()));
    EXPECT_EQ(std::filesystem::file_size(in.Ini()), 0u);
    EXPECT_FALSE(rig.win.Checked(app::IDC_AUTO_CONNECT));
    EXPECT_TRUE(rig.dlg.m_pMonitorThread.Empty());
    // The version query ran at start-up and found nothing.
    EXPECT_EQ(rig.win.Text(app::IDC_CONNECTION), "Disconnected!");
    EXPECT_EQ(rig.dlg.m_bLogEnabled, 0);
    EXPECT_EQ(rig.dlg.m_strIniPath, in.Ini());
}

TEST(Controller, AutoConnectRememberedOnlyAsExactlyCheckOn)
{
    struct Case {
        const char* stored;
        bool on;
    };
    const Case cases[] = {
        {"Check On", true}, {"check on", false}, {"CHECK ON", false}, {"Check Off", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        InDir in;
        in.WriteIni(std::string("[Auto Connect Check Box]\nAuto Connect State=") + c.stored + "\n");
        Rig rig;
        rig.dlg.OnInitDialog();
        EXPECT_EQ(rig.win.Checked(app::IDC_AUTO_CONNECT), c.on);
        EXPECT_EQ(rig.dlg.m_bAutoConnect, c.on);
        EXPECT_EQ(!rig.dlg.m_pMonitorThread.Empty(), c.on);
        // With the monitor on, no query runs at start-up on the window's thread.
        EXPECT_EQ(AnyEvent(rig, WindowEvent::ReadVersionCommand), !c.on);
        if (c.on) {
            EXPECT_NE(in.ReadIni().find("Auto Connect State=Check On"), std::string::npos);
            rig.win.SetCheck(app::IDC_AUTO_CONNECT, false);
            rig.dlg.OnBnClickedAutoConnect();
        }
        rig.win.RunUntilThreadsDone(std::chrono::seconds(10));
    }
}

TEST(Controller, TogglingAutoConnectWritesOnlyItsKey)
{
    InDir in;
    in.WriteIni("[latest_file]\nFILE_PATH=/nowhere/a.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n");
    Rig rig;
    rig.dlg.OnInitDialog();
    EXPECT_EQ(rig.dlg.m_bLogEnabled, 1);
    EXPECT_EQ(rig.dlg.m_strFilePath, "/nowhere/a.bin");
    EXPECT_EQ(rig.win.Text(app::IDC_FILE_NAME), "a.bin");
    for (bool on : {true, false}) {
        rig.win.SetCheck(app::IDC_AUTO_CONNECT, on);
        rig.dlg.OnBnClickedAutoConnect();
    }
    rig.win.RunUntilThreadsDone(std::chrono::seconds(10));
    std::string ini = in.ReadIni();
    EXPECT_NE(ini.find("Auto Connect State=Check Off"), std::string::npos);
    EXPECT_NE(ini.find("FILE_PATH=/nowhere/a.bin"), std::string::npos);
    EXPECT_NE(ini.find("log enabled=1"), std::string::npos);
}

TEST(Controller, ReadVersionWithAutoConnectOnOnlyMarks)
{
    PortsEnv none("");
    Rig rig;
    rig.dlg.m_bAutoConnect = true;
    rig.dlg.m_bNeedVersionRead = false;
    rig.dlg.OnBnClickedReadVersion();
    EXPECT_TRUE(rig.dlg.m_bNeedVersionRead);
    EXPECT_TRUE(rig.win.Events().empty());
}

TEST(Controller, ReadVersionWithAutoConnectOffQueriesAndRestores)
{
    PortsEnv none("");
    Rig rig;
    rig.dlg.OnBnClickedReadVersion();
    auto ev = rig.win.Events();
    ASSERT_GE(ev.size(), 3u);
    // Start Download, Open, Read Version are disabled first, in that order.
    const int order[] = {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ev[i].kind, WindowEvent::Enable);
        EXPECT_EQ(ev[i].id, order[i]);
        EXPECT_EQ(ev[i].value, 0);
    }
    for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE})
        EXPECT_TRUE(rig.win.Enabled(id));
    EXPECT_TRUE(rig.win.SystemCloseEnabled());
    EXPECT_EQ(rig.win.Text(app::IDC_CONNECTION), "Disconnected!");
}

TEST(Controller, StartDownloadMarksUiForSendingByDeviceVersions)
{
    struct Case {
        std::vector<std::string> device;
        const char* ui;
    };
    const Case cases[] = {
        {{"--model", "3", "--fail-query", "VDF"}, "0"},
        {{"--model", "1"}, "7"},  // the model without GPS reports none
        {{"--model", "3", "--fail-query", "VSF"}, "0"},
        {{"--model", "3"}, "7"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--ui", "7"};
        args.insert(args.end(), c.device.begin(), c.device.end());
        DevSim sim(args);
        ASSERT_FALSE(sim.port().empty());
        PortsEnv only(sim.port());
        Rig rig;
        // Auto connect on: the press reads the device all the same.
        rig.dlg.m_bAutoConnect = true;
        rig.dlg.OnBnClickedStartDownload();
        EXPECT_EQ(rig.dlg.m_strDeviceUiVersion, c.ui) << c.device.back();
        rig.win.RunUntilThreadsDone(std::chrono::seconds(20));
    }
}

// The press reads the device there now: a model left from an earlier reading never decides.
TEST(Controller, StartDownloadReadsTheModelOfTheDeviceThere)
{
    PortsEnv none("");
    Rig rig;
    rig.dlg.m_bAutoConnect = true;
    rig.dlg.m_deviceModel = 3;
    rig.dlg.m_strDeviceUiVersion = "7";
    rig.dlg.OnBnClickedStartDownload();
    EXPECT_EQ(rig.dlg.m_deviceModel, 0);
    EXPECT_EQ(rig.dlg.m_strDeviceUiVersion, "0");
    ASSERT_TRUE(rig.win.RunUntilThreadsDone(std::chrono::seconds(20)));
}

TEST(Controller, StartDownloadDisablesUntilTheWorkerEnds)
{
    PortsEnv none("");
    Rig rig;
    rig.dlg.OnBnClickedStartDownload();
    // Right after the press: four buttons and the system menu's Close item are off.
    for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE})
        EXPECT_FALSE(rig.win.Enabled(id)) << id;
    EXPECT_FALSE(rig.win.SystemCloseEnabled());
    ASSERT_TRUE(rig.win.RunUntilThreadsDone(std::chrono::seconds(20)));
    for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE})
        EXPECT_TRUE(rig.win.Enabled(id)) << id;
    EXPECT_TRUE(rig.win.SystemCloseEnabled());
    EXPECT_FALSE(rig.dlg.m_bDownloading);
    EXPECT_FALSE(rig.win.Messages().empty());
}

// A monitor pass that is under way when "Start Download" is clicked ends by enabling every control;
// the click must wait for it before disabling them, so the worker never runs with live controls.
TEST(Controller, StartDownloadKeepsControlsOffWhileAPassEnds)
{
    InDir in;
    Rig rig;
    {
        std::ofstream image(in.dir / "db.bin", std::ios::binary);
        image << std::string(200, '\1') << "LRDB";
    }
    rig.dlg.m_strFilePath = in.dir / "db.bin";
    rig.dlg.m_bAutoConnect = true;  // the click only marks the versions for the monitor

    std::atomic<bool> passHoldsPort{false};
    std::thread pass([&] {
        rig.dlg.m_portLock.Lock();
        passHoldsPort = true;
        rig.dlg.ReadVersion();  // its window calls wait for the window's thread
        rig.dlg.m_portLock.Unlock();
    });
    while (!passHoldsPort)
        std::this_thread::yield();
    rig.dlg.OnBnClickedStartDownload();
    EXPECT_TRUE(rig.dlg.m_bDownloading) << "busy from the click on";
    pass.join();
    ASSERT_TRUE(rig.win.RunUntilThreadsDone(std::chrono::seconds(30)));

    const auto events = rig.win.Events();
    size_t clickOff = events.size(), lastMessage = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.kind == WindowEvent::Enable && e.id == app::IDC_START_DOWNLOAD && !e.value && clickOff == events.size())
            clickOff = i;
        if (e.kind == WindowEvent::Message)
            lastMessage = i;
    }
    ASSERT_LT(clickOff, lastMessage);
    for (size_t i = clickOff; i < lastMessage; ++i) {
        const auto& e = events[i];
        const bool button = e.id == app::IDC_START_DOWNLOAD || e.id == app::IDC_OPEN || e.id == app::IDC_READ_VERSION ||
                            e.id == app::IDC_CLOSE;
        EXPECT_FALSE(e.kind == WindowEvent::Enable && button && e.value) << "control " << e.id << " enabled at " << i;
        EXPECT_FALSE(e.kind == WindowEvent::SystemClose && e.value) << "Close enabled at " << i;
    }
    EXPECT_FALSE(rig.dlg.m_bDownloading);
    for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE})
        EXPECT_TRUE(rig.win.Enabled(id));
}
