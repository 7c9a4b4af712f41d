// What a station window shows, without a toolkit: rows by socket, each state's look, a device's own
// progress and failure, the message line, and Stop with its finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "app/Profile.h"
#include "app/StationView.h"
#include "os/TextFile.h"
#include "tests/SimFixture.h"

using namespace ostra;

namespace {

using Places = std::map<std::string, std::string>;

constexpr char PORT[] = "/dev/ttyUSB0";
constexpr char POSITION[] = "1-1.3";
const std::string kLongFailure =
    "no answer to packet 2 within 2000 ms; the device stopped acknowledging after the sound data began";

app::StationOutcome Outcome(const std::string& port, app::StationResult result,
                            download::FailureKind kind = download::FailureKind::None)
{
    app::StationOutcome o;
    o.port = port;
    o.result = result;
    o.failure.kind = kind;
    if (kind != download::FailureKind::None) {
        o.failure.component = "Sound data";
        o.failure.text = kLongFailure;
    }
    return o;
}

app::StationTotals Totals(int completed, int failed)
{
    app::StationTotals t;
    t.completed = completed;
    t.failed = failed;
    return t;
}

const app::StationRow* RowOf(const app::StationViewState& s, const std::string& port)
{
    for (const app::StationRow& r : s.rows)
        if (r.port == port)
            return &r;
    return nullptr;
}

std::vector<std::string> Ports(const app::StationViewState& s)
{
    std::vector<std::string> out;
    for (const app::StationRow& r : s.rows)
        out.push_back(r.port);
    return out;
}

// A device's life on a port, as the station tells it.
void Update(app::CStationView& v, const std::string& port, const std::string& component, int percent)
{
    v.State(port, app::PortState::Updating, "");
    v.Device(port, serial::PortDetails{}, "M7");
    v.Progress(port, component, percent, 100);
}

}  // namespace

TEST(StationView, RowsStayInSocketOrderWhateverOrderEventsCome)
{
    // Positions by their numbers, then ports off USB by name.
    const std::vector<std::pair<std::string, std::string>> sockets = {
        {"/dev/ttyUSB3", "1-1.2"}, {"/dev/ttyUSB0", "1-1.9"}, {"/dev/ttyUSB2", "1-1.10"},
        {"/dev/ttyUSB1", "1-1.10:1.1"}, {"/dev/ttyS2", ""}, {"/dev/ttyS10", ""}};
    const std::vector<std::string> want = {"/dev/ttyUSB3", "/dev/ttyUSB0", "/dev/ttyUSB2",
                                           "/dev/ttyUSB1", "/dev/ttyS2", "/dev/ttyS10"};
    std::vector<size_t> order(sockets.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (int round = 0; round < 4; ++round) {
        std::rotate(order.begin(), order.begin() + 1, order.end());
        if (round % 2)
            std::reverse(order.begin(), order.end());
        app::CStationView v(Places{{"1-1.9", "left front"}});
        for (size_t i : order) {
            v.Placed(sockets[i].first, sockets[i].second);
            v.State(sockets[i].first, app::PortState::Waiting, "");
        }
        // A device's event on one port does not move its row.
        Update(v, "/dev/ttyS10", "UI", 10);
        const app::StationViewState s = v.Snapshot();
        EXPECT_EQ(Ports(s), want) << "round " << round;
        EXPECT_EQ(RowOf(s, "/dev/ttyUSB0")->place, "left front");
        EXPECT_EQ(RowOf(s, "/dev/ttyUSB0")->position, "1-1.9");
        EXPECT_EQ(RowOf(s, "/dev/ttyUSB3")->place, "");
        EXPECT_EQ(RowOf(s, "/dev/ttyS2")->position, "");
    }
}

// A port named before its adapter is there learns its position from the device: its row goes to
// its socket. Another name in a socket (the adapter numbered afresh) takes the socket's row; the old
// name's absence does not take it back.
TEST(StationView, OneRowPerSocket)
{
    app::CStationView v(Places{{POSITION, "bench 3"}});
    v.Started();
    v.Placed("/dev/ttyUSB5", "");
    v.Placed("/dev/ttyUSB9", "1-1.1");
    EXPECT_EQ(Ports(v.Snapshot()), (std::vector<std::string>{"/dev/ttyUSB9", "/dev/ttyUSB5"}));
    serial::PortDetails usb;
    usb.position = POSITION;
    v.State("/dev/ttyUSB5", app::PortState::Updating, "");
    v.Device("/dev/ttyUSB5", usb, "M7");
    app::StationViewState s = v.Snapshot();
    ASSERT_EQ(Ports(s), (std::vector<std::string>{"/dev/ttyUSB9", "/dev/ttyUSB5"}));
    EXPECT_EQ(s.rows[1].position, POSITION);
    EXPECT_EQ(s.rows[1].place, "bench 3");
    EXPECT_EQ(s.rows[1].model, "M7");

    v.State("/dev/ttyUSB5", app::PortState::Remove, "");
    v.Placed("/dev/ttyUSB6", POSITION);
    v.State("/dev/ttyUSB6", app::PortState::Waiting, "");
    v.State("/dev/ttyUSB5", app::PortState::Absent, "");
    s = v.Snapshot();
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[1].port, "/dev/ttyUSB6");
    EXPECT_EQ(s.rows[1].state, app::RowState::Waiting);
}

