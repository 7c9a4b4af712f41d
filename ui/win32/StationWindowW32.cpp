#include "ui/win32/StationWindowW32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "app/Profile.h"
#include "resources/MainIcon.h"
#include "ui/win32/DialogResource.h"

namespace {

// The ports' threads queued something: the window's thread carries it out.
constexpr UINT WM_APP_STATION = WM_APP + 10;
// lParam: a std::string* to fill with the window's snapshot, on the window's thread.
constexpr UINT WM_APP_SNAPSHOT = WM_APP + 11;
constexpr char WINDOW_CLASS[] = "OstraStationWindow";
constexpr char ROWS_CLASS[] = "OstraStationRows";
constexpr char WINDOW_TITLE[] = "Ostra station";
// The settings file's section and key of the record file's path, as the Qt window keeps it.
constexpr char STATION_SECTION[] = "station";
constexpr char STATION_RECORD_KEY[] = "record file";
constexpr char STATION_DEFAULT_RECORD[] = "station-record.jsonl";
const char FILE_FILTER[] = "binary file(*.bin)\0*.bin\0All files\0*.*\0";

constexpr int FULL = 100;
constexpr int FIELD_COUNT = 5;
constexpr FileField FIELDS[FIELD_COUNT] = {FileField::Model, FileField::Ui, FileField::Dsp, FileField::Gps,
                                           FileField::Db};
constexpr const char* FIELD_NAMES[FIELD_COUNT] = {"Model", "UI", "DSP", "GPS", "GPS DB"};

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
constexpr char FONT_FACE[] = "MS Shell Dlg 2";

struct StateLook {
    COLORREF colour;
    const char* symbol;  // the shape drawn beside the word, named for tests
};

StateLook LookOf(PortState state)
{
    switch (state) {
    case PortState::Absent: return {RGB(112, 112, 112), "dash"};
    case PortState::Waiting: return {RGB(0, 84, 147), "ring"};
    case PortState::Updating: return {RGB(0, 64, 208), "triangle"};
    case PortState::Remove: return {RGB(0, 128, 0), "check"};
    case PortState::Failed: return {RGB(200, 0, 0), "cross"};
    case PortState::NotAPort: return {RGB(160, 96, 0), "bar"};
    }
    return {RGB(0, 0, 0), "dash"};
}

// COM3 before COM12: the text before the trailing number, then the number.
bool PortBefore(const std::string& a, const std::string& b)
{
    auto split = [](const std::string& s) {
        size_t digits = s.size();
        while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9')
            --digits;
        const std::string number = s.substr(digits);
        return std::make_tuple(s.substr(0, digits), number.size(), number);
    };
    return split(a) < split(b);
}

// Rows by position (those off USB after), then by port.
bool RowBefore(const StationRowView& a, const StationRowView& b)
{
    if (a.position.empty() != b.position.empty())
        return !a.position.empty();
    if (a.position != b.position)
        return a.position < b.position;
    return PortBefore(a.port, b.port);
}

// Shown once its window is: what a parent's visibility does not say.
bool Shown(HWND h) { return h && (::GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE); }

std::string WindowText(HWND h)
{
    if (!h)
        return {};
    const int n = ::GetWindowTextLengthA(h);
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
    HMODULE user32 = ::GetModuleHandleA("user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(user32, name))) : nullptr;
}

UINT DpiOf(HWND h)
{
    static const auto forWindow = User32Function<DpiForWindowFn>("GetDpiForWindow");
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
    if (!adjust || !adjust(&rc, style, FALSE, exStyle, dpi))
        ::AdjustWindowRectEx(&rc, style, FALSE, exStyle);
    return rc;
}

HICON StationIcon(int size)
{
    const auto images = res::MainIconImages();
    const res::IconImage* img = ui::w32::PickIconImage(images, size);
    if (!img && !images.empty())
        img = ui::w32::PickIconImage(images, images.back().size);
    if (!img)
        return nullptr;
    std::vector<uint8_t> bits = ui::w32::BuildIconResource(*img);
    return ::CreateIconFromResourceEx(bits.data(), DWORD(bits.size()), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

// The inspection's texts into the window's five labels, its messages into the message line.
class FieldInspection : public IInspectionSink {
public:
    FieldInspection(const std::map<int, HWND>& controls, std::string& messages)
        : m_controls(controls), m_messages(messages)
    {
    }
    void ShowText(FileField field, const std::string& text) override
    {
        for (int i = 0; i < FIELD_COUNT; ++i)
            if (FIELDS[i] == field)
                ::SetWindowTextA(m_controls.at(IDC_ST_FIELD_FIRST + i),
                                 (std::string(FIELD_NAMES[i]) + ": " + text).c_str());
    }
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { m_messages += (m_messages.empty() ? "" : "  ") + text; }

private:
    const std::map<int, HWND>& m_controls;
    std::string& m_messages;
};

StationWindowHook g_hook = nullptr;

}  // namespace

// The station's sink on the ports' threads: each call becomes a job queued for the window's thread,
// which a posted message wakes. Nothing here waits for the window.
class CStationWindowW32::Marshal final : public IStationSink {
public:
    using Job = std::function<void(CStationWindowW32&)>;

    void Target(HWND h)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_target = h;
    }
    void Queue(Job job)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_jobs.push_back(std::move(job));
        // One message wakes the window for everything queued until it runs; should it not get
        // through (a full queue), the next job tries again.
        if (!m_posted && m_target)
            m_posted = ::PostMessageA(m_target, WM_APP_STATION, 0, 0) != 0;
    }
    std::deque<Job> Take()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_posted = false;
        return std::exchange(m_jobs, {});
    }
    void NewRun()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_percent.clear();
    }

    void State(const std::string& port, PortState state, const std::string& why) override
    {
        if (state == PortState::Updating) {
            std::lock_guard<std::mutex> g(m_mutex);
            m_percent.erase(port);
        }
        Queue([=](CStationWindowW32& w) { w.OnState(port, state, why); });
    }
    void Device(const std::string& port, const PortDetails& usb, const std::string& model) override
    {
        Queue([=](CStationWindowW32& w) { w.OnDevice(port, usb, model); });
    }
    void Placed(const std::string& port, const std::string& position) override
    {
        Queue([=](CStationWindowW32& w) { w.OnPlaced(port, position); });
    }
    void Progress(const std::string& port, const std::string& component, int pos, int upper) override
    {
        const int percent = upper > 0 ? std::clamp(int(int64_t(FULL) * pos / upper), 0, FULL) : 0;
        {
            // Only a new percent or component is worth a trip to the window's thread.
            std::lock_guard<std::mutex> g(m_mutex);
            auto& last = m_percent[port];
            if (last.first == component && last.second == percent)
                return;
            last = {component, percent};
        }
        Queue([=](CStationWindowW32& w) { w.OnProgress(port, component, percent); });
    }
    void Outcome(const StationOutcome& outcome, const StationTotals& totals) override
    {
        Queue([=](CStationWindowW32& w) { w.OnOutcome(outcome, totals); });
    }
    void RecordState(size_t pending, const std::string& why) override
    {
        Queue([=](CStationWindowW32& w) { w.OnRecordState(pending, why); });
    }

