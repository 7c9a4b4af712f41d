// The station's native window without devices: the record file's path kept whole, a record file
// that cannot be opened said in the message line (never a box), rows in socket order, Stop and
// close with the window's messages running meanwhile. Devices come in tests/win32/station_window.py.
#include <gtest/gtest.h>

#include "ui/win32/StationWindowW32.h"

#include <functional>
#include <string>

#include "app/Profile.h"
#include "sim/lib/ImageBuilder.h"

using namespace ostra;

namespace {

constexpr DWORD LIMIT_MS = 20000;
constexpr DWORD LOOK_MS = 50;

std::string TempDir()
{
    char dir[MAX_PATH];
    const DWORD n = ::GetTempPathA(MAX_PATH, dir);
    return std::string(dir, n);
}

std::string TempPath(const std::string& name)
{
    return TempDir() + "ostra-station-" + std::to_string(::GetCurrentProcessId()) + "-" + name;
}

// Runs the window's messages, as its loop does, until done or the limit.
bool PumpUntil(ui::CStationWindowW32& w, const std::function<bool()>& done)
{
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start > LIMIT_MS)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, LOOK_MS, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (w.Handle() && ::IsDialogMessageA(w.Handle(), &msg))
                continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    return true;
}

bool Enabled(const ui::CStationWindowW32& w, int id) { return ::IsWindowEnabled(w.Control(id)) != 0; }

