/*
 * Runs the station window in plain Win32: a top-level window with standard controls and a
 * custom-drawn rows panel, whose window procedures find the same object through GWLP_USERDATA.
 * Changes in m_view post WM_APP_STATION, and Refresh then copies a snapshot into m_state, from
 * which the controls and rows are shown. Start hands the loaded image to m_run, whose end posts
 * WM_APP_ENDED, and Finished joins it. Closing during a run only interrupts it; Finished destroys
 * the window later. The message loop ends when m_hWnd is cleared, and the destructor ends the run
 * before releasing the window, fonts and icons.
 */
#include "ui/win32/StationWindowW32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/Profile.h"
#include "app/WindowPieces.h"
#include "resources/StationIcon.h"
#include "ui/win32/DialogResource.h"

namespace ostra::ui {

namespace {

// The station's view changed: the window's thread reads it.
constexpr UINT WM_APP_STATION = WM_APP + 10;
// The station's run is over: its thread is ready to be joined.
constexpr UINT WM_APP_ENDED = WM_APP + 12;
constexpr char WINDOW_CLASS[] = "OstraStationWindow";
constexpr char ROWS_CLASS[] = "OstraStationRows";
constexpr char WINDOW_TITLE[] = "Ostra station";
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD WINDOW_EX_STYLE = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
// Pairs of label and pattern, each ended by a NUL. The list ends with an empty string, which the
// literal's own terminator supplies after the last explicit one.
const char FILE_FILTER[] = "binary file(*.bin)\0*.bin\0All files\0*.*\0";

constexpr int FULL = 100;
constexpr int FIELD_COUNT = int(image::FILE_FIELD_COUNT);

// Sizes in pixels at 96 DPI, scaled to the window's DPI.
constexpr int CLIENT_W = 900, CLIENT_H = 480;
constexpr int MIN_CLIENT_W = 640, MIN_CLIENT_H = 360;
constexpr int MARGIN = 8, GAP = 6, PAD = 6;
constexpr int LABEL_W = 90, BUTTON_W = 100, BAR_W = 220, STATE_W = 190;
constexpr int CONTROL_EXTRA_H = 8;  // an edit box or button over its text's height
constexpr int MESSAGE_LINES = 3;    // the most the message line grows to
constexpr int TEXT_POINTS = 9, STATE_POINTS = 16, BIG_POINTS = 12;
constexpr int POINTS_PER_INCH = 72;
constexpr int SYMBOL_PEN = 3;
constexpr int WHEEL_LINES = 3;
constexpr int ICON_SIZE = 32, SMALL_ICON_SIZE = 16;
constexpr DWORD ICON_FORMAT = 0x00030000;  // the icon resource format CreateIconFromResourceEx reads
constexpr char FONT_FACE[] = "Tahoma";  // the Windows UI face, wine's own too

// Shown once its window is: what a parent's visibility does not say.
bool IsShown(HWND h) { return h && (::GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE); }

// Takes 0xRRGGBB, while a COLORREF holds red in its lowest byte: 0xFF8000 becomes 0x000080FF.
COLORREF ColourOf(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The state's shape drawn beside its word: what the view's symbol shows, in any font.
enum class Shape { Dash, Ring, Triangle, Check, Cross, Slashed, Square };

Shape ShapeOf(app::RowState state)
{
    switch (state) {
    case app::RowState::Absent: return Shape::Dash;
    case app::RowState::Waiting: return Shape::Ring;
    case app::RowState::Updating: return Shape::Triangle;
    case app::RowState::Done: return Shape::Check;
    case app::RowState::Failed: return Shape::Cross;
    case app::RowState::NotAPort: return Shape::Slashed;
    case app::RowState::Stopped: return Shape::Square;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators points here when a state is added.
    return Shape::Dash;
}

// "S&top", "S&top now": the same key for the button whatever it says.
std::string StopCaption(const std::string& text)
{
    // The mnemonic goes before the second character. Empty text is returned as it is, since
    // substr(1) would throw on it.
    return text.empty() ? text : text.substr(0, 1) + "&" + text.substr(1);
}

std::string WindowText(HWND h)
{
    if (!h)
        return {};
    const int n = ::GetWindowTextLengthA(h);
    // GetWindowTextA writes a terminator too, hence the extra character. The string is then cut to
    // what was really copied, which can be less than the length announced.
    std::string s(size_t(n) + 1, '\0');
    const int got = ::GetWindowTextA(h, s.data(), n + 1);
    s.resize(size_t(got > 0 ? got : 0));
    return s;
}

using DpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// Per-monitor DPI functions where the system has them (Windows 10 and wine); older systems have one
// DPI for every display.
template <class F> F User32Function(const char* name)
{
    // The functions are looked up at run time, so the program still loads on a system whose user32
    // lacks them; callers must handle a null result.
    HMODULE user32 = ::GetModuleHandleA("user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(user32, name))) : nullptr;
}

UINT DpiOf(HWND h)
{
    static const auto forWindow = User32Function<DpiForWindowFn>("GetDpiForWindow");
    // A zero from GetDpiForWindow means an invalid window, and then the screen's own value is
    // used, as on systems without the function.
    if (forWindow && h)
        if (UINT dpi = forWindow(h))
            return dpi;
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : USER_DEFAULT_SCREEN_DPI;
}

RECT WindowRectFor(int clientW, int clientH, DWORD style, DWORD exStyle, UINT dpi)
{
    static const auto adjust = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
    RECT rc{0, 0, clientW, clientH};
    // The rectangle starts as a client area at 0,0 and grows outwards, so left and top usually
    // turn negative. Callers must take right - left and bottom - top as the size.
    if (!adjust || !adjust(&rc, style, FALSE, exStyle, dpi))
        ::AdjustWindowRectEx(&rc, style, FALSE, exStyle);
    return rc;
}

// The caller owns the returned icon and must destroy it. The result is null when there are no
// images or the system refuses the bits.
HICON StationIcon(int size)
{
    const auto images = resources::StationIconImages();
    const resources::IconImage* img = w32::PickIconImage(images, size);
    // Scaled sizes may match no image: 16 at 144 DPI asks for 24. The last image's size is used
    // then, and CreateIconFromResourceEx stretches it to the size wanted.
    if (!img && !images.empty())
        img = w32::PickIconImage(images, images.back().size);
    if (!img)
        return nullptr;
    std::vector<uint8_t> bits = w32::BuildIconResource(*img);
    return ::CreateIconFromResourceEx(bits.data(), DWORD(bits.size()), TRUE, ICON_FORMAT, size, size, LR_DEFAULTCOLOR);
}

// The inspection's texts into the window's five labels, its messages into the message line.
class FieldInspection : public image::IInspectionSink {
public:
    // Both arguments are kept as references, so the control map and the message string must
    // outlive the sink.
    FieldInspection(const std::map<int, HWND>& controls, std::string& messages)
        : m_controls(controls), m_messages(messages)
    {
    }
    // The label is found by the field's index after IDC_ST_FIELD_FIRST. The lookup uses at(),
    // which throws when the controls have not been created.
    void ShowText(image::FileField field, const std::string& text) override
    {
        ::SetWindowTextA(m_controls.at(IDC_ST_FIELD_FIRST + int(Index(field))),
                         (std::string(app::FileFieldLabel(field)) + ": " + text).c_str());
    }
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { m_messages += (m_messages.empty() ? "" : "  ") + text; }

private:
    const std::map<int, HWND>& m_controls;
    std::string& m_messages;
};

StationWindowHook g_hook = nullptr;

}  // namespace

void SetStationWindowHook(StationWindowHook hook) { g_hook = hook; }

CStationWindowW32::CStationWindowW32(std::vector<std::string> ports, serial::ISerialDriver& driver, os::IClock& clock,
                                     std::string settingsPath)
    : m_ports(std::move(ports)), m_driver(driver), m_clock(clock),
      m_settingsPath(settingsPath.empty() ? app::BuildIniPath() : std::move(settingsPath))
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&icc);
    // Taken before any window exists, because CreateControls already shows the totals from
    // m_state.
    m_state = m_view.Snapshot();
}

CStationWindowW32::~CStationWindowW32()
{
    // The run ends the updates under way after their packet; the ports' threads only post to the
    // window, so nothing they do waits for this thread.
    m_run.Interrupt();
    m_run.Finish();
    // The window goes before the fonts and the brush its controls use. WindowProc still runs
    // during this call and clears m_hWnd and m_controls, so the object must be whole here.
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(m_font), static_cast<HGDIOBJ>(m_stateFont),
                      static_cast<HGDIOBJ>(m_bigFont), static_cast<HGDIOBJ>(m_alarmBrush)})
        if (o)
            ::DeleteObject(o);
    for (HICON i : {m_icon, m_smallIcon})
        if (i)
            ::DestroyIcon(i);
}