private:
    std::mutex m_mutex;
    HWND m_target = nullptr;
    std::deque<Job> m_jobs;
    bool m_posted = false;
    std::map<std::string, std::pair<std::string, int>> m_percent;
};

void SetStationWindowHook(StationWindowHook hook) { g_hook = hook; }

CStationWindowW32::CStationWindowW32(std::vector<std::string> ports, ISerialDriver& driver, IClock& clock,
                                     std::string settingsPath)
    : m_ports(std::move(ports)), m_driver(driver), m_clock(clock),
      m_settingsPath(settingsPath.empty() ? BuildIniPath() : std::move(settingsPath)),
      m_marshal(std::make_unique<Marshal>())
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&icc);
    m_totals = TotalsLine(StationTotals{});
}

CStationWindowW32::~CStationWindowW32()
{
    if (m_thread.joinable()) {
        m_stopAccepting = true;
        m_interrupt = true;
        // The ports' threads only queue: nothing they do waits for this thread.
        m_thread.join();
    }
    m_station.reset();
    m_events.reset();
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
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = WINDOW_CLASS;
    ::RegisterClassExA(&wc);  // fails harmlessly when an earlier window registered it
    WNDCLASSEXA rows{};
    rows.cbSize = sizeof rows;
    rows.style = CS_HREDRAW | CS_VREDRAW;
    rows.lpfnWndProc = RowsProc;
    rows.hInstance = instance;
    rows.hCursor = wc.hCursor;
    rows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    rows.lpszClassName = ROWS_CLASS;
    ::RegisterClassExA(&rows);

    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
    m_hWnd = ::CreateWindowExA(exStyle, WINDOW_CLASS, WINDOW_TITLE, style, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (!m_hWnd)
        return false;
    m_dpi = DpiOf(m_hWnd);
    MakeFonts();
    CreateControls();
    m_marshal->Target(m_hWnd);
    const RECT frame = WindowRectFor(Scale(CLIENT_W), Scale(CLIENT_H), style, exStyle, m_dpi);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
    EnableControls();
    ::ShowWindow(m_hWnd, show);
    ::UpdateWindow(m_hWnd);
    ::SetFocus(Control(IDC_ST_CHOOSE));
    return true;
}

void CStationWindowW32::RunMessageLoop()
{
    MSG msg;
    while (m_hWnd && ::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (::IsDialogMessageA(m_hWnd, &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

int CStationWindowW32::Scale(int dip) const { return ::MulDiv(dip, int(m_dpi), USER_DEFAULT_SCREEN_DPI); }

void CStationWindowW32::MakeFonts()
{
    for (HFONT* f : {&m_font, &m_stateFont, &m_bigFont})
        if (*f) {
            ::DeleteObject(*f);
            *f = nullptr;
        }
    auto make = [this](int points, int weight) {
        return ::CreateFontA(-::MulDiv(points, int(m_dpi), POINTS_PER_INCH), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, FONT_FACE);
    };
    m_font = make(TEXT_POINTS, FW_NORMAL);
    m_stateFont = make(STATE_POINTS, FW_BOLD);
    m_bigFont = make(BIG_POINTS, FW_BOLD);
    // The icons at this DPI's sizes.
    for (HICON* i : {&m_icon, &m_smallIcon})
        if (*i) {
            ::DestroyIcon(*i);
            *i = nullptr;
        }
    m_icon = StationIcon(Scale(32));
    m_smallIcon = StationIcon(Scale(16));
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
    for (const auto& [id, h] : m_controls) {
        const bool big = id == IDC_ST_TOTALS || id == IDC_ST_STOPPING || id == IDC_ST_ALARM;
        ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(big ? m_bigFont : m_font), TRUE);
    }
}

void CStationWindowW32::CreateControls()
{
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    auto add = [&](int id, const char* cls, const char* text, DWORD style) {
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
        add(IDC_ST_FIELD_FIRST + i, "STATIC", (std::string(FIELD_NAMES[i]) + ":").c_str(),
            SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    add(IDC_ST_MESSAGE, "STATIC", "", SS_LEFT | SS_NOPREFIX);
    add(IDC_ST_RECORD_LABEL, "STATIC", "&Record file:", SS_LEFT | SS_CENTERIMAGE);
    HWND record = add(IDC_ST_RECORD, "EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL);
    ::SendMessageA(record, EM_SETLIMITTEXT, LONGEST_PATH_CHARS, 0);
    ::SendMessageA(Control(IDC_ST_IMAGE), EM_SETLIMITTEXT, LONGEST_PATH_CHARS, 0);
    add(IDC_ST_START, "BUTTON", "&Start", WS_TABSTOP | BS_PUSHBUTTON);
    add(IDC_ST_STOP, "BUTTON", "S&top", WS_TABSTOP | BS_PUSHBUTTON);
    add(IDC_ST_STOPPING, "STATIC", "", SS_LEFT | SS_NOPREFIX);
    m_rowsWnd = add(IDC_ST_ROWS, ROWS_CLASS, "", WS_TABSTOP | WS_VSCROLL | WS_BORDER);
    add(IDC_ST_TOTALS, "STATIC", m_totals.c_str(), SS_LEFT | SS_NOPREFIX);
    add(IDC_ST_ALARM, "STATIC", "", SS_LEFT | SS_NOPREFIX);
    ::ShowWindow(Control(IDC_ST_ALARM), SW_HIDE);
    ::ShowWindow(Control(IDC_ST_STOPPING), SW_HIDE);
    for (const auto& [id, h] : m_controls)
        ::SendMessageA(h, WM_SETFONT,
                       reinterpret_cast<WPARAM>(id == IDC_ST_TOTALS || id == IDC_ST_STOPPING || id == IDC_ST_ALARM
                                                    ? m_bigFont
                                                    : m_font),
                       FALSE);

    // The record file's path as the settings file keeps it, whole; one longer than any path is of
    // no use cut, and the default serves instead.
    const std::optional<std::string> kept = ProfileGetWholeString(
        STATION_SECTION, STATION_RECORD_KEY, STATION_DEFAULT_RECORD, LONGEST_PATH_CHARS, m_settingsPath);
    ::SetWindowTextA(record, kept ? kept->c_str() : STATION_DEFAULT_RECORD);
}

HWND CStationWindowW32::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

std::string CStationWindowW32::TextOf(int id) const { return WindowText(Control(id)); }

void CStationWindowW32::Layout()
{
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
        RECT rc{0, 0, width, 0};
        HGDIOBJ old = ::SelectObject(dc, f);
        ::DrawTextA(dc, text.empty() ? " " : text.c_str(), -1, &rc, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
        ::SelectObject(dc, old);
        return int(rc.bottom);
    };
    const int line = lineOf(m_font), bigLine = lineOf(m_bigFont);
    const int ctrlH = line + Scale(CONTROL_EXTRA_H);
    const int m = Scale(MARGIN), gap = Scale(GAP), labelW = Scale(LABEL_W), buttonW = Scale(BUTTON_W);
    HDWP pos = ::BeginDeferWindowPos(int(m_controls.size()));
    auto place = [&](int id, int x, int y, int cx, int cy) {
        pos = ::DeferWindowPos(pos, Control(id), nullptr, x, y, std::max(cx, 0), std::max(cy, 0),
                               SWP_NOZORDER | SWP_NOACTIVATE);
    };
    int y = m;
    place(IDC_ST_IMAGE_LABEL, m, y, labelW, ctrlH);
    place(IDC_ST_IMAGE, m + labelW, y, w - 2 * m - labelW - gap - buttonW, ctrlH);
    place(IDC_ST_CHOOSE, w - m - buttonW, y, buttonW, ctrlH);
    y += ctrlH + gap;
    const int fieldW = (w - 2 * m) / FIELD_COUNT;
    for (int i = 0; i < FIELD_COUNT; ++i)
        place(IDC_ST_FIELD_FIRST + i, m + i * fieldW, y, fieldW - gap, line);
    y += line + gap;
    const int messageH = std::min(wrapped(m_font, TextOf(IDC_ST_MESSAGE), w - 2 * m), MESSAGE_LINES * line);
    place(IDC_ST_MESSAGE, m, y, w - 2 * m, messageH);
    y += messageH + gap;
    place(IDC_ST_RECORD_LABEL, m, y, labelW, ctrlH);
    place(IDC_ST_RECORD, m + labelW, y, w - 2 * m - labelW - 2 * (gap + buttonW), ctrlH);
    place(IDC_ST_START, w - m - 2 * buttonW - gap, y, buttonW, ctrlH);
    place(IDC_ST_STOP, w - m - buttonW, y, buttonW, ctrlH);
    y += ctrlH + gap;
    if (Shown(Control(IDC_ST_STOPPING))) {
        place(IDC_ST_STOPPING, m, y, w - 2 * m, bigLine);
        y += bigLine + gap;
    }
    int bottom = h - m - bigLine;
    place(IDC_ST_TOTALS, m, bottom, w - 2 * m, bigLine);
    if (Shown(Control(IDC_ST_ALARM))) {
        const int alarmH = wrapped(m_bigFont, TextOf(IDC_ST_ALARM), w - 2 * m - 2 * Scale(PAD)) + 2 * Scale(PAD);
        bottom -= alarmH + gap;
        place(IDC_ST_ALARM, m, bottom, w - 2 * m, alarmH);
    }
    place(IDC_ST_ROWS, m, y, w - 2 * m, bottom - gap - y);
    ::EndDeferWindowPos(pos);
    ::ReleaseDC(m_hWnd, dc);
    UpdateRowsScroll();
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

LRESULT CALLBACK CStationWindowW32::WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        static_cast<CStationWindowW32*>(cs->lpCreateParams)->m_hWnd = hWnd;
    }
    auto* self = reinterpret_cast<CStationWindowW32*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (!self || (self->m_hWnd && self->m_hWnd != hWnd))
        return ::DefWindowProcA(hWnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        self->m_hWnd = nullptr;
        self->m_controls.clear();
        self->m_rowsWnd = nullptr;
        self->m_marshal->Target(nullptr);
        return ::DefWindowProcA(hWnd, msg, wParam, lParam);
    }
    return self->HandleMessage(msg, wParam, lParam);
}

LRESULT CStationWindowW32::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_APP_STATION:
        DrainQueue();
        return 0;
    case WM_APP_SNAPSHOT:
        *reinterpret_cast<std::string*>(lParam) = Snapshot();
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
        const RECT frame = WindowRectFor(Scale(MIN_CLIENT_W), Scale(MIN_CLIENT_H), WS_OVERLAPPEDWINDOW,
                                         WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, m_dpi);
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
        Layout();
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HWND control = reinterpret_cast<HWND>(lParam);
        if (control == Control(IDC_ST_ALARM)) {
            // Large and red, for the whole bench to see: the station has stopped taking devices.
            if (!m_alarmBrush)
                m_alarmBrush = ::CreateSolidBrush(LookOf(PortState::Failed).colour);
            ::SetTextColor(dc, RGB(255, 255, 255));
            ::SetBkColor(dc, LookOf(PortState::Failed).colour);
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
    std::string file(LONGEST_PATH_CHARS + 1, '\0');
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
    file.resize(std::strlen(file.c_str()));
    LoadImage(file);
}

bool CStationWindowW32::LoadImage(const std::string& path)
{
    if (Running())
        return false;
    for (int i = 0; i < FIELD_COUNT; ++i)
        ::SetWindowTextA(Control(IDC_ST_FIELD_FIRST + i), (std::string(FIELD_NAMES[i]) + ":").c_str());
    ::SetWindowTextA(Control(IDC_ST_IMAGE), path.c_str());
    std::string messages, why;
    FieldInspection sink(m_controls, messages);
    const InspectOutcome outcome = LoadStationImage(path, sink, m_loaded, why);
    if (outcome == InspectOutcome::NotOpened)
        messages = path + ": " + why;
    ShowMessage(messages);
    m_startMessage = false;
    m_correct = outcome == InspectOutcome::Correct;
    EnableControls();
    return m_correct;
}

void CStationWindowW32::ShowMessage(const std::string& text)
{
    ::SetWindowTextA(Control(IDC_ST_MESSAGE), text.c_str());
    Layout();
}

void CStationWindowW32::Enable(int id, bool enable)
{
    HWND h = Control(id);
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
    if (enable && m_focusOwner == id) {
        m_focusOwner.reset();
        if (::GetFocus() == waiting || !::GetFocus())
            ::SetFocus(h);
    }
}

void CStationWindowW32::EnableControls()
{
    const bool running = Running();
    Enable(IDC_ST_CHOOSE, !running);
    Enable(IDC_ST_RECORD, !running);
    Enable(IDC_ST_START, !running && m_correct && !m_closing);
    Enable(IDC_ST_STOP, running && !m_stopAccepting.load());
    // Nothing but the close command waits once the window closes.
    if (m_closing)
        for (int id : {IDC_ST_CHOOSE, IDC_ST_RECORD, IDC_ST_START, IDC_ST_STOP})
            Enable(id, false);
}

void CStationWindowW32::Start()
{
    if (Running() || !m_correct || m_closing)
        return;
    const std::string recordPath = TextOf(IDC_ST_RECORD);
    std::string why;
    if (!m_recordFile.Open(recordPath, why)) {
        ShowMessage(recordPath + ": " + why);
        m_startMessage = true;
        return;
    }
    // What an earlier Start said of its record file is over; the image's messages stay.
    if (m_startMessage)
        ShowMessage("");
    m_startMessage = false;
    if (!ProfileWriteString(STATION_SECTION, STATION_RECORD_KEY, recordPath, m_settingsPath)) {
        ShowMessage("The record file's path could not be kept in the settings file.");
        m_startMessage = true;
    }
    m_stopAccepting = false;
    m_interrupt = false;
    m_rows.clear();
    m_rowsScroll = 0;
    m_totals = TotalsLine(StationTotals{});
    ::SetWindowTextA(Control(IDC_ST_TOTALS), m_totals.c_str());
    m_marshal->NewRun();
    StationSettings settings;
    settings.ports = m_ports;
    settings.stopAccepting = &m_stopAccepting;
    settings.interrupt = &m_interrupt;
    settings.record = &m_recordFile;
    m_events = OpenPortEvents();
    settings.events = m_events.get();
    m_station = std::make_unique<CStation>(m_loaded, m_driver, m_clock, *m_marshal, settings);
    m_thread = std::thread([this] {
        m_station->Run();
        m_marshal->Queue([](CStationWindowW32& w) { w.Finished(); });
    });
    EnableControls();
    UpdateRowsScroll();
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

void CStationWindowW32::Stop()
{
    if (!Running())
        return;
    m_stopAccepting = true;
    EnableControls();
    ShowStopping();
}

void CStationWindowW32::Close()
{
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
    m_stopAccepting = true;
    m_interrupt = true;
    EnableControls();
    ShowStopping();
}

void CStationWindowW32::ShowStopping()
{
    HWND line = Control(IDC_ST_STOPPING);
    const bool stopping = Stopping();
    if (stopping) {
        const auto n = std::count_if(m_rows.begin(), m_rows.end(),
                                     [](const StationRowView& r) { return r.state == PortState::Updating; });
        ::SetWindowTextA(line, ("stopping: " + std::to_string(n) + (n == 1 ? " update" : " updates") + " finishing")
                                   .c_str());
    }
    if (Shown(line) != stopping) {
        ::ShowWindow(line, stopping ? SW_SHOWNA : SW_HIDE);
        Layout();
    }
}

void CStationWindowW32::Finished()
{
    if (!m_thread.joinable())
        return;
    m_thread.join();
    m_totals = TotalsLine(m_station->Totals());
    ::SetWindowTextA(Control(IDC_ST_TOTALS), m_totals.c_str());
    m_station.reset();
    m_events.reset();
    m_recordFile.Close();
    // Outcomes still unwritten stay with the window: the next Start writes them first.
    ShowRecordAlarm(m_recordFile.Pending(), m_recordFile.Why(), false);
    ShowStopping();
    if (m_closing) {
        ::DestroyWindow(m_hWnd);
        return;
    }
    EnableControls();
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

void CStationWindowW32::DrainQueue()
{
    for (auto& job : m_marshal->Take()) {
        job(*this);
        if (!m_hWnd)
            return;
    }
}

StationRowView& CStationWindowW32::RowOf(const std::string& port)
{
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const StationRowView& r) { return r.port == port; });
    if (it != m_rows.end())
        return *it;
    StationRowView row;
    row.port = port;
    row.stateText = PortStateName(row.state);
    it = m_rows.insert(std::upper_bound(m_rows.begin(), m_rows.end(), row, RowBefore), row);
    UpdateRowsScroll();
    return *it;
}

void CStationWindowW32::OnState(const std::string& port, PortState state, const std::string& why)
{
    StationRowView& row = RowOf(port);
    if (state == PortState::Updating) {
        // A new device: nothing of the last one's is left on its row.
        row.usbSerial.clear();
        row.model.clear();
        row.component.clear();
        row.percent = 0;
        row.detail.clear();
    }
    row.state = state;
    row.stateText = PortStateName(state);
    if (state != PortState::Failed && !why.empty())
        row.stateText += ": " + why;
    ShowStopping();
    UpdateRowsScroll();
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

void CStationWindowW32::OnDevice(const std::string& port, const PortDetails& usb, const std::string& model)
{
    StationRowView& row = RowOf(port);
    row.usbSerial = usb.usbSerial;
    row.model = model;
    if (!usb.position.empty() && usb.position != row.position) {
        row.position = usb.position;
        std::stable_sort(m_rows.begin(), m_rows.end(), RowBefore);
    }
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

void CStationWindowW32::OnPlaced(const std::string& port, const std::string& position)
{
    RowOf(port).position = position;
    std::stable_sort(m_rows.begin(), m_rows.end(), RowBefore);
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

void CStationWindowW32::OnProgress(const std::string& port, const std::string& component, int percent)
{
    StationRowView& row = RowOf(port);
    row.component = component;
    row.percent = percent;
    ::InvalidateRect(m_rowsWnd, nullptr, FALSE);
}

void CStationWindowW32::OnOutcome(const StationOutcome& o, const StationTotals& totals)
{
    StationRowView& row = RowOf(o.port);
    std::string detail = o.result;
    if (o.failure.kind != FailureKind::None) {
        detail += std::string(" (") + FailureKindName(o.failure.kind) + ")";
        if (!o.failure.text.empty())
            detail += ": " + o.failure.text;
    }
    if (!o.sent.empty()) {
        detail += "; sent";
        for (size_t i = 0; i < o.sent.size(); ++i)
            detail += (i ? ", " : " ") + o.sent[i];
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "; %.1f s", o.seconds);
    row.detail = detail + seconds;
    if (o.failure.kind == FailureKind::None)
        row.percent = FULL;
    m_totals = TotalsLine(totals);
    ::SetWindowTextA(Control(IDC_ST_TOTALS), m_totals.c_str());
    UpdateRowsScroll();
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

void CStationWindowW32::OnRecordState(size_t pending, const std::string& why) { ShowRecordAlarm(pending, why, true); }

void CStationWindowW32::ShowRecordAlarm(size_t pending, const std::string& why, bool running)
{
    m_pending = pending;
    m_pendingWhy = why;
    HWND alarm = Control(IDC_ST_ALARM);
    if (pending == 0) {
        if (Shown(alarm)) {
            ::ShowWindow(alarm, SW_HIDE);
            Layout();
        }
        return;
    }
    std::string text = "RECORD NOT WRITTEN: " + why + ". " +
                       (pending == 1 ? std::string("1 outcome is") : std::to_string(pending) + " outcomes are") +
                       " not kept. ";
    text += running ? "No device is taken until they are; they are written again every few seconds."
                    : "They are written first at the next Start.";
    ::SetWindowTextA(alarm, text.c_str());
    ::ShowWindow(alarm, SW_SHOWNA);
    Layout();
}

// The rows panel: a row per socket, drawn by the window, scrolled by the keyboard as by the mouse.

int CStationWindowW32::RowHeight(HDC dc, const StationRowView& row, int width) const
{
    HGDIOBJ old = ::SelectObject(dc, m_stateFont);
    TEXTMETRICA tm{};
    ::GetTextMetricsA(dc, &tm);
    int h = Scale(PAD) + tm.tmHeight;
    ::SelectObject(dc, m_font);
    const std::string detail = row.detail;
    if (!detail.empty()) {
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
    int y = -m_rowsScroll;
    for (const StationRowView& row : m_rows) {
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
    const int total = rects.empty() ? 0 : int(rects.back().bottom + m_rowsScroll);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = std::max(total - 1, 0);
    si.nPage = UINT(std::max<LONG>(client.bottom, 0));
    m_rowsScroll = std::clamp(m_rowsScroll, 0, std::max(total - int(client.bottom), 0));
    si.nPos = m_rowsScroll;
    ::SetScrollInfo(m_rowsWnd, SB_VERT, &si, TRUE);
}

void CStationWindowW32::ScrollRowsTo(int y)
{
    m_rowsScroll = std::max(y, 0);
    UpdateRowsScroll();
    ::InvalidateRect(m_rowsWnd, nullptr, TRUE);
}

namespace {

// The state's shape, in a square of side s at x, y: it reads without the colour too.
void DrawSymbol(HDC dc, const char* symbol, COLORREF colour, int x, int y, int s, int pen)
{
    HPEN p = ::CreatePen(PS_SOLID, pen, colour);
    HBRUSH b = ::CreateSolidBrush(colour);
    HGDIOBJ oldPen = ::SelectObject(dc, p);
    HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    const int in = pen;
    const std::string name = symbol;
    if (name == "ring") {
        ::Ellipse(dc, x + in, y + in, x + s - in, y + s - in);
    } else if (name == "triangle") {
        ::SelectObject(dc, b);
        POINT pts[] = {{x + in, y + in}, {x + s - in, y + s / 2}, {x + in, y + s - in}};
        ::Polygon(dc, pts, 3);
    } else if (name == "check") {
        POINT pts[] = {{x + in, y + s / 2}, {x + s * 2 / 5, y + s - 2 * in}, {x + s - in, y + in}};
        ::Polyline(dc, pts, 3);
    } else if (name == "cross") {
        ::MoveToEx(dc, x + in, y + in, nullptr);
        ::LineTo(dc, x + s - in, y + s - in);
        ::MoveToEx(dc, x + s - in, y + in, nullptr);
        ::LineTo(dc, x + in, y + s - in);
    } else if (name == "bar") {
        ::Ellipse(dc, x + in, y + in, x + s - in, y + s - in);
        ::MoveToEx(dc, x + 2 * in, y + s / 2, nullptr);
        ::LineTo(dc, x + s - 2 * in, y + s / 2);
    } else {  // dash
        ::MoveToEx(dc, x + s / 4, y + s / 2, nullptr);
        ::LineTo(dc, x + s * 3 / 4, y + s / 2);
    }
    ::SelectObject(dc, oldBrush);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(b);
    ::DeleteObject(p);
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
    const std::vector<RECT> rects = RowRects();
    for (size_t i = 0; i < m_rows.size() && i < rects.size(); ++i) {
        const StationRowView& row = m_rows[i];
        const RECT& r = rects[i];
        if (r.bottom < ps.rcPaint.top || r.top > ps.rcPaint.bottom)
            continue;
        const StateLook look = LookOf(row.state);
        HGDIOBJ old = ::SelectObject(dc, m_stateFont);
        TEXTMETRICA tm{};
        ::GetTextMetricsA(dc, &tm);
        const int s = tm.tmHeight, top = r.top + pad;
        DrawSymbol(dc, look.symbol, look.colour, r.left + pad, top, s, Scale(SYMBOL_PEN));
        const int textX = r.left + pad + s + pad;
        const int barX = r.right - pad - Scale(BAR_W);
        ::SetTextColor(dc, look.colour);
        RECT stateRc{textX, top, std::min(textX + Scale(STATE_W), barX - gap), top + s};
        // The word itself; what the state says besides goes on after the port's facts.
        ::DrawTextA(dc, PortStateName(row.state), -1, &stateRc, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        ::SelectObject(dc, m_font);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        std::string facts = row.port;
        for (const std::string* f : {&row.position, &row.model, &row.usbSerial})
            if (!f->empty())
                facts += "   " + *f;
        const std::string why = row.stateText.size() > std::string(PortStateName(row.state)).size()
                                    ? row.stateText.substr(std::string(PortStateName(row.state)).size() + 2)
                                    : std::string();
        if (!why.empty())
            facts += "   (" + why + ")";
        RECT factsRc{stateRc.right + gap, top, barX - gap, top + s};
        ::DrawTextA(dc, facts.c_str(), -1, &factsRc,
                    DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        // The bar: a sunken frame filled to the percent, the component and percent over it.
        ::GetTextMetricsA(dc, &tm);
        const int barH = tm.tmHeight + gap;
        RECT bar{barX, top + (s - barH) / 2, r.right - pad, top + (s - barH) / 2 + barH};
        ::DrawEdge(dc, &bar, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_BTNFACE));
        RECT fill = bar;
        fill.right = bar.left + (bar.right - bar.left) * row.percent / FULL;
        ::FillRect(dc, &fill, ::GetSysColorBrush(COLOR_HIGHLIGHT));
        if (!row.component.empty() || row.percent > 0) {
            const std::string label = (row.component.empty() ? "" : row.component + " ") + std::to_string(row.percent) + "%";
            // Over the filled part in the highlight's text colour, elsewhere in the window's.
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
            ::DrawTextA(dc, label.c_str(), -1, &bar, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            HRGN clip = ::CreateRectRgnIndirect(&fill);
            ::SelectClipRgn(dc, clip);
            ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
            ::DrawTextA(dc, label.c_str(), -1, &bar, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            ::SelectClipRgn(dc, nullptr);
            ::DeleteObject(clip);
        }
        if (!row.detail.empty()) {
            ::SetTextColor(dc, row.state == PortState::Failed ? look.colour : ::GetSysColor(COLOR_WINDOWTEXT));
            RECT detailRc{textX, top + s + Scale(GAP / 2), r.right - pad, r.bottom - pad};
            ::DrawTextA(dc, row.detail.c_str(), -1, &detailRc, DT_WORDBREAK | DT_NOPREFIX);
        }
        ::SelectObject(dc, old);
        RECT rule{r.left, r.bottom - 1, r.right, r.bottom};
        ::FillRect(dc, &rule, ::GetSysColorBrush(COLOR_BTNSHADOW));
    }
    if (m_rows.empty()) {
        HGDIOBJ old = ::SelectObject(dc, m_font);
        ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
        RECT rc{pad, pad, client.right - pad, client.bottom - pad};
        ::DrawTextA(dc, Running() ? "Looking for ports..." : "Choose an image and press Start.", -1, &rc,
                    DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        ::SelectObject(dc, old);
    }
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
        case VK_END: ScrollRowsTo(INT_MAX / 2); return 0;
        default: break;
        }
        break;
    case WM_MOUSEWHEEL:
        ScrollRowsTo(m_rowsScroll - GET_WHEEL_DELTA_WPARAM(wParam) * WHEEL_LINES * lineOf() / WHEEL_DELTA);
        return 0;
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
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const StationRowView& r = m_rows[i];
        const StateLook look = LookOf(r.state);
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", GetRValue(look.colour), GetGValue(look.colour),
                      GetBValue(look.colour));
        rows.push_back({{"port", r.port},
                        {"position", r.position},
                        {"usbSerial", r.usbSerial},
                        {"model", r.model},
                        {"state", PortStateName(r.state)},
                        {"stateText", r.stateText},
                        {"symbol", look.symbol},
                        {"colour", colour},
                        {"component", r.component},
                        {"percent", r.percent},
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
        controls[std::to_string(id)] = {rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                                        bool(::IsWindowEnabled(h)), Shown(h)};
    }
    const json snapshot = {
        {"dpi", m_dpi},
        {"running", Running()},
        {"stopping", Stopping()},
        {"closing", m_closing},
        {"image", TextOf(IDC_ST_IMAGE)},
        {"fields", fields},
        {"message", TextOf(IDC_ST_MESSAGE)},
        {"record", TextOf(IDC_ST_RECORD)},
        {"start", bool(::IsWindowEnabled(Control(IDC_ST_START)))},
        {"stop", bool(::IsWindowEnabled(Control(IDC_ST_STOP)))},
        {"stoppingLine", Shown(Control(IDC_ST_STOPPING)) ? TextOf(IDC_ST_STOPPING) : std::string()},
        {"totals", m_totals},
        {"alarm", Shown(Control(IDC_ST_ALARM)) ? TextOf(IDC_ST_ALARM) : std::string()},
        {"focus", focusName()},
        {"rows", rows},
        {"controls", controls},
        {"size", {frame.right - frame.left, frame.bottom - frame.top}},
    };
    return snapshot.dump();
}

int RunStationWindowW32(const char* image)
{
    CStationWindowW32 window;
    if (!window.Create())
        return 1;
    if (image)
        window.LoadImage(image);
    if (g_hook)
        g_hook(window);
    window.RunMessageLoop();
    return 0;
}
