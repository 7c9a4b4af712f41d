// The native Windows window: the dialog built from template 102, its fonts and icon, the keyboard
// filter, the system menu's Close item, and workers' calls carried out on the window's thread.
// Needs a display (under wine: an X server).
#include <gtest/gtest.h>

#include "ui/win32/Win32Window.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "app/PellanDlg.h"
#include "sim/lib/ImageBuilder.h"
#include "ui/ControlFonts.h"
#include "ui/win32/DialogResource.h"
#include "tools/shot/ScreenshotW32.h"

using namespace ostra;

namespace {

std::string ClassOf(HWND h)
{
    char name[64] = {};
    ::GetClassNameA(h, name, sizeof name);
    return name;
}

std::string TextOf(HWND h)
{
    char text[256] = {};
    ::GetWindowTextA(h, text, sizeof text);
    return text;
}

// Carries out whatever is queued, as the modal loop would, until nothing is left.
void PumpPending(ui::CWin32Window& w)
{
    ::PostMessageA(w.Handle(), WM_CLOSE, 0, 0);
    w.RunModalLoop();
}

struct WindowFixture : ::testing::Test {
    ui::CWin32Window win;
    void SetUp() override { ASSERT_TRUE(win.Create()); }
};

}  // namespace

TEST_F(WindowFixture, ControlsOfTheTemplateWhereItPutsThem)
{
    const resources::DialogTemplate& t = resources::PellanDialogTemplate();
    HWND dlg = win.Handle();
    EXPECT_EQ(TextOf(dlg), t.caption);
    LONG style = ::GetWindowLongA(dlg, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_TRUE(::GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    RECT client, size{0, 0, t.cx, t.cy};
    ::GetClientRect(dlg, &client);
    ::MapDialogRect(dlg, &size);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    for (size_t i = 0; i < t.controlCount; ++i) {
        const resources::ControlTemplate& c = t.controls[i];
        SCOPED_TRACE(c.id);
        HWND h = win.Control(c.id);
        ASSERT_NE(h, nullptr);
        const char* expected = "Static";
        switch (c.kind) {
        case resources::ControlKind::PushButton:
        case resources::ControlKind::GroupBox:
        case resources::ControlKind::CheckBox: expected = "Button"; break;
        case resources::ControlKind::EditBox: expected = "Edit"; break;
        case resources::ControlKind::ProgressBar: expected = PROGRESS_CLASSA; break;
        case resources::ControlKind::StaticText: break;
        }
        EXPECT_STRCASEEQ(ClassOf(h).c_str(), expected);
        if (c.caption) {
            EXPECT_EQ(TextOf(h), c.caption);
        }
        // Origin and size are converted one by one, as the dialog manager does.
        RECT want{c.x, c.y, c.cx, c.cy}, got;
        ::MapDialogRect(dlg, &want);
        ::GetWindowRect(h, &got);
        ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right - got.left, want.right);
        EXPECT_EQ(got.bottom - got.top, want.bottom);
        EXPECT_EQ(bool(::GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP), bool(c.style & resources::STYLE_TABSTOP));
    }
    EXPECT_TRUE(::GetWindowLongA(win.Control(app::IDC_FILE_NAME), GWL_STYLE) & ES_READONLY);
}

TEST_F(WindowFixture, TabOrderFollowsTheTemplate)
{
    const int order[] = {app::IDC_OPEN,         app::IDC_FILE_NAME,    app::IDC_START_DOWNLOAD, app::IDC_CLOSE,
                         app::IDC_READ_VERSION, app::IDC_AUTO_CONNECT, app::IDC_RECOVERY,       app::IDC_OPEN};
    HWND at = win.Control(app::IDC_OPEN);
    for (size_t i = 1; i < std::size(order); ++i) {
        at = ::GetNextDlgTabItem(win.Handle(), at, FALSE);
        EXPECT_EQ(at, win.Control(order[i])) << "after " << order[i - 1];
    }
}

TEST_F(WindowFixture, FontsLaidOverTheirControls)
{
    const ui::ControlFonts& fonts = ui::PellanControlFonts();
    struct Group {
        const ui::FontGroup& want;
        HFONT font;
    } groups[] = {{fonts.group, win.m_fontGroup},
                  {fonts.button, win.m_fontButton},
                  {fonts.heading, win.m_fontHeading},
                  {fonts.value, win.m_fontValue}};
    for (const Group& g : groups) {
        LOGFONTA lf{};
        ASSERT_TRUE(::GetObjectA(g.font, sizeof lf, &lf));
        EXPECT_EQ(lf.lfHeight, g.want.height);
        EXPECT_EQ(lf.lfWidth, g.want.width);
        EXPECT_EQ(lf.lfWeight, g.want.weight);
        EXPECT_FALSE(lf.lfItalic);
        EXPECT_EQ(std::string(lf.lfFaceName), "");
        for (int id : g.want.ids)
            EXPECT_EQ(HFONT(::SendMessageA(win.Control(id), WM_GETFONT, 0, 0)), g.font) << id;
    }
    for (int id : fonts.buttonTail)
        EXPECT_EQ(HFONT(::SendMessageA(win.Control(id), WM_GETFONT, 0, 0)), win.m_fontButton) << id;
    // The group box around the download keeps the dialog's own font.
    EXPECT_EQ(::SendMessageA(win.Control(app::IDC_GROUP_DOWNLOAD), WM_GETFONT, 0, 0),
              ::SendMessageA(win.Handle(), WM_GETFONT, 0, 0));
}

TEST_F(WindowFixture, IconAtTheStandardSizeAsTheSmallIcon)
{
    ASSERT_NE(win.m_hIcon, nullptr);
    EXPECT_EQ(HICON(::SendMessageA(win.Handle(), WM_GETICON, ICON_SMALL, 0)), win.m_hIcon);
    EXPECT_EQ(HICON(::SendMessageA(win.Handle(), WM_QUERYDRAGICON, 0, 0)), win.m_hIcon);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(win.m_hIcon, &info));
    BITMAP bm{};
    ::GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, ::GetSystemMetrics(SM_CXICON));
    if (info.hbmColor)
        ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
}