TEST(StationView, EachStateHasItsWordSymbolAndColour)
{
    std::set<std::string> words, symbols;
    std::set<uint32_t> colours;
    const app::RowState all[] = {app::RowState::Absent, app::RowState::Waiting, app::RowState::Updating,
                                 app::RowState::Done,   app::RowState::Failed,  app::RowState::NotAPort,
                                 app::RowState::Stopped};
    for (app::RowState state : all) {
        const app::RowLook look = app::LookOf(state);
        words.insert(look.word);
        symbols.insert(look.symbol);
        colours.insert(look.background);
        EXPECT_NE(look.background, look.text);
    }
    EXPECT_EQ(words.size(), std::size(all));
    EXPECT_EQ(symbols.size(), std::size(all));
    EXPECT_EQ(colours.size(), std::size(all));
    EXPECT_STREQ(app::LookOf(app::RowState::Done).word, "done: remove");
    EXPECT_STREQ(app::LookOf(app::RowState::Failed).word, "failed");

    app::CStationView v;
    const std::pair<app::PortState, app::RowState> states[] = {
        {app::PortState::Absent, app::RowState::Absent},     {app::PortState::Waiting, app::RowState::Waiting},
        {app::PortState::Updating, app::RowState::Updating}, {app::PortState::Remove, app::RowState::Done},
        {app::PortState::Failed, app::RowState::Failed},     {app::PortState::NotAPort, app::RowState::NotAPort}};
    v.Started();
    for (const auto& [port, row] : states) {
        v.State(PORT, port, "");
        EXPECT_EQ(v.Snapshot().rows.at(0).state, row);
    }
}

// The whole failure text stays under the row until the port's next device starts, through the
// device's removal; a state's own reason is there too.
TEST(StationView, FailureTextWholeUntilTheNextDevice)
{
    app::CStationView v;
    v.Started();
    Update(v, PORT, "Sound data", 40);
    v.Outcome(Outcome(PORT, app::StationResult::Failed, download::FailureKind::NoAnswer), Totals(0, 1));
    v.State(PORT, app::PortState::Failed, kLongFailure);
    app::StationViewState s = v.Snapshot();
    const std::string whole = "Sound data: " + kLongFailure;
    EXPECT_EQ(s.rows[0].state, app::RowState::Failed);
    EXPECT_EQ(s.rows[0].result, "failed: no-answer");
    EXPECT_TRUE(s.rows[0].resultFailed);
    EXPECT_EQ(s.rows[0].detail, whole);
    EXPECT_EQ(s.totals, app::TotalsLine(Totals(0, 1)));

    v.State(PORT, app::PortState::Absent, "");
    s = v.Snapshot();
    EXPECT_EQ(s.rows[0].state, app::RowState::Absent);
    EXPECT_EQ(s.rows[0].detail, whole);
    EXPECT_EQ(s.rows[0].result, "failed: no-answer");

    v.State(PORT, app::PortState::Waiting, "in use by process 1234");
    EXPECT_EQ(v.Snapshot().rows[0].detail, "in use by process 1234; " + whole);

    v.State(PORT, app::PortState::Updating, "");
    s = v.Snapshot();
    EXPECT_EQ(s.rows[0].detail, "");
    EXPECT_EQ(s.rows[0].result, "");
    EXPECT_FALSE(s.rows[0].resultFailed);
    v.Outcome(Outcome(PORT, app::StationResult::Completed), Totals(1, 1));
    v.State(PORT, app::PortState::Remove, "");
    s = v.Snapshot();
    EXPECT_EQ(s.rows[0].detail, "");
    EXPECT_EQ(s.rows[0].result, "completed");
    EXPECT_FALSE(s.rows[0].resultFailed);
}