bool CStationWindowW32::Create(int show)
{
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    // A class background given as a system colour is its index plus one, which keeps index 0 apart
    // from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = WINDOW_CLASS;
    ::RegisterClassExA(&wc);  // fails harmlessly when an earlier window registered it
    WNDCLASSEXA rows{};
    rows.cbSize = sizeof rows;
    // Wrapping and the bar's place depend on the panel's size, so a resize repaints all of it and
    // not just the uncovered strip.
    rows.style = CS_HREDRAW | CS_VREDRAW;
    rows.lpfnWndProc = RowsProc;
    rows.hInstance = instance;
    rows.hCursor = wc.hCursor;
    rows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    rows.lpszClassName = ROWS_CLASS;
    ::RegisterClassExA(&rows);

    // The last argument reaches WindowProc in WM_NCCREATE, which ties the handle to this object.
    // Messages sent during creation therefore already arrive in HandleMessage, before there are
    // fonts or controls.
    m_hWnd = ::CreateWindowExA(WINDOW_EX_STYLE, WINDOW_CLASS, WINDOW_TITLE, WINDOW_STYLE, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (!m_hWnd)
        return false;
    // The order matters: the DPI is known once the window exists, the fonts are sized by it, and
    // the controls are given those fonts as they are made.
    m_dpi = DpiOf(m_hWnd);
    MakeFonts();
    CreateControls();
    // From the ports' threads: only a posted message, the window's thread reads the view.
    m_view.SetOnChange([h = m_hWnd] { ::PostMessageA(h, WM_APP_STATION, 0, 0); });
    // The window was created at a default size because its DPI was not yet known. It now gets the
    // outer size whose client area is 900 by 480, scaled.
    const RECT frame = WindowRectFor(Scale(CLIENT_W), Scale(CLIENT_H), WINDOW_STYLE, WINDOW_EX_STYLE, m_dpi);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Refresh();
    ::ShowWindow(m_hWnd, show);
    ::UpdateWindow(m_hWnd);
    ::SetFocus(Control(IDC_ST_CHOOSE));
    return true;
}

void CStationWindowW32::RunMessageLoop()
{
    MSG msg;
    // Destroying the window clears m_hWnd in WindowProc, and that ends the loop without a quit
    // message. IsDialogMessageA handles Tab, the mnemonics, Enter and Escape, so a message it took
    // must not be dispatched again.
    while (m_hWnd && ::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (::IsDialogMessageA(m_hWnd, &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

// MulDiv rounds to nearest: 8 becomes 12 at 144 DPI, and 6 becomes 8 at 120 DPI, where plain
// division would give 7.
int CStationWindowW32::Scale(int dip) const { return ::MulDiv(dip, int(m_dpi), USER_DEFAULT_SCREEN_DPI); }

HFONT CStationWindowW32::FontOf(int id) const
{
    return id == IDC_ST_TOTALS || id == IDC_ST_STOPPING || id == IDC_ST_ALARM ? m_bigFont : m_font;
}

void CStationWindowW32::MakeFonts()
{
    // The new ones are in the controls before the old ones go: a control never holds a deleted font.
    const HFONT old[] = {m_font, m_stateFont, m_bigFont};
    const HICON oldIcons[] = {m_icon, m_smallIcon};
    auto make = [this](int points, int weight) {
        // A negative height asks for the character height without internal leading, which is what
        // a point size means: 9 points are 12 pixels at 96 DPI and 18 at 144.
        return ::CreateFontA(-::MulDiv(points, int(m_dpi), POINTS_PER_INCH), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, FONT_FACE);
    };
    m_font = make(TEXT_POINTS, FW_NORMAL);
    m_stateFont = make(STATE_POINTS, FW_BOLD);
    m_bigFont = make(BIG_POINTS, FW_BOLD);
    // On the first call, from Create, the map is still empty and CreateControls hands the fonts
    // out itself. After a DPI change this loop does it.
    for (const auto& [id, h] : m_controls)
        ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(id)), TRUE);
    // The icons at this DPI's sizes.
    m_icon = StationIcon(Scale(ICON_SIZE));
    m_smallIcon = StationIcon(Scale(SMALL_ICON_SIZE));
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
    // On the first call these are all null. Later the controls and the title bar already hold the
    // replacements, so the old handles can go.
    for (HFONT f : old)
        if (f)
            ::DeleteObject(f);
    for (HICON i : oldIcons)
        if (i)
            ::DestroyIcon(i);
}

void CStationWindowW32::CreateControls()
{
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    auto add = [&](int id, const char* cls, const char* text, DWORD style) {
        // Controls start with no size and at 0,0; Layout places them all. The id travels in the
        // menu argument, as it does for child windows, and the object pointer is there for
        // RowsProc, which needs it in WM_NCCREATE.
        HWND h = ::CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, m_hWnd,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
        m_controls[id] = h;
        return h;
    };
    // Creation order is tab order: image, choose, record file, Start, Stop, the rows.
    add(IDC_ST_IMAGE_LABEL, "STATIC", "&Image:", SS_LEFT | SS_CENTERIMAGE);
    add(IDC_ST_IMAGE, "EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY);
    add(IDC_ST_CHOOSE, "BUTTON", "&Choose...", WS_TABSTOP | BS_PUSHBUTTON);
    for (int i = 0; i < FIELD_COUNT; ++i)
        add(IDC_ST_FIELD_FIRST + i, "STATIC",
            (std::string(app::FileFieldLabel(image::ALL_FILE_FIELDS[i])) + ":").c_str(),
            SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    add(IDC_ST_MESSAGE, "STATIC", "", SS_LEFT | SS_NOPREFIX);
    add(IDC_ST_RECORD_LABEL, "STATIC", "&Record file:", SS_LEFT | SS_CENTERIMAGE);
    // The one box the user types in; Start reads its text when it is pressed.
    HWND record = add(IDC_ST_RECORD, "EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL);
    ::SendMessageA(record, EM_SETLIMITTEXT, app::LONGEST_PATH_CHARS, 0);
    ::SendMessageA(Control(IDC_ST_IMAGE), EM_SETLIMITTEXT, app::LONGEST_PATH_CHARS, 0);
    add(IDC_ST_START, "BUTTON", "&Start", WS_TABSTOP | BS_PUSHBUTTON);
    add(IDC_ST_STOP, "BUTTON", "S&top", WS_TABSTOP | BS_PUSHBUTTON);
    add(IDC_ST_STOPPING, "STATIC", "", SS_LEFT | SS_NOPREFIX);
    // The panel is sent WM_SIZE inside this call, while m_rowsWnd is still null. RowRects and
    // UpdateRowsScroll return early for that.
    m_rowsWnd = add(IDC_ST_ROWS, ROWS_CLASS, "", WS_TABSTOP | WS_VSCROLL | WS_BORDER);
    add(IDC_ST_TOTALS, "STATIC", m_state.totals.c_str(), SS_LEFT | SS_NOPREFIX);
    add(IDC_ST_ALARM, "STATIC", "", SS_LEFT | SS_NOPREFIX);
    ::ShowWindow(Control(IDC_ST_ALARM), SW_HIDE);
    ::ShowWindow(Control(IDC_ST_STOPPING), SW_HIDE);
    for (const auto& [id, h] : m_controls)
        ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(id)), FALSE);

    // The record file's path as the settings file keeps it, whole.
    ::SetWindowTextA(record, app::StationRecordPath(m_settingsPath).c_str());
}

HWND CStationWindowW32::Control(int id) const
{
    auto it = m_controls.find(id);
    // An unknown id, or any id after the window is destroyed, gives null rather than a new map
    // entry.
    return it == m_controls.end() ? nullptr : it->second;
}

std::string CStationWindowW32::TextOf(int id) const { return WindowText(Control(id)); }

void CStationWindowW32::Layout()
{
    // WM_SIZE also arrives while the window is being created, before there are controls or fonts
    // to measure.
    if (!m_hWnd || m_controls.empty())
        return;
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    const int w = client.right, h = client.bottom;
    HDC dc = ::GetDC(m_hWnd);
    auto lineOf = [&](HFONT f) {
        HGDIOBJ old = ::SelectObject(dc, f);
        TEXTMETRICA tm{};
        ::GetTextMetricsA(dc, &tm);
        ::SelectObject(dc, old);
        return int(tm.tmHeight);
    };
    // The height a wrapped text takes in that width.
    auto wrapped = [&](HFONT f, const std::string& text, int width) {
        // DT_CALCRECT draws nothing and only sets the rectangle's height. Empty text is measured
        // as one space, so the message line keeps one line's height when it has nothing to say.
        RECT rc{0, 0, width, 0};
        HGDIOBJ old = ::SelectObject(dc, f);
        ::DrawTextA(dc, text.empty() ? " " : text.c_str(), -1, &rc, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
        ::SelectObject(dc, old);
        return int(rc.bottom);
    };
    const int line = lineOf(m_font), bigLine = lineOf(m_bigFont);
    const int ctrlH = line + Scale(CONTROL_EXTRA_H);
    const int m = Scale(MARGIN), gap = Scale(GAP), labelW = Scale(LABEL_W), buttonW = Scale(BUTTON_W);
    // The moves are collected and applied together, so the controls shift in one step.
    HDWP pos = ::BeginDeferWindowPos(int(m_controls.size()));
    auto place = [&](int id, int x, int y, int cx, int cy) {
        // A very small window makes some of the differences below negative; they become zero here.
        pos = ::DeferWindowPos(pos, Control(id), nullptr, x, y, std::max(cx, 0), std::max(cy, 0),
                               SWP_NOZORDER | SWP_NOACTIVATE);
    };
    int y = m;
    place(IDC_ST_IMAGE_LABEL, m, y, labelW, ctrlH);
    // At 96 DPI and 900 pixels the box starts at 98 and is 900 - 16 - 90 - 6 - 100 = 688 wide. It
    // ends at 786, one gap before the button at 792.
    place(IDC_ST_IMAGE, m + labelW, y, w - 2 * m - labelW - gap - buttonW, ctrlH);
    place(IDC_ST_CHOOSE, w - m - buttonW, y, buttonW, ctrlH);
    y += ctrlH + gap;
    // The fields share the width equally, and the remainder of the division stays empty at the
    // right.
    const int fieldW = (w - 2 * m) / FIELD_COUNT;
    for (int i = 0; i < FIELD_COUNT; ++i)
        place(IDC_ST_FIELD_FIRST + i, m + i * fieldW, y, fieldW - gap, line);
    y += line + gap;
    const int messageH = std::min(wrapped(m_font, TextOf(IDC_ST_MESSAGE), w - 2 * m), MESSAGE_LINES * line);
    place(IDC_ST_MESSAGE, m, y, w - 2 * m, messageH);
    y += messageH + gap;
    place(IDC_ST_RECORD_LABEL, m, y, labelW, ctrlH);
    // Two buttons and two gaps are kept free on the right: at 900 pixels and 96 DPI the box is 582
    // wide and ends at 680, with Start at 686 and Stop at 792.
    place(IDC_ST_RECORD, m + labelW, y, w - 2 * m - labelW - 2 * (gap + buttonW), ctrlH);
    place(IDC_ST_START, w - m - 2 * buttonW - gap, y, buttonW, ctrlH);
    place(IDC_ST_STOP, w - m - buttonW, y, buttonW, ctrlH);
    y += ctrlH + gap;
    // Hidden lines take no space, so whatever shows or hides one must call Layout again, as
    // Refresh does.
    if (IsShown(Control(IDC_ST_STOPPING))) {
        place(IDC_ST_STOPPING, m, y, w - 2 * m, bigLine);
        y += bigLine + gap;
    }
    // From here the layout works upwards from the lower edge: the totals, then the alarm over them
    // when it is shown. The rows get what lies between y and bottom.
    int bottom = h - m - bigLine;
    place(IDC_ST_TOTALS, m, bottom, w - 2 * m, bigLine);
    if (IsShown(Control(IDC_ST_ALARM))) {
        const int alarmH = wrapped(m_bigFont, TextOf(IDC_ST_ALARM), w - 2 * m - 2 * Scale(PAD)) + 2 * Scale(PAD);
        bottom -= alarmH + gap;
        place(IDC_ST_ALARM, m, bottom, w - 2 * m, alarmH);
    }
    place(IDC_ST_ROWS, m, y, w - 2 * m, bottom - gap - y);
    ::EndDeferWindowPos(pos);
    ::ReleaseDC(m_hWnd, dc);
    // The panel's height, and through wrapping the rows' heights, may have changed, so the scroll
    // range is worked out again before the repaint.
    UpdateRowsScroll();
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

LRESULT CALLBACK CStationWindowW32::WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // WM_NCCREATE carries the object given to CreateWindowExA. m_hWnd is set here because
    // HandleMessage uses it before CreateWindowExA has returned; messages that come even earlier
    // find no object and get the default handling.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        static_cast<CStationWindowW32*>(cs->lpCreateParams)->m_hWnd = hWnd;
    }
    auto* self = reinterpret_cast<CStationWindowW32*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (!self || (self->m_hWnd && self->m_hWnd != hWnd))
        return ::DefWindowProcA(hWnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        // The last message of the window. The children are already gone, so their handles are
        // dropped. From here Control gives null, Layout and Refresh do nothing, and RunMessageLoop
        // ends.
        self->m_hWnd = nullptr;
        self->m_controls.clear();
        self->m_rowsWnd = nullptr;
        return ::DefWindowProcA(hWnd, msg, wParam, lParam);
    }
    return self->HandleMessage(msg, wParam, lParam);
}

LRESULT CStationWindowW32::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_APP_STATION:
        Refresh();
        return 0;
    case WM_APP_ENDED:
        Finished();
        return 0;
    case WM_STATION_SNAPSHOT:
        *reinterpret_cast<std::string*>(lParam) = Snapshot();
        // lParam is a pointer to the caller's string, so this message has to be sent, not posted:
        // the string must live until the reply.
        return 1;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case DM_GETDEFID:
        // Enter starts the station once it can; otherwise it presses nothing.
        if (::IsWindowEnabled(Control(IDC_ST_START)))
            return MAKELRESULT(IDC_ST_START, DC_HASDEFID);
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
        // The limit is meant for the client area, while the system wants the outer size, so the
        // frame at the current DPI is added.
        const RECT frame =
            WindowRectFor(Scale(MIN_CLIENT_W), Scale(MIN_CLIENT_H), WINDOW_STYLE, WINDOW_EX_STYLE, m_dpi);
        mm->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
        return 0;
    }
    case WM_DPICHANGED: {
        // Moved to a display of another DPI: fonts, sizes and icons for it, in the rectangle the
        // system suggests.
        m_dpi = HIWORD(wParam);
        MakeFonts();
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(m_hWnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        // Called directly as well, because WM_SIZE comes only when the suggested rectangle changes
        // the size, and the new fonts need a layout in either case.
        Layout();
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HWND control = reinterpret_cast<HWND>(lParam);
        // Other static controls send this message too, and so does the read-only image box; they
        // keep the default colours.
        if (control == Control(IDC_ST_ALARM)) {
            // Large and red, for the whole bench to see: the station has stopped taking devices.
            const app::RowLook look = app::LookOf(app::RowState::Failed);
            // Made once and kept, since the system does not free a brush returned from this
            // message. The destructor deletes it.
            if (!m_alarmBrush)
                m_alarmBrush = ::CreateSolidBrush(ColourOf(look.background));
            ::SetTextColor(dc, ColourOf(look.text));
            ::SetBkColor(dc, ColourOf(look.background));
            return reinterpret_cast<LRESULT>(m_alarmBrush);
        }
        break;
    }
    case WM_CLOSE:
        Close();
        return 0;
    default: break;
    }
    return ::DefWindowProcA(m_hWnd, msg, wParam, lParam);
}

void CStationWindowW32::OnCommand(int id, int code)
{
    // Edit boxes report focus and text changes through the same message, and those codes are
    // ignored. Enter and Escape arrive from IsDialogMessageA with code 0, which equals BN_CLICKED,
    // so they do reach the switch.
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case IDC_ST_CHOOSE: Choose(); break;
    case IDC_ST_START: Start(); break;
    case IDC_ST_STOP: Stop(); break;
    default: break;  // IDCANCEL (Escape): the window closes only by its close command
    }
}

void CStationWindowW32::Choose()
{
    if (Running())
        return;
    // A buffer for the longest path, not the system's usual 260 characters.
    std::string file(app::LONGEST_PATH_CHARS + 1, '\0');
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = FILE_FILTER;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = DWORD(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
    if (!::GetOpenFileNameA(&ofn))
        return;
    // The buffer keeps its full length after the call, so it is cut at the first NUL; otherwise
    // the path would carry thousands of trailing zeros.
    file.resize(std::strlen(file.c_str()));
    LoadImage(file);
}

bool CStationWindowW32::LoadImage(const std::string& path)
{
    if (Running())
        return false;
    // The labels go back to their bare names first, so a file that fails early does not show the
    // values of the one before.
    for (int i = 0; i < FIELD_COUNT; ++i)
        ::SetWindowTextA(Control(IDC_ST_FIELD_FIRST + i),
                         (std::string(app::FileFieldLabel(image::ALL_FILE_FIELDS[i])) + ":").c_str());
    ::SetWindowTextA(Control(IDC_ST_IMAGE), path.c_str());
    std::string messages, why;
    FieldInspection sink(m_controls, messages);
    const image::InspectOutcome outcome = app::LoadStationImage(path, sink, m_loaded, why);
    // A file that cannot be opened has nothing to report about its contents, so the path and the
    // reason replace the messages.
    if (outcome == image::InspectOutcome::NotOpened)
        messages = path + ": " + why;
    // Start checks this flag, and the view gets it as well to decide whether the button is
    // enabled. A failed load therefore also withdraws an image that was good before.
    m_correct = outcome == image::InspectOutcome::Correct;
    m_view.SetMessage(messages);
    m_view.SetImageCorrect(m_correct);
    Refresh();
    return m_correct;
}

void CStationWindowW32::ShowMessage(const std::string& text)
{
    m_view.SetMessage(text);
    Refresh();
}

void CStationWindowW32::Enable(int id, bool enable)
{
    HWND h = Control(id);
    // Nothing is done when the state already fits, so the frequent calls from Refresh neither
    // flicker nor touch the focus.
    if (!h || bool(::IsWindowEnabled(h)) == enable)
        return;
    HWND waiting = Control(IDC_ST_IMAGE);
    if (!enable && ::GetFocus() == h) {
        // A greyed control loses the focus, and the next in tab order may be one a stray key
        // changes; the read-only image box holds it instead until this control comes back.
        ::SetFocus(waiting);
        m_focusOwner = id;
    }
    ::EnableWindow(h, enable ? TRUE : FALSE);
    // The focus goes back only if it still waits in the image box or is nowhere. If the user has
    // moved on to another control meanwhile, it stays there.
    if (enable && m_focusOwner == id) {
        m_focusOwner.reset();
        if (::GetFocus() == waiting || !::GetFocus())
            ::SetFocus(h);
    }
}

void CStationWindowW32::EnableControls()
{
    // While the window is closing everything stays grey, whatever the view allows, so nothing new
    // can be started.
    Enable(IDC_ST_CHOOSE, m_state.settingsEnabled && !m_closing);
    Enable(IDC_ST_RECORD, m_state.settingsEnabled && !m_closing);
    Enable(IDC_ST_START, m_state.startEnabled && !m_closing);
    Enable(IDC_ST_STOP, m_state.stopEnabled && !m_closing);
    const std::string stop = StopCaption(m_state.stopText);
    // The comparison avoids repainting the button at every view change.
    if (TextOf(IDC_ST_STOP) != stop)
        ::SetWindowTextA(Control(IDC_ST_STOP), stop.c_str());
}

void CStationWindowW32::Start()
{
    // The same conditions as the button's, checked again because the method can be called without
    // it.
    if (Running() || !m_correct || m_closing)
        return;
    const app::CStationRun::Where where{m_ports, TextOf(IDC_ST_RECORD), m_settingsPath};
    // The callback holds the window handle and not this object: the run's end is only posted, and
    // joining is left to the window's thread in Finished. The rows go back to the top only when
    // the run really started.
    if (m_run.Start(m_loaded, m_driver, m_clock, where, [h = m_hWnd] { ::PostMessageA(h, WM_APP_ENDED, 0, 0); }))
        m_rowsScroll = 0;
    Refresh();
}

void CStationWindowW32::Stop()
{
    m_run.Stop();
    Refresh();
}

void CStationWindowW32::Close()
{
    // With no run there is nothing to wait for and the window goes at once. Further close commands
    // during a run return below, since the first has already interrupted it.
    if (!Running()) {
        if (m_hWnd)
            ::DestroyWindow(m_hWnd);
        return;
    }
    if (m_closing)
        return;
    // Closing ends the updates under way after their packet, as a second Ctrl-C does; the window
    // goes once the station has ended, its messages running meanwhile.
    m_closing = true;
    m_run.Interrupt();
    Refresh();
}

void CStationWindowW32::Finished()
{
    // Ignores a notice for a run that has already been joined.
    if (!Running())
        return;
    // The run is joined before the window is destroyed or the controls are refreshed, so neither
    // happens with its thread still going.
    m_run.Finish();
    if (m_closing) {
        ::DestroyWindow(m_hWnd);
        return;
    }
    Refresh();
}

void CStationWindowW32::Refresh()
{
    if (!m_hWnd)
        return;
    const app::StationViewState before = m_state;
    // The view may have changed several times since the message was posted. The newest state is
    // taken, and later messages then find little or nothing to change.
    m_state = m_view.Snapshot();
    bool relayout = false;
    // Sets a line's text and visibility and notes whether either changed. These three lines can
    // change height or vanish, so a change moves their neighbours; the totals line has a fixed
    // height and is handled apart.
    auto text = [&](int id, const std::string& t, bool shown) {
        HWND h = Control(id);
        if (TextOf(id) != t) {
            ::SetWindowTextA(h, t.c_str());
            relayout = true;
        }
        if (IsShown(h) != shown) {
            ::ShowWindow(h, shown ? SW_SHOWNA : SW_HIDE);
            relayout = true;
        }
    };
    text(IDC_ST_MESSAGE, m_state.message, true);
    text(IDC_ST_STOPPING, m_state.stopping, !m_state.stopping.empty());
    text(IDC_ST_ALARM, m_state.alarm, !m_state.alarm.empty());
    if (TextOf(IDC_ST_TOTALS) != m_state.totals)
        ::SetWindowTextA(Control(IDC_ST_TOTALS), m_state.totals.c_str());
    EnableControls();
    // Layout ends with UpdateRowsScroll, so the scroll range is brought up to date on both paths.
    if (relayout)
        Layout();
    else
        UpdateRowsScroll();
    ::InvalidateRect(m_rowsWnd, nullptr, FALSE);
}

// The rows panel: a row per socket, drawn by the window, scrolled by the keyboard as by the mouse.

int CStationWindowW32::RowHeight(HDC dc, const app::StationRow& row, int width) const
{
    HGDIOBJ old = ::SelectObject(dc, m_stateFont);
    TEXTMETRICA tm{};
    ::GetTextMetricsA(dc, &tm);
    // A padding, the state word's line and a padding, with half a gap and the wrapped detail
    // between when there is one. For a state line of 25 and a detail of 14 at 96 DPI that is 6 +
    // 25 + 3 + 14 + 6 = 54, and 37 without the detail.
    int h = Scale(PAD) + tm.tmHeight;
    ::SelectObject(dc, m_font);
    const std::string detail = row.detail;
    if (!detail.empty()) {
        // This width must equal the one PaintRows gives the detail: the symbol, as wide as the
        // state line is high, and three paddings are taken off. If they differ, the text wraps
        // differently and its last line is cut or space is left over.
        RECT rc{0, 0, width - tm.tmHeight - 3 * Scale(PAD), 0};
        ::DrawTextA(dc, detail.c_str(), -1, &rc, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
        h += Scale(GAP / 2) + rc.bottom;
    }
    ::SelectObject(dc, old);
    return h + Scale(PAD);
}

std::vector<RECT> CStationWindowW32::RowRects() const
{
    std::vector<RECT> rects;
    if (!m_rowsWnd)
        return rects;
    RECT client;
    ::GetClientRect(m_rowsWnd, &client);
    HDC dc = ::GetDC(m_rowsWnd);
    // The rectangles are in the panel's client coordinates with the scroll already applied, so
    // rows above the view have negative positions. They follow the order of m_state.rows.
    int y = -m_rowsScroll;
    for (const app::StationRow& row : m_state.rows) {
        const int h = RowHeight(dc, row, client.right);
        rects.push_back({0, y, client.right, y + h});
        y += h;
    }
    ::ReleaseDC(m_rowsWnd, dc);
    return rects;
}

void CStationWindowW32::UpdateRowsScroll()
{
    if (!m_rowsWnd)
        return;
    RECT client;
    ::GetClientRect(m_rowsWnd, &client);
    const std::vector<RECT> rects = RowRects();
    // Adding the scroll back gives the content's full height wherever the view stands.
    const int total = rects.empty() ? 0 : int(rects.back().bottom + m_rowsScroll);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    // SIF_DISABLENOSCROLL greys an unneeded bar instead of hiding it. The client width, and with
    // it the wrapping and the row heights, therefore does not change when the bar is not needed.
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    // The range is inclusive, hence the minus one. With 500 pixels of rows in a panel of 200 it is
    // 0 to 499 with a page of 200, and the position can reach 300.
    si.nMax = std::max(total - 1, 0);
    si.nPage = UINT(std::max<LONG>(client.bottom, 0));
    // Pulls the view back when rows vanish or the panel grows; with everything in view it is 0.
    m_rowsScroll = std::clamp(m_rowsScroll, 0, std::max(total - int(client.bottom), 0));
    si.nPos = m_rowsScroll;
    ::SetScrollInfo(m_rowsWnd, SB_VERT, &si, TRUE);
}

void CStationWindowW32::ScrollRowsTo(int y)
{
    // Only the lower end is limited here. UpdateRowsScroll limits the upper one, so callers may
    // pass a value far past the end.
    m_rowsScroll = std::max(y, 0);
    UpdateRowsScroll();
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

namespace {

// The state's shape, in a square of side s at x, y: it reads without the colour too.
void DrawShape(HDC dc, Shape shape, COLORREF colour, int x, int y, int s, int pen)
{
    HPEN p = ::CreatePen(PS_SOLID, pen, colour);
    HBRUSH b = ::CreateSolidBrush(colour);
    HGDIOBJ oldPen = ::SelectObject(dc, p);
    // The hollow brush leaves the ring open; the triangle and the square select the solid one. The
    // brush saved here is the context's own, so it is the one to restore even after that second
    // change.
    HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    // The shapes stay one pen width inside the square, so a thick stroke does not run over its
    // edge.
    const int in = pen;
    switch (shape) {
    case Shape::Ring: ::Ellipse(dc, x + in, y + in, x + s - in, y + s - in); break;
    case Shape::Triangle: {
        ::SelectObject(dc, b);
        POINT pts[] = {{x + in, y + in}, {x + s - in, y + s / 2}, {x + in, y + s - in}};
        ::Polygon(dc, pts, 3);
        break;
    }
    case Shape::Check: {
        // In a square of 25 with a pen of 3 the stroke runs from 3,12 down to 10,19 and up to
        // 22,3.
        POINT pts[] = {{x + in, y + s / 2}, {x + s * 2 / 5, y + s - 2 * in}, {x + s - in, y + in}};
        ::Polyline(dc, pts, 3);
        break;
    }
    case Shape::Cross:
        ::MoveToEx(dc, x + in, y + in, nullptr);
        ::LineTo(dc, x + s - in, y + s - in);
        ::MoveToEx(dc, x + s - in, y + in, nullptr);
        ::LineTo(dc, x + in, y + s - in);
        break;
    case Shape::Slashed:
        ::Ellipse(dc, x + in, y + in, x + s - in, y + s - in);
        ::MoveToEx(dc, x + s - 2 * in, y + 2 * in, nullptr);
        ::LineTo(dc, x + 2 * in, y + s - 2 * in);
        break;
    case Shape::Square:
        ::SelectObject(dc, b);
        ::Rectangle(dc, x + s / 4, y + s / 4, x + s * 3 / 4, y + s * 3 / 4);
        break;
    case Shape::Dash:
        ::MoveToEx(dc, x + s / 4, y + s / 2, nullptr);
        ::LineTo(dc, x + s * 3 / 4, y + s / 2);
        break;
    }
    ::SelectObject(dc, oldBrush);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(b);
    ::DeleteObject(p);
}

// The port's facts on the row's first line, after the state's word.
std::string FactsOf(const app::StationRow& row)
{
    std::string facts = row.port;
    // Empty facts are skipped together with their spacing: port COM3 with position 2 and nothing
    // else gives "COM3   2".
    for (const std::string* f : {&row.place, &row.position, &row.model, &row.usbSerial})
        if (!f->empty())
            facts += "   " + *f;
    if (!row.result.empty())
        facts += "   last: " + row.result;
    return facts;
}

}  // namespace

void CStationWindowW32::PaintRows(HWND h)
{
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(h, &ps);
    RECT client;
    ::GetClientRect(h, &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOW));
    ::SetBkMode(dc, TRANSPARENT);
    const int pad = Scale(PAD), gap = Scale(GAP);
    // The same rectangles the scroll range was computed from, so drawing and scrolling agree.
    const std::vector<RECT> rects = RowRects();
    for (size_t i = 0; i < m_state.rows.size() && i < rects.size(); ++i) {
        const app::StationRow& row = m_state.rows[i];
        const RECT& r = rects[i];
        // Rows wholly outside the area to repaint are skipped.
        if (r.bottom < ps.rcPaint.top || r.top > ps.rcPaint.bottom)
            continue;
        const app::RowLook look = app::LookOf(row.state);
        const COLORREF ink = ColourOf(look.text);
        HBRUSH back = ::CreateSolidBrush(ColourOf(look.background));
        ::FillRect(dc, &r, back);
        ::DeleteObject(back);
        HGDIOBJ old = ::SelectObject(dc, m_stateFont);
        TEXTMETRICA tm{};
        ::GetTextMetricsA(dc, &tm);
        // Kept before tm is read again for the smaller font: s is the height of the first line and
        // the side of the symbol.
        const int s = tm.tmHeight, top = r.top + pad;
        DrawShape(dc, ShapeOf(row.state), ink, r.left + pad, top, s, Scale(SYMBOL_PEN));
        const int textX = r.left + pad + s + pad;
        const int barX = r.right - pad - Scale(BAR_W);
        ::SetTextColor(dc, ink);
        // The state word has a fixed column, cut short only where the bar begins. In a panel 860
        // wide at 96 DPI with s = 25, the word runs from 37 to 227, the facts from 233 to 628 and
        // the bar from 634.
        RECT stateRc{textX, top, std::min(textX + Scale(STATE_W), barX - gap), top + s};
        ::DrawTextA(dc, look.word, -1, &stateRc, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        ::SelectObject(dc, m_font);
        RECT factsRc{stateRc.right + gap, top, barX - gap, top + s};
        ::DrawTextA(dc, FactsOf(row).c_str(), -1, &factsRc,
                    DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        // The bar: a sunken frame filled to the percent, the component and percent over it.
        ::GetTextMetricsA(dc, &tm);
        const int barH = tm.tmHeight + gap;
        // Centred on the state line: with s = 25 and a text height of 14 the bar is 20 high and
        // starts 2 below the top. BF_ADJUST then shrinks the rectangle to the inside of the frame,
        // which the fill is measured against.
        RECT bar{barX, top + (s - barH) / 2, r.right - pad, top + (s - barH) / 2 + barH};
        ::DrawEdge(dc, &bar, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_WINDOW));
        RECT fill = bar;
        // Multiplied before dividing to keep the precision: 25 percent of an inner width of 216 is
        // 54 pixels.
        fill.right = bar.left + (bar.right - bar.left) * row.percent / FULL;
        ::FillRect(dc, &fill, ::GetSysColorBrush(COLOR_HIGHLIGHT));
        if (!row.component.empty()) {
            const std::string label = row.component + " " + std::to_string(row.percent) + "%";
            // Over the filled part in the highlight's text colour, elsewhere in the window's.
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
            ::DrawTextA(dc, label.c_str(), -1, &bar, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            // The label is drawn a second time, clipped to the filled part, so a letter on the
            // boundary shows both colours. At 0 percent the region is empty and the first drawing
            // stands alone.
            HRGN clip = ::CreateRectRgnIndirect(&fill);
            ::SelectClipRgn(dc, clip);
            ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
            ::DrawTextA(dc, label.c_str(), -1, &bar, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            ::SelectClipRgn(dc, nullptr);
            ::DeleteObject(clip);
        }
        if (!row.detail.empty()) {
            // The whole reason, wrapped: never cut at the row's end.
            ::SetTextColor(dc, ink);
            RECT detailRc{textX, top + s + Scale(GAP / 2), r.right - pad, r.bottom - pad};
            ::DrawTextA(dc, row.detail.c_str(), -1, &detailRc, DT_WORDBREAK | DT_NOPREFIX);
        }
        ::SelectObject(dc, old);
        // The separator lies on the row's own last pixel line, inside the lower padding, so it
        // adds nothing to the height.
        RECT rule{r.left, r.bottom - 1, r.right, r.bottom};
        ::FillRect(dc, &rule, ::GetSysColorBrush(COLOR_BTNSHADOW));
    }
    if (m_state.rows.empty()) {
        HGDIOBJ old = ::SelectObject(dc, m_font);
        ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
        RECT rc{pad, pad, client.right - pad, client.bottom - pad};
        ::DrawTextA(dc, Running() ? "Looking for ports..." : "Choose an image and press Start.", -1, &rc,
                    DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        ::SelectObject(dc, old);
    }
    // DrawFocusRect inverts pixels, so drawing it twice would erase it. The background is filled
    // anew at each paint, which keeps it to one drawing.
    if (::GetFocus() == h) {
        RECT focus = client;
        ::InflateRect(&focus, -1, -1);
        ::DrawFocusRect(dc, &focus);
    }
    ::EndPaint(h, &ps);
}

LRESULT CALLBACK CStationWindowW32::RowsProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<CStationWindowW32*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    // The default handling also takes the last message, when the panel's controls and sizes no
    // longer matter.
    if (!self || msg == WM_NCDESTROY)
        return ::DefWindowProcA(hWnd, msg, wParam, lParam);
    return self->HandleRows(hWnd, msg, wParam, lParam);
}

LRESULT CStationWindowW32::HandleRows(HWND h, UINT msg, WPARAM wParam, LPARAM lParam)
{
    RECT client;
    ::GetClientRect(h, &client);
    // One line of the text's font: a step of the arrows and the wheel.
    auto lineOf = [&] {
        HDC dc = ::GetDC(h);
        HGDIOBJ old = ::SelectObject(dc, m_font);
        TEXTMETRICA tm{};
        ::GetTextMetricsA(dc, &tm);
        ::SelectObject(dc, old);
        ::ReleaseDC(h, dc);
        return int(tm.tmHeight);
    };
    switch (msg) {
    case WM_PAINT:
        PaintRows(h);
        return 0;
    // The focus frame is part of the painting, so gaining or losing the focus needs a repaint.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        ::InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_SIZE:
        UpdateRowsScroll();
        return 0;
    case WM_GETDLGCODE:
        // The arrows and page keys scroll; Tab and the mnemonics stay the window's.
        return DLGC_WANTARROWS;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_UP: ScrollRowsTo(m_rowsScroll - lineOf()); return 0;
        case VK_DOWN: ScrollRowsTo(m_rowsScroll + lineOf()); return 0;
        case VK_PRIOR: ScrollRowsTo(m_rowsScroll - client.bottom); return 0;
        case VK_NEXT: ScrollRowsTo(m_rowsScroll + client.bottom); return 0;
        case VK_HOME: ScrollRowsTo(0); return 0;
        // Far beyond any content, so it ends at the last row. Half of the maximum leaves room for
        // the additions made before the value is limited.
        case VK_END: ScrollRowsTo(INT_MAX / 2); return 0;
        default: break;
        }
        break;
    case WM_MOUSEWHEEL:
        // A notch away from the user is positive and scrolls up. With lines of 14 pixels a full
        // notch of 120 moves 42, and a fine wheel's 30 moves 10, since the division comes last.
        ScrollRowsTo(m_rowsScroll - GET_WHEEL_DELTA_WPARAM(wParam) * WHEEL_LINES * lineOf() / WHEEL_DELTA);
        return 0;
    // A click gives the panel the focus, and with it the arrow and page keys.
    case WM_LBUTTONDOWN:
        ::SetFocus(h);
        return 0;
    case WM_VSCROLL: {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        ::GetScrollInfo(h, SB_VERT, &si);
        switch (LOWORD(wParam)) {
        case SB_LINEUP: ScrollRowsTo(m_rowsScroll - lineOf()); break;
        case SB_LINEDOWN: ScrollRowsTo(m_rowsScroll + lineOf()); break;
        case SB_PAGEUP: ScrollRowsTo(m_rowsScroll - client.bottom); break;
        case SB_PAGEDOWN: ScrollRowsTo(m_rowsScroll + client.bottom); break;
        case SB_THUMBTRACK:
        // The position comes from GetScrollInfo because the message itself carries only 16 bits of
        // it.
        case SB_THUMBPOSITION: ScrollRowsTo(si.nTrackPos); break;
        case SB_TOP: ScrollRowsTo(0); break;
        case SB_BOTTOM: ScrollRowsTo(INT_MAX / 2); break;
        default: break;
        }
        return 0;
    }
    default: break;
    }
    return ::DefWindowProcA(h, msg, wParam, lParam);
}

// Describes the window as JSON, partly from the live controls and partly from m_state. It has to
// run on the window's thread, since GetFocus sees only the calling thread's focus.
std::string CStationWindowW32::Snapshot() const
{
    using nlohmann::json;
    auto focusName = [this]() -> json {
        HWND f = ::GetFocus();
        for (const auto& [id, h] : m_controls)
            if (h == f)
                return id;
        return nullptr;
    };
    json fields = json::array();
    for (int i = 0; i < FIELD_COUNT; ++i)
        fields.push_back(TextOf(IDC_ST_FIELD_FIRST + i));
    json rows = json::array();
    const std::vector<RECT> rects = RowRects();
    for (size_t i = 0; i < m_state.rows.size(); ++i) {
        const app::StationRow& r = m_state.rows[i];
        const app::RowLook look = app::LookOf(r.state);
        // Exactly the number sign, six hex digits and the terminator.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", unsigned(look.background));
        rows.push_back({{"port", r.port},
                        {"position", r.position},
                        {"usbSerial", r.usbSerial},
                        {"model", r.model},
                        {"state", look.word},
                        {"symbol", look.symbol},
                        {"background", colour},
                        {"component", r.component},
                        {"percent", r.percent},
                        {"result", r.result},
                        {"detail", r.detail},
                        {"height", i < rects.size() ? rects[i].bottom - rects[i].top : 0}});
    }
    RECT frame{};
    if (m_hWnd)
        ::GetWindowRect(m_hWnd, &frame);
    json controls = json::object();
    for (const auto& [id, h] : m_controls) {
        RECT rc;
        ::GetWindowRect(h, &rc);
        ::MapWindowPoints(HWND_DESKTOP, m_hWnd, reinterpret_cast<POINT*>(&rc), 2);
        // Left, top, width, height, enabled and shown, in that order. The rectangle was converted
        // from screen to client coordinates as two points, so the values compare directly with
        // what Layout placed.
        controls[std::to_string(id)] = {rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                                        bool(::IsWindowEnabled(h)), IsShown(h)};
    }
    const json snapshot = {
        {"dpi", m_dpi},
        {"running", Running()},
        {"closing", m_closing},
        {"image", TextOf(IDC_ST_IMAGE)},
        {"fields", fields},
        {"message", TextOf(IDC_ST_MESSAGE)},
        {"record", TextOf(IDC_ST_RECORD)},
        {"start", bool(::IsWindowEnabled(Control(IDC_ST_START)))},
        {"stop", bool(::IsWindowEnabled(Control(IDC_ST_STOP)))},
        {"stopText", TextOf(IDC_ST_STOP)},
        {"stoppingLine", IsShown(Control(IDC_ST_STOPPING)) ? TextOf(IDC_ST_STOPPING) : std::string()},
        {"totals", TextOf(IDC_ST_TOTALS)},
        {"alarm", IsShown(Control(IDC_ST_ALARM)) ? TextOf(IDC_ST_ALARM) : std::string()},
        {"focus", focusName()},
        {"rows", rows},
        {"controls", controls},
        {"size", {frame.right - frame.left, frame.bottom - frame.top}},
    };
    return snapshot.dump();
}

int RunStationWindowW32(const char* image)
{
    // The window object lives for the whole call, so its destructor ends a run still going before
    // this returns.
    CStationWindowW32 window;
    if (!window.Create())
        return 1;
    // The focus where the next step is: Start once the image is good, else choosing one.
    if (image && window.LoadImage(image))
        ::SetFocus(window.Control(IDC_ST_START));
    // The hook sees the finished, visible window before the loop handles any message.
    if (g_hook)
        g_hook(window);
    window.RunMessageLoop();
    return 0;
}

}  // namespace ostra::ui