TEST_F(WindowFixture, EnterNeverPressesAButtonNorEndsTheDialog)
{
    app::CPellanDlg dlg(&win);
    win.Attach(&dlg);
    // With auto connect on, "Read Version" only marks the versions for the monitor.
    dlg.m_bAutoConnect = true;
    HWND button = win.Control(app::IDC_READ_VERSION);
    // Focused as keyboard navigation does it: the button becomes the one Enter would press.
    ::SendMessageA(win.Handle(), WM_NEXTDLGCTL, WPARAM(button), TRUE);
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        dlg.m_bNeedVersionRead = false;
        ::PostMessageA(button, WM_KEYDOWN, key, 0);
        ::PostMessageA(button, WM_KEYUP, key, 0);
        PumpPending(win);
        EXPECT_FALSE(dlg.m_bNeedVersionRead) << key;
    }
    // The space bar still presses it: the keys above reached the loop the same way.
    dlg.m_bNeedVersionRead = false;
    ::PostMessageA(button, WM_KEYDOWN, VK_SPACE, 0);
    ::PostMessageA(button, WM_KEYUP, VK_SPACE, 0);
    PumpPending(win);
    EXPECT_TRUE(dlg.m_bNeedVersionRead);
    dlg.m_bAutoConnect = false;
    win.Attach(nullptr);
}