// A device that fails before its first packet shows no component of the device before it.
TEST(StationView, ProgressIsTheDeviceOnThePortsOwn)
{
    app::CStationView v;
    v.Started();
    Update(v, PORT, "Sound data", 100);
    v.Outcome(Outcome(PORT, app::StationResult::Completed), Totals(1, 0));
    v.State(PORT, app::PortState::Remove, "");
    app::StationViewState s = v.Snapshot();
    EXPECT_EQ(s.rows[0].component, "Sound data");
    EXPECT_EQ(s.rows[0].percent, 100);

    v.State(PORT, app::PortState::Absent, "");
    v.State(PORT, app::PortState::Waiting, "");
    v.State(PORT, app::PortState::Updating, "");
    s = v.Snapshot();
    EXPECT_EQ(s.rows[0].component, "");
    EXPECT_EQ(s.rows[0].percent, 0);
    EXPECT_EQ(s.rows[0].model, "");
    v.Progress(PORT, "UI", 3, 12);
    EXPECT_EQ(v.Snapshot().rows[0].component, "UI");
    EXPECT_EQ(v.Snapshot().rows[0].percent, 25);
    v.Progress(PORT, "UI", 20, 12);
    EXPECT_EQ(v.Snapshot().rows[0].percent, 100);
}

TEST(StationView, MessageGoesAtTheNextStart)
{
    app::CStationView v;
    v.SetImageCorrect(true);
    v.SetMessage("/dev/full: it is not a regular file");
    app::StationViewState s = v.Snapshot();
    EXPECT_EQ(s.message, "/dev/full: it is not a regular file");
    EXPECT_TRUE(s.startEnabled);
    v.Started();
    s = v.Snapshot();
    EXPECT_EQ(s.message, "");
    EXPECT_FALSE(s.startEnabled);
    EXPECT_FALSE(s.settingsEnabled);
}

// Stop: no new device; the updates under way finish and are counted, Stop stays there to cut them
// short; ports no longer listened to say so instead of what they last were.
TEST(StationView, StopAndItsFinish)
{
    app::CStationView v;
    v.SetImageCorrect(true);
    v.Started();
    for (const char* p : {"p1", "p2", "p3"})
        v.Placed(p, "");
    Update(v, "p1", "UI", 50);
    Update(v, "p2", "DSP", 50);
    v.State("p3", app::PortState::Absent, "");
    app::StationViewState s = v.Snapshot();
    EXPECT_TRUE(s.stopEnabled);
    EXPECT_EQ(s.stopText, "Stop");
    EXPECT_EQ(s.stopping, "");

    EXPECT_EQ(v.Stop(), app::StationPhase::Stopping);
    s = v.Snapshot();
    EXPECT_EQ(s.stopping, "stopping: 2 updates finishing");
    EXPECT_FALSE(s.startEnabled);
    EXPECT_TRUE(s.stopEnabled);
    EXPECT_EQ(s.stopText, "Stop now");
    EXPECT_EQ(RowOf(s, "p1")->state, app::RowState::Updating);
    EXPECT_EQ(RowOf(s, "p3")->state, app::RowState::Stopped);

    // A device announcing on the idle port is not listened to.
    v.State("p3", app::PortState::Waiting, "");
    v.Outcome(Outcome("p1", app::StationResult::Completed), Totals(1, 0));
    v.State("p1", app::PortState::Remove, "");
    s = v.Snapshot();
    EXPECT_EQ(s.stopping, "stopping: 1 update finishing");
    EXPECT_EQ(RowOf(s, "p3")->state, app::RowState::Stopped);
    EXPECT_EQ(RowOf(s, "p1")->state, app::RowState::Stopped);
    EXPECT_EQ(RowOf(s, "p1")->result, "completed");

    EXPECT_EQ(v.Stop(), app::StationPhase::Interrupting);
    s = v.Snapshot();
    EXPECT_EQ(s.stopping, "stopping: 1 update ends after its packet");
    EXPECT_FALSE(s.stopEnabled);

    v.Ended(Totals(1, 1), 0, "");
    s = v.Snapshot();
    EXPECT_EQ(s.stopping, "");
    EXPECT_TRUE(s.startEnabled);
    EXPECT_FALSE(s.stopEnabled);
    EXPECT_TRUE(s.settingsEnabled);
    for (const app::StationRow& r : s.rows)
        EXPECT_EQ(r.state, app::RowState::Stopped) << r.port;
    v.State("p3", app::PortState::Absent, "");
    EXPECT_EQ(RowOf(v.Snapshot(), "p3")->state, app::RowState::Stopped);
    EXPECT_EQ(v.Stop(), app::StationPhase::Idle);
}

