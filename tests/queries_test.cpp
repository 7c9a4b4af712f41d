// Reading the device's versions against the simulated device.
#include <gtest/gtest.h>

#include "Rig.h"
#include "SimFixture.h"

using namespace testsim;

namespace {

// Members are built in declaration order, so trace has its path inside dir before the constructor
// body hands it to the simulator. They are destroyed in reverse: ports goes first, then the
// simulator, and only after both the directory that holds the trace file.
struct Reading {
    Rig rig;
    TempDir dir;
    std::string trace = dir / "trace.txt";
    std::unique_ptr<DevSim> sim;
    std::unique_ptr<PortsEnv> ports;

    explicit Reading(std::vector<std::string> args)
    {
        // The trace option is added here, so a test's own argument list needs no mention of it and
        // Sent() works in each of them.
        args.push_back("--trace");
        args.push_back(trace);
        sim = std::make_unique<DevSim>(args);
        // This must follow the simulator's construction, because the port to list is known only
        // from sim->port().
        ports = std::make_unique<PortsEnv>(sim->port());
    }
    bool Read() { return rig.dlg.ReadVersion(); }
    std::string Text(int id) const { return rig.win.Text(id); }
    // Goes by the trace the simulator was told to write, so it counts commands that reached the
    // device and tells a repeated query from a single one.
    int Sent(const std::string& cmd) const { return CountTrace(trace, "cmd " + cmd); }
};

}  // namespace

