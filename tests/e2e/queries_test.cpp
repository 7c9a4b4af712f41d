// Reading the device's versions through the window against the simulated device. The reading's
// rules, case by case, run on the scripted port in link_dialogue_test.cpp.
#include <gtest/gtest.h>

#include "tests/Rig.h"
#include "tests/SimFixture.h"

using namespace testsim;

namespace {

struct Reading {
    Rig rig;
    TempDir dir;
    std::string trace = dir / "trace.txt";
    std::unique_ptr<DevSim> sim;
    std::unique_ptr<PortsEnv> ports;

    explicit Reading(std::vector<std::string> args)
    {
        args.push_back("--trace");
        args.push_back(trace);
        sim = std::make_unique<DevSim>(args);
        ports = std::make_unique<PortsEnv>(sim->port());
    }
    bool Read() { return rig.dlg.ReadVersion(); }
    std::string Text(int id) const { return rig.win.Text(id); }
    int Sent(const std::string& cmd) const { return CountTrace(trace, "cmd " + cmd); }
};

}  // namespace

TEST(Queries, ReadVersionShowsTheDeviceInTheWindow)
{
    // Payload 0x05 0x0C: UI version 5, model code 3.
    Reading r({"--model", "3", "--ui", "5", "--dsp", "42", "--gps", "100", "--db", "20150312"});
    EXPECT_TRUE(r.Read());
    EXPECT_EQ(r.Text(app::IDC_CONNECTION), "Connected!");
    EXPECT_EQ(r.Text(app::IDC_DEV_MODEL), "M7");
    EXPECT_EQ(r.rig.dlg.m_deviceModel, 3u);
    EXPECT_EQ(r.rig.dlg.m_strDeviceUiVersion, "5");
    EXPECT_EQ(r.rig.dlg.m_strDeviceDspVersion, "42");
    EXPECT_EQ(r.Text(app::IDC_DEV_DSP), "042.");
    EXPECT_EQ(r.Text(app::IDC_DEV_GPS), "100");
    EXPECT_EQ(r.Text(app::IDC_DEV_DB), ",2015/03/12");
    EXPECT_EQ(r.Sent("VSF"), 1);
    EXPECT_EQ(r.Sent("VBD"), 1);
    EXPECT_FALSE(r.rig.dlg.m_serialPort.IsOpen());
    for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE})
        EXPECT_TRUE(r.rig.win.Enabled(id));
}

TEST(Queries, NoDeviceReadsDisconnected)
{
    Rig rig;
    PortsEnv none("");
    EXPECT_FALSE(rig.dlg.ReadVersion());
    EXPECT_EQ(rig.win.Text(app::IDC_CONNECTION), "Disconnected!");
    EXPECT_EQ(rig.dlg.m_strDeviceUiVersion, "0");
    EXPECT_EQ(rig.dlg.m_strDeviceDspVersion, "0");
    EXPECT_EQ(rig.dlg.m_strDeviceGpsVersion, "0");
    EXPECT_EQ(rig.win.Text(app::IDC_DEV_GPS), "___");
    EXPECT_EQ(rig.win.Text(app::IDC_DEV_DB), ",---");
}