TEST(StationView, RecordAlarmWhileRunningAndAfter)
{
    app::CStationView v;
    v.Started();
    v.RecordState(2, "No space left on device");
    std::string alarm = v.Snapshot().alarm;
    EXPECT_NE(alarm.find("No space left on device"), std::string::npos) << alarm;
    EXPECT_NE(alarm.find("2 outcomes are not kept"), std::string::npos) << alarm;
    EXPECT_NE(alarm.find("No device is taken"), std::string::npos) << alarm;
    v.Ended(Totals(0, 0), 1, "No space left on device");
    alarm = v.Snapshot().alarm;
    EXPECT_NE(alarm.find("1 outcome is not kept"), std::string::npos) << alarm;
    EXPECT_NE(alarm.find("at the next Start"), std::string::npos) << alarm;
    v.Started();
    v.RecordState(0, "");
    EXPECT_EQ(v.Snapshot().alarm, "");
}

// The window is told once per batch of changes, from the thread that made them, and again after it
// has read them; none is lost while ports' threads feed it.
TEST(StationView, TellsOfChangesOnceUntilRead)
{
    app::CStationView v;
    std::atomic<int> told{0};
    v.SetOnChange([&] { ++told; });
    v.State(PORT, app::PortState::Waiting, "");
    v.State(PORT, app::PortState::Updating, "");
    EXPECT_EQ(told.load(), 1);
    v.Snapshot();
    v.Progress(PORT, "UI", 1, 10);
    EXPECT_EQ(told.load(), 2);
    v.Snapshot();
    v.Progress(PORT, "UI", 1, 10);  // nothing new
    EXPECT_EQ(told.load(), 2);

    constexpr int kPorts = 4, kSteps = 200;
    std::vector<std::thread> ports;
    for (int p = 0; p < kPorts; ++p)
        ports.emplace_back([&v, p] {
            const std::string port = "t" + std::to_string(p);
            v.State(port, app::PortState::Updating, "");
            for (int i = 1; i <= kSteps; ++i)
                v.Progress(port, "UI", i, kSteps);
        });
    for (auto& t : ports)
        t.join();
    const app::StationViewState s = v.Snapshot();
    for (int p = 0; p < kPorts; ++p)
        EXPECT_EQ(RowOf(s, "t" + std::to_string(p))->percent, 100);
}

// The window's record and names files as the settings file names them: the path whole, the names as
// ostra station --names reads them, and a clear message for a file that cannot be used.
TEST(StationView, SettingsFileGivesTheRecordAndTheNames)
{
    testsim::TempDir dir;
    const std::string ini = dir / "settings.ini";
    EXPECT_EQ(app::StationRecordPath(ini), app::STATION_DEFAULT_RECORD);
    std::map<std::string, std::string> places{{"stale", "name"}};
    std::string message;
    EXPECT_TRUE(app::StationPlacesFromSettings(ini, places, message));
    EXPECT_TRUE(places.empty());

    const std::string longPath = dir.path() + "/" + std::string(300, 'r') + ".jsonl";
    ASSERT_TRUE(app::ProfileWriteString(app::STATION_SECTION, app::STATION_RECORD_KEY, longPath, ini));
    EXPECT_EQ(app::StationRecordPath(ini), longPath);

    const struct {
        const char* what;
        const char* file;  // null: no such file
        bool ok;
        std::map<std::string, std::string> places;
        std::string message;
    } cases[] = {
        {"names", "# bench\n1-1.2 = left front\n1-1.3 = left back\n", true,
         {{"1-1.2", "left front"}, {"1-1.3", "left back"}}, ""},
        {"a wrong line", "1-1.2 = a\n1-1.3\n", false, {}, ": line 2: '1-1.3' is not POSITION=NAME"},
        {"no such file", nullptr, false, {}, ": it cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string names = dir / (std::string(c.what) + ".txt");
        if (c.file) {
            ASSERT_TRUE(os::WriteWholeFile(names, c.file));
        }
        ASSERT_TRUE(app::ProfileWriteString(app::STATION_SECTION, app::STATION_NAMES_KEY, names, ini));
        message.clear();
        EXPECT_EQ(app::StationPlacesFromSettings(ini, places, message), c.ok);
        EXPECT_EQ(places, c.places);
        EXPECT_EQ(message, c.ok ? "" : "Names file " + names + c.message);
    }
}