TEST(Queries, ModelAndVersionsByModel)
{
    struct Case {
        const char* model;
        // For ui 5 and model 3, 3 << 10 is 0x0C00 and the OR gives 0x0C05, which travels low byte
        // first as 0x05 0x0C.
        const char* ui;  // the SWV payload is ui | model << 10
        const char* modelText;
        unsigned deviceModel;
        const char* gpsText;
        const char* dbText;
        bool gpsAsked;
    };
    // Model 1 is never asked for its GPS and database versions and shows fixed zeros for them.
    // Models 2 and 5 are reported as 0 with a blank name: their GPS version is still shown, but
    // the database value has no known format and stays blank.
    const Case cases[] = {
        {"3", "5", "M7", 3, "100", ",2015/03/12", true},        // payload 0x05 0x0C
        {"1", "120", "M5", 1, "000", ",000", false},             // payload 0x78 0x04
        {"4", "5", "M7 Aurel", 4, "100", "0.07", true},
        {"2", "5", "___", 0, "100", ",---", true},
        {"5", "5", "___", 0, "100", ",---", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // Model 4 has a database number, so 7 is shown as 0.07. The other rows get a date written
        // as year, month and day.
        std::string db = std::string(c.model) == "4" ? "7" : "20150312";
        Reading r({"--model", c.model, "--ui", c.ui, "--dsp", "42", "--gps", "100", "--db", db});
        EXPECT_TRUE(r.Read());
        EXPECT_EQ(r.Text(IDC_CONNECTION), "Connected!");
        EXPECT_EQ(r.Text(IDC_DEV_MODEL), c.modelText);
        EXPECT_EQ(r.rig.dlg.m_deviceModel, c.deviceModel);
        EXPECT_EQ(r.rig.dlg.m_strDeviceUiVersion, c.ui);
        EXPECT_EQ(r.rig.dlg.m_strDeviceDspVersion, "42");
        // The member keeps the plain number 42, while the window pads it to three digits and adds
        // a dot.
        EXPECT_EQ(r.Text(IDC_DEV_DSP), "042.");
        EXPECT_EQ(r.Text(IDC_DEV_GPS), c.gpsText);
        EXPECT_EQ(r.Text(IDC_DEV_DB), c.dbText);
        // Only asked or not asked matters here, so a repeated query does not upset the comparison.
        EXPECT_EQ(r.Sent("VSF") > 0, c.gpsAsked);
        EXPECT_EQ(r.Sent("VBD") > 0, c.gpsAsked);
        // A finished reading must close the port and give the buttons back, also for a model it
        // does not know.
        EXPECT_FALSE(r.rig.dlg.m_serialPort.IsOpen());
        for (int id : {IDC_START_DOWNLOAD, IDC_OPEN, IDC_READ_VERSION, IDC_CLOSE})
            EXPECT_TRUE(r.rig.win.Enabled(id));
    }
}

TEST(Queries, VersionZeroFailsWithoutRepeat)
{
    Reading r({"--ui", "0"});
    EXPECT_FALSE(r.Read());
    // A version of zero is an answer, though a useless one, so it does not use up the repeat. A
    // query that fails is sent twice, as the next test shows.
    EXPECT_EQ(r.Sent("SWV"), 1);
    EXPECT_EQ(r.Text(IDC_DEV_UI), "___.");
    EXPECT_EQ(r.Text(IDC_DEV_MODEL), "___");
    EXPECT_EQ(r.Text(IDC_CONNECTION), "Disconnected!");
    EXPECT_EQ(r.rig.dlg.m_strDeviceUiVersion, "0");
    // The other queries still run; without a model the database shows no value.
    EXPECT_EQ(r.Sent("VSF"), 1);
    EXPECT_EQ(r.Sent("VBD"), 1);
    EXPECT_EQ(r.Text(IDC_DEV_DB), ",---");
}

TEST(Queries, OneRepeatSharedByTheWholeReading)
{
    // SWV fails once and takes the repeat; the bad date of VBD is then not repeated.
    Reading r({"--fail-query", "SWV:1", "--db", "20131231"});
    // The unusable database date does not make the whole reading fail; it only leaves its own
    // field blank.
    EXPECT_TRUE(r.Read());
    EXPECT_EQ(r.Sent("SWV"), 2);
    // The same date is asked for twice in DatabaseValueRules, where no earlier query has used the
    // repeat.
    EXPECT_EQ(r.Sent("VBD"), 1);
    EXPECT_EQ(r.Text(IDC_DEV_DB), ",---");
    EXPECT_EQ(r.Text(IDC_CONNECTION), "Connected!");
}

TEST(Queries, DatabaseValueRules)
{
    struct Case {
        const char* model;
        const char* db;
        const char* text;
        int vbdSent;
    };
    // A number is shown in hundredths, so 1234 becomes 12.34. The cut to 16 bits comes before the
    // digit check: 65537 is 0x10001 and shrinks to 1, which passes, while 12345 fits in 16 bits,
    // keeps its five digits and is rejected.
    const Case cases[] = {
        {"3", "20131231", ",---", 2},  // impossible date takes the repeat
        {"3", "21141231", ",2114/12/31", 1},
        {"3", "1234567", ",---", 2},   // not 8 digits
        {"4", "12345", ",---", 2},     // five digits
        {"4", "1234", "12.34", 1},
        {"4", "0", "0.00", 1},
        {"4", "65537", "0.01", 1},     // only the low 16 bits count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + "/" + c.db);
        Reading r({"--model", c.model, "--db", c.db});
        // The result is not checked here, since the rows differ only in the shown text and in the
        // number of queries.
        r.Read();
        EXPECT_EQ(r.Text(IDC_DEV_DB), c.text);
        EXPECT_EQ(r.Sent("VBD"), c.vbdSent);
    }
}

TEST(Queries, NoDeviceReadsDisconnected)
{
    Rig rig;
    PortsEnv none("");
    EXPECT_FALSE(rig.dlg.ReadVersion());
    EXPECT_EQ(rig.win.Text(IDC_CONNECTION), "Disconnected!");
    EXPECT_EQ(rig.dlg.m_strDeviceUiVersion, "0");
    EXPECT_EQ(rig.dlg.m_strDeviceDspVersion, "0");
    EXPECT_EQ(rig.dlg.m_strDeviceGpsVersion, "0");
    EXPECT_EQ(rig.win.Text(IDC_DEV_GPS), "___");
    EXPECT_EQ(rig.win.Text(IDC_DEV_DB), ",---");
}

TEST(Queries, DatabaseDateForTheDownload)
{
    struct Case {
        const char* db;
        const char* text;
    };
    // Month 13 and day 40 make the first date impossible, and it is replaced by zeros. The short
    // value 123 is passed on unchanged, although ReadVersion shows a blank for a value that is not
    // 8 digits long.
    const Case cases[] = {{"20151340", "000000"}, {"123", "123"}, {"20150312", "20150312"}};
    for (const auto& c : cases) {
        Reading r({"--db", c.db});
        EXPECT_EQ(QueryDeviceDbDate(&r.rig.dlg), c.text) << c.db;
        EXPECT_FALSE(r.rig.dlg.m_serialPort.IsOpen());
    }
    // No count follows the command here, unlike SWV:1 above. The caller gets the same zeros as for
    // an impossible date.
    Reading silent({"--fail-query", "VBD"});
    EXPECT_EQ(QueryDeviceDbDate(&silent.rig.dlg), "000000");
}

TEST(Queries, SoundVersionForTheDownload)
{
    {
        Reading r({"--sound", "7"});
        EXPECT_EQ(QueryDeviceSoundVersion(&r.rig.dlg), "7");
        // A fully answered query leaves the port open for the next wake-up to close.
        EXPECT_TRUE(r.rig.dlg.m_serialPort.IsOpen());
    }
    {
        Reading r({"--wrong-word", "VVR"});
        // A wrong answer word gives two zeros and a failed query three, so the returned text tells
        // the two cases apart. Only the wrong word is answered with a refusal.
        EXPECT_EQ(QueryDeviceSoundVersion(&r.rig.dlg), "00");
        // The simulator may log the refusal a moment after the tool has moved on.
        EXPECT_TRUE(r.rig.WaitFor([&] { return CountTrace(r.trace, "rx-nak") == 1; }, 2000));
    }
    {
        Reading r({"--fail-query", "VVR"});
        EXPECT_EQ(QueryDeviceSoundVersion(&r.rig.dlg), "000");
        EXPECT_EQ(CountTrace(r.trace, "rx-nak"), 0);
    }
    {
        // The echo is refused: the version read stands.
        Reading r({"--sound", "7", "--wrong-echo", "payload"});
        EXPECT_EQ(QueryDeviceSoundVersion(&r.rig.dlg), "7");
        // Unlike the accepted exchange in the first block, a refused echo ends with the port
        // closed, even though the version is still returned.
        EXPECT_FALSE(r.rig.dlg.m_serialPort.IsOpen());
    }
}