// A message box the window owns, had it shown one.
bool OwnsADialog(HWND owner)
{
    struct Search {
        HWND owner;
        bool found = false;
    } s{owner};
    ::EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            char cls[16] = {};
            ::GetClassNameA(h, cls, sizeof cls);
            if (::GetWindow(h, GW_OWNER) == s->owner && std::string(cls) == "#32770")
                s->found = true;
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::vector<std::string> RowPorts(const ui::CStationWindowW32& w)
{
    std::vector<std::string> ports;
    for (const app::StationRow& r : w.Shown().rows)
        ports.push_back(r.port);
    return ports;
}

struct StationWindowFixture : ::testing::Test {
    std::string settings = TempPath("settings.ini");
    std::string image = TempPath("image.bin");
    std::string record = TempPath("record.jsonl");
    void SetUp() override
    {
        ASSERT_TRUE(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
    }
    void TearDown() override
    {
        for (const std::string& f : {settings, image, record})
            ::DeleteFileA(f.c_str());
    }
};

}  // namespace

TEST_F(StationWindowFixture, RecordPathReadBackWhole)
{
    // Longer than the system's 260-character path buffer, which would cut it.
    const std::string longPath = "C:\\bench\\" + std::string(300, 'r') + "\\record.jsonl";
    ASSERT_TRUE(app::ProfileWriteString(app::STATION_SECTION, app::STATION_RECORD_KEY, longPath, settings));
    ui::CStationWindowW32 w({}, serial::PlatformSerialDriver(), os::SystemClock(), settings);
    ASSERT_TRUE(w.Create(SW_HIDE));
    EXPECT_EQ(w.TextOf(ui::IDC_ST_RECORD), longPath);
}

TEST_F(StationWindowFixture, RecordFileTroubleInTheMessageLineThenStartAndStop)
{
    // Ports nobody maps: listened to, absent.
    ui::CStationWindowW32 w({"COM113", "COM5", "COM40"}, serial::PlatformSerialDriver(), os::SystemClock(), settings);
    ASSERT_TRUE(w.Create(SW_HIDE));
    ASSERT_TRUE(w.LoadImage(image));
    EXPECT_TRUE(Enabled(w, ui::IDC_ST_START));

    // A folder is no record file: said in the message line, and nothing runs.
    const std::string folder = TempDir();
    ::SetWindowTextA(w.Control(ui::IDC_ST_RECORD), folder.c_str());
    w.Start();
    EXPECT_FALSE(w.Running());
    EXPECT_EQ(w.TextOf(ui::IDC_ST_MESSAGE).rfind(folder + ": ", 0), 0u) << w.TextOf(ui::IDC_ST_MESSAGE);
    EXPECT_FALSE(OwnsADialog(w.Handle()));

    // A good one: the message goes, the path is kept, the rows come in socket order.
    ::SetWindowTextA(w.Control(ui::IDC_ST_RECORD), record.c_str());
    w.Start();
    ASSERT_TRUE(w.Running());
    EXPECT_EQ(w.TextOf(ui::IDC_ST_MESSAGE), "");
    EXPECT_EQ(app::ProfileGetWholeString(app::STATION_SECTION, app::STATION_RECORD_KEY, "", app::LONGEST_PATH_CHARS,
                                         settings),
              record);
    EXPECT_FALSE(Enabled(w, ui::IDC_ST_START));
    EXPECT_FALSE(Enabled(w, ui::IDC_ST_RECORD));
    EXPECT_FALSE(Enabled(w, ui::IDC_ST_CHOOSE));
    EXPECT_TRUE(Enabled(w, ui::IDC_ST_STOP));
    ASSERT_TRUE(PumpUntil(w, [&] { return w.Shown().rows.size() == 3; }));
    EXPECT_EQ(RowPorts(w), (std::vector<std::string>{"COM5", "COM40", "COM113"}));
    for (const app::StationRow& r : w.Shown().rows)
        EXPECT_EQ(r.state, app::RowState::Absent) << r.port;

    w.Stop();
    ASSERT_TRUE(PumpUntil(w, [&] { return !w.Running(); }));
    EXPECT_TRUE(Enabled(w, ui::IDC_ST_START));
    EXPECT_FALSE(Enabled(w, ui::IDC_ST_STOP));
    EXPECT_TRUE(Enabled(w, ui::IDC_ST_RECORD));
    for (const app::StationRow& r : w.Shown().rows)
        EXPECT_EQ(r.state, app::RowState::Stopped) << r.port;
    EXPECT_FALSE(OwnsADialog(w.Handle()));
}

TEST_F(StationWindowFixture, ClosedWhileRunningItGoesOnceTheStationHasEnded)
{
    ASSERT_TRUE(app::ProfileWriteString(app::STATION_SECTION, app::STATION_RECORD_KEY, record, settings));
    ui::CStationWindowW32 w({"COM5"}, serial::PlatformSerialDriver(), os::SystemClock(), settings);
    ASSERT_TRUE(w.Create(SW_HIDE));
    ASSERT_TRUE(w.LoadImage(image));
    w.Start();
    ASSERT_TRUE(w.Running());
    ::SendMessageA(w.Handle(), WM_CLOSE, 0, 0);
    // Still there, every control grey, its messages running, until the station's run is over.
    ASSERT_NE(w.Handle(), nullptr);
    for (int id : {ui::IDC_ST_START, ui::IDC_ST_STOP, ui::IDC_ST_CHOOSE, ui::IDC_ST_RECORD})
        EXPECT_FALSE(Enabled(w, id)) << id;
    EXPECT_EQ(w.Shown().phase, app::StationPhase::Interrupting);
    ASSERT_TRUE(PumpUntil(w, [&] { return w.Handle() == nullptr; }));
    EXPECT_FALSE(w.Running());
}

// Moved to a display of 144 DPI: the window takes the size the system suggests and lays itself out
// half as large again, its fonts too.
TEST_F(StationWindowFixture, ItsDpiFollowsTheDisplay)
{
    ui::CStationWindowW32 w({}, serial::PlatformSerialDriver(), os::SystemClock(), settings);
    ASSERT_TRUE(w.Create(SW_HIDE));
    auto width = [&](int id) {
        RECT rc;
        ::GetWindowRect(w.Control(id), &rc);
        return rc.right - rc.left;
    };
    auto fontHeight = [&](int id) {
        LOGFONTA lf{};
        ::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(w.Control(id), WM_GETFONT, 0, 0)), sizeof lf, &lf);
        return lf.lfHeight;
    };
    const UINT before = w.Dpi();
    const int startWidth = width(ui::IDC_ST_START), textHeight = fontHeight(ui::IDC_ST_START);
    const int totalsHeight = fontHeight(ui::IDC_ST_TOTALS);
    const UINT after = before * 3 / 2;
    RECT frame;
    ::GetWindowRect(w.Handle(), &frame);
    RECT suggested{frame.left, frame.top, frame.left + (frame.right - frame.left) * 3 / 2,
                   frame.top + (frame.bottom - frame.top) * 3 / 2};
    ::SendMessageA(w.Handle(), WM_DPICHANGED, MAKEWPARAM(after, after), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(w.Dpi(), after);
    EXPECT_EQ(width(ui::IDC_ST_START), startWidth * 3 / 2);
    EXPECT_EQ(fontHeight(ui::IDC_ST_START), textHeight * 3 / 2);
    EXPECT_EQ(fontHeight(ui::IDC_ST_TOTALS), totalsHeight * 3 / 2);
    RECT now;
    ::GetWindowRect(w.Handle(), &now);
    EXPECT_EQ(now.right - now.left, suggested.right - suggested.left);
}