TEST_F(WindowFixture, GreyedCloseItemKeepsTheWindow)
{
    HMENU menu = ::GetSystemMenu(win.Handle(), FALSE);
    std::thread worker([&] { win.EnableSystemMenuClose(false); });
    std::atomic<bool> done{false};
    // SystemCloseEnabled turns false inside the call the worker waits for.
    win.WaitPumping([&] { return win.SystemCloseEnabled() == false; });
    worker.join();
    EXPECT_TRUE(::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
    ::PostMessageA(win.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    ::PostMessageA(win.Handle(), WM_CLOSE, 0, 0);
    ::PostMessageA(win.Handle(), WM_NULL, 0, 0);
    // Nothing ends the run now; leave the loop by enabling the item again from a worker.
    std::thread later([&] {
        ::Sleep(200);
        win.EnableSystemMenuClose(true);
        ::PostMessageA(win.Handle(), WM_CLOSE, 0, 0);
        done = true;
    });
    win.RunModalLoop();
    later.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(win.ModalEnded());
}

TEST_F(WindowFixture, WorkersCallsAreCarriedOutWhileTheyWait)
{
    std::atomic<bool> finished{false};
    std::string readBack;
    DWORD windowThread = ::GetCurrentThreadId();
    std::thread worker([&] {
        EXPECT_FALSE(win.OnWindowThread());
        win.SetDlgItemText(app::IDC_STATUS_LINE, "UI F/W");
        readBack = win.GetDlgItemText(app::IDC_STATUS_LINE);
        win.EnableControl(app::IDC_OPEN, false);
        win.SetProgressRange(0, 400);
        win.SetProgressPos(100);
        win.SetCheck(app::IDC_RECOVERY, true);
        finished = true;
        win.Wake();
    });
    win.WaitPumping([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(readBack, "UI F/W");
    EXPECT_EQ(TextOf(win.Control(app::IDC_STATUS_LINE)), "UI F/W");
    EXPECT_FALSE(::IsWindowEnabled(win.Control(app::IDC_OPEN)));
    EXPECT_EQ(::SendMessageA(win.Control(app::IDC_PROGRESS), PBM_GETRANGE, FALSE, 0), 400);
    EXPECT_EQ(::SendMessageA(win.Control(app::IDC_PROGRESS), PBM_GETPOS, 0, 0), 100);
    EXPECT_TRUE(win.IsChecked(app::IDC_RECOVERY));
    EXPECT_EQ(::GetWindowThreadProcessId(win.Control(app::IDC_OPEN), nullptr), windowThread);
}

TEST_F(WindowFixture, SettingTheFileBoxInspectsTheFileAndTheExchangeDoesNot)
{
    char dir[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, dir);
    std::string path = std::string(dir) + "ostra-window-test.bin";
    ASSERT_TRUE(ostra::sim::WriteImageFile(path, ostra::sim::BuildContainer().bytes));
    app::CPellanDlg dlg(&win);
    win.Attach(&dlg);
    dlg.m_strFilePath = path;
    win.ExchangeFileBoxToControl("a.bin");
    EXPECT_EQ(win.ExchangeFileBoxFromControl(), "a.bin");
    EXPECT_EQ(TextOf(win.Control(app::IDC_FILE_MODEL)), "");
    win.SetDlgItemText(app::IDC_FILE_NAME, "a.bin");  // the same text still counts as a change
    EXPECT_EQ(TextOf(win.Control(app::IDC_FILE_MODEL)), "M7");
    win.Attach(nullptr);
    ::DeleteFileA(path.c_str());
}

TEST(Win32Resources, IconMaskAndPaletteAsDrawn)
{
    resources::IconImage img;
    img.size = 16;
    img.bitsPerPixel = 4;
    img.palette = {0x000000, 0xFF0000, 0x00FF00};
    img.pixels.assign(16 * 16, 1);
    img.mask.assign(16 * 16, 0);
    img.pixels[5 * 16 + 6] = 2;
    img.mask[0] = 1;  // top left corner transparent
    std::vector<uint8_t> bits = ui::w32::BuildIconResource(img);
    HICON icon = ::CreateIconFromResourceEx(bits.data(), DWORD(bits.size()), TRUE, 0x00030000, 16, 16, 0);
    ASSERT_NE(icon, nullptr);
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    HBITMAP bmp = ::CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = ::SelectObject(dc, bmp);
    RECT all{0, 0, 16, 16};
    ::FillRect(dc, &all, HBRUSH(::GetStockObject(WHITE_BRUSH)));
    ::DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(::GetPixel(dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(::GetPixel(dc, 1, 0), RGB(255, 0, 0));
    EXPECT_EQ(::GetPixel(dc, 6, 5), RGB(0, 255, 0));
    EXPECT_EQ(::GetPixel(dc, 15, 15), RGB(255, 0, 0));
    ::SelectObject(dc, old);
    ::DeleteObject(bmp);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    ::DestroyIcon(icon);
}

TEST(Win32Resources, PngOfTheScreenshotHook)
{
    // 2 x 1 pixels: red, blue.
    std::vector<uint8_t> png = ui::w32::EncodePng(2, 1, {255, 0, 0, 0, 0, 255});
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GT(png.size(), sizeof signature + 12);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // The closing chunk, with the check value every PNG ends with.
    const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_TRUE(std::equal(std::begin(iend), std::end(iend), png.end() - 12));
    // The pixel rows, each after its filter byte, stored in the one deflate block.
    const uint8_t rows[] = {0, 255, 0, 0, 0, 0, 255};
    auto at = std::search(png.begin(), png.end(), std::begin(rows), std::end(rows));
    EXPECT_NE(at, png.end());
}

namespace {

// Pixels of text colour the screen shows inside a control's rectangle, once pending painting is done.
int DarkPixelsIn(HWND dlg, HWND control)
{
    ::RedrawWindow(dlg, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT rc;
    ::GetWindowRect(control, &rc);
    HDC screen = ::GetDC(nullptr);
    constexpr int DARK = 0x60;
    int dark = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
        for (int x = rc.left; x < rc.right; ++x) {
            COLORREF c = ::GetPixel(screen, x, y);
            if (GetRValue(c) < DARK && GetGValue(c) < DARK && GetBValue(c) < DARK)
                ++dark;
        }
    ::ReleaseDC(nullptr, screen);
    return dark;
}

}  // namespace

// The database versions' statics reach over the lower edge of the versions beside them: the
// placeholders "___" of those must show whole, and go again when their text does.
TEST_F(WindowFixture, OverlappingStaticsShowEachOthersText)
{
    const std::pair<int, int> pairs[] = {{app::IDC_DEV_UI, app::IDC_DEV_DB},   {app::IDC_DEV_DSP, app::IDC_DEV_DB},
                                         {app::IDC_DEV_GPS, app::IDC_DEV_DB},  {app::IDC_FILE_UI, app::IDC_FILE_DB},
                                         {app::IDC_FILE_DSP, app::IDC_FILE_DB}, {app::IDC_FILE_GPS, app::IDC_FILE_DB}};
    HWND dlg = win.Handle();
    ::SetForegroundWindow(dlg);
    for (auto [upper, lower] : pairs) {
        SCOPED_TRACE(upper);
        HWND h = win.Control(upper);
        win.SetDlgItemText(lower, "___");
        win.SetDlgItemText(upper, "");
        const int without = DarkPixelsIn(dlg, h);
        win.SetDlgItemText(upper, "___");
        const int with = DarkPixelsIn(dlg, h);
        // Three underscores are a line of some pixels at least.
        EXPECT_GE(with - without, 6);
        win.SetDlgItemText(upper, "");
        EXPECT_EQ(DarkPixelsIn(dlg, h), without);
    }
}

// A download greys the buttons, the one with the focus too; enabled again, it has the focus back,
// not the file box with its text selected.
TEST_F(WindowFixture, FocusBackWhereItWasAfterTheButtonsWereGrey)
{
    HWND dlg = win.Handle();
    ::SetForegroundWindow(dlg);
    ::SetActiveWindow(dlg);
    HWND button = win.Control(app::IDC_START_DOWNLOAD);
    HWND box = win.Control(app::IDC_FILE_NAME);
    ::SendMessageA(dlg, WM_NEXTDLGCTL, WPARAM(button), TRUE);
    ASSERT_EQ(::GetFocus(), button);
    win.EnableControl(app::IDC_START_DOWNLOAD, false);
    // What the dialog does with a focus that has nowhere to go.
    ::SendMessageA(dlg, WM_NEXTDLGCTL, WPARAM(box), TRUE);
    win.EnableControl(app::IDC_START_DOWNLOAD, true);
    EXPECT_EQ(::GetFocus(), button);

    // The same when a message box owned the window meanwhile: the focus comes back on activation.
    ::SendMessageA(dlg, WM_NEXTDLGCTL, WPARAM(button), TRUE);
    win.EnableControl(app::IDC_START_DOWNLOAD, false);
    ::EnableWindow(dlg, FALSE);
    win.EnableControl(app::IDC_START_DOWNLOAD, true);
    ::EnableWindow(dlg, TRUE);
    ::SendMessageA(dlg, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(::GetFocus(), button);
}

// Keyboard alone: the space bar on "Start Download" greys the buttons; pressed again while they are
// grey it must reach no control it changes ("auto connect" would switch and write the settings).
// The focus comes back to the button with the buttons.
TEST_F(WindowFixture, SpaceBarAgainWhileTheButtonsAreGreyChangesNothing)
{
    HWND dlg = win.Handle();
    ::SetForegroundWindow(dlg);
    ::SetActiveWindow(dlg);
    HWND button = win.Control(app::IDC_START_DOWNLOAD);
    ::SendMessageA(dlg, WM_NEXTDLGCTL, WPARAM(button), TRUE);
    ASSERT_EQ(::GetFocus(), button);
    const int buttons[] = {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE};
    for (int id : buttons)
        win.EnableControl(id, false);
    HWND during = ::GetFocus();
    EXPECT_NE(during, win.Control(app::IDC_AUTO_CONNECT));
    EXPECT_NE(during, win.Control(app::IDC_RECOVERY));
    // Where the keyboard goes now, carried by the modal loop; also after the window was inactive
    // meanwhile (a worker's message box), when the dialog gives the focus out anew.
    for (bool reactivated : {false, true}) {
        SCOPED_TRACE(reactivated);
        if (reactivated)
            ::SendMessageA(dlg, WM_ACTIVATE, WA_ACTIVE, 0);
        HWND target = ::GetFocus() ? ::GetFocus() : dlg;
        ::PostMessageA(target, WM_KEYDOWN, VK_SPACE, 0);
        ::PostMessageA(target, WM_KEYUP, VK_SPACE, 0);
        PumpPending(win);
        EXPECT_FALSE(win.IsChecked(app::IDC_AUTO_CONNECT));
        EXPECT_FALSE(win.IsChecked(app::IDC_RECOVERY));
    }
    for (int id : buttons)
        win.EnableControl(id, true);
    EXPECT_EQ(::GetFocus(), button);
}
