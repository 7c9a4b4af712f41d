#include "ui/win32/Win32Window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/PellanDlg.h"
#include "ui/ControlFonts.h"
#include "ui/win32/DialogResource.h"

namespace ostra::ui {

namespace {

// A worker's window operation, carried out by the window's thread; lParam points to the callable.
constexpr UINT WM_APP_INVOKE = WM_APP + 1;
constexpr DWORD PATH_CHARS = 260;
const char FILE_FILTER[] = "binary file(*.bin)\0*.bin\0";
const char FILE_INITIAL[] = "*.bin";
const char FILE_DEFAULT_EXT[] = "bin";

std::string WindowText(HWND h)
{
    if (!h)
        return {};
    int n = ::GetWindowTextLengthA(h);
    std::string s(size_t(n) + 1, '\0');
    n = ::GetWindowTextA(h, s.data(), n + 1);
    s.resize(size_t(n > 0 ? n : 0));
    return s;
}

HICON IconOfSize(int size)
{
    auto images = resources::MainIconImages();
    const resources::IconImage* img = w32::PickIconImage(images, size);
    if (!img)
        img = w32::PickIconImage(images, images.empty() ? 0 : images.back().size);
    if (!img)
        return nullptr;
    std::vector<uint8_t> bits = w32::BuildIconResource(*img);
    return ::CreateIconFromResourceEx(bits.data(), DWORD(bits.size()), TRUE, 0x00030000, size, size,
                                      LR_DEFAULTCOLOR);
}

// Statics of the template overlap (a version's lower edge lies under the database version beside
// it), so none paints a background: each erases only through its parent, which redraws every
// control over the spot. The class's own procedure, shared by every static.
WNDPROC g_staticProc = nullptr;

void RepaintBehind(HWND h)
{
    HWND parent = ::GetParent(h);
    RECT rc;
    if (!parent || !::GetWindowRect(h, &rc))
        return;
    ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rc), 2);
    ::RedrawWindow(parent, &rc, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

LRESULT CALLBACK TransparentStaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = ::CallWindowProcA(g_staticProc, h, msg, wParam, lParam);
    // What the static drew before must go: its text, colour or font changed.
    if (msg == WM_SETTEXT || msg == WM_ENABLE || (msg == WM_SETFONT && LOWORD(lParam)))
        RepaintBehind(h);
    return result;
}

}  // namespace

CWin32Window::CWin32Window(const resources::DialogTemplate& tmpl)
    : m_tmpl(tmpl), m_threadId(::GetCurrentThreadId()), m_wakeEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_workers([this] { ::SetEvent(m_wakeEvent); })
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&icc);
    // The window's icon, at the system's standard icon size.
    m_hIcon = IconOfSize(::GetSystemMetrics(SM_CXICON));
}

CWin32Window::~CWin32Window()
{
    StopWorkers();
    // The fonts outlive the controls.
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
    for (HFONT f : {m_fontGroup, m_fontButton, m_fontHeading, m_fontValue})
        if (f)
            ::DeleteObject(f);
    if (m_hIcon)
        ::DestroyIcon(m_hIcon);
    if (m_wakeEvent)
        ::CloseHandle(m_wakeEvent);
}

bool CWin32Window::DoModal()
{
    if (!Create())
        return false;
    RunModalLoop();
    return true;
}

bool CWin32Window::Create()
{
    std::vector<uint8_t> tmpl = w32::BuildDialogTemplate(m_tmpl);
    return ::CreateDialogIndirectParamA(::GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(tmpl.data()),
                                        nullptr, DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

void CWin32Window::RunModalLoop()
{
    m_modalEnded = false;
    MSG msg;
    while (!m_modalEnded) {
        BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0)
            break;
        // Enter and Escape would press a button or end the dialog; they never get that far.
        if (IsSwallowedKey(msg) && (msg.hwnd == m_hWnd || ::IsChild(m_hWnd, msg.hwnd)))
            continue;
        if (::IsDialogMessageA(m_hWnd, &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

bool CWin32Window::IsSwallowedKey(const MSG& msg)
{
    return msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE);
}

INT_PTR CALLBACK CWin32Window::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWin32Window* self;
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<CWin32Window*>(lParam);
        ::SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
        self->m_hWnd = hWnd;
    } else {
        self = reinterpret_cast<CWin32Window*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
    }
    return self ? self->HandleMessage(msg, wParam, lParam) : FALSE;
}

INT_PTR CWin32Window::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG: {
        InitDialog();
        bool defaultFocus = m_dlg ? m_dlg->OnInitDialog() : true;
        CentreInWorkArea();
        if (!defaultFocus)
            return FALSE;
        // The first tab stop, as the dialog would choose it; but while a query greys it, the focus
        // waits for it instead of going on to the next control.
        for (size_t i = 0; i < m_tmpl.controlCount; ++i) {
            if (m_tmpl.controls[i].style & resources::STYLE_TABSTOP) {
                const int first = m_tmpl.controls[i].id;
                if (HWND h = Control(m_focus.Want(first, ::IsWindowEnabled(Control(first)))))
                    ::SetFocus(h);
                break;
            }
        }
        return FALSE;
    }
    case WM_APP_INVOKE:
        (*reinterpret_cast<std::function<void()>*>(lParam))();
        return TRUE;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE && !m_systemClose.load()) {
            ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        // The window's own close command ends the run; the program then ends (CPellanApp).
        if (m_systemClose.load())
            EndModal(0);
        return TRUE;
    case WM_PAINT:
        if (!::IsIconic(m_hWnd))
            return FALSE;
        PaintMinimised();
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_CTLCOLORSTATIC:
        return StaticColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_ACTIVATE:
        // Instead of the dialog's own choice (the first control that takes the focus, the file
        // box, its text then selected) when the control that had the focus was greyed meanwhile.
        if (LOWORD(wParam) != WA_INACTIVE && RestoreFocus())
            return TRUE;
        return FALSE;
    default:
        return FALSE;
    }
}

void CWin32Window::InitDialog()
{
    // Creation order is template order; -1 names the first control of that number.
    HWND child = ::GetWindow(m_hWnd, GW_CHILD);
    for (size_t i = 0; i < m_tmpl.controlCount && child; ++i, child = ::GetWindow(child, GW_HWNDNEXT))
        m_controls.emplace(m_tmpl.controls[i].id, child);
    MakeStaticsTransparent();

    ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    const ControlFonts& fonts = PellanControlFonts();
    auto make = [](const FontGroup& g) {
        return ::CreateFontA(g.height, g.width, 0, 0, g.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             nullptr);
    };
    m_fontGroup = make(fonts.group);
    ApplyFont(m_fontGroup, fonts.group.ids);
    m_fontButton = make(fonts.button);
    ApplyFont(m_fontButton, fonts.button.ids);
    m_fontHeading = make(fonts.heading);
    ApplyFont(m_fontHeading, fonts.heading.ids);
    m_fontValue = make(fonts.value);
    ApplyFont(m_fontValue, fonts.value.ids);
    ApplyFont(m_fontButton, fonts.buttonTail);

    ::SendMessageA(Control(app::IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
}

void CWin32Window::MakeStaticsTransparent()
{
    HWND child = ::GetWindow(m_hWnd, GW_CHILD);
    for (size_t i = 0; i < m_tmpl.controlCount && child; ++i, child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (m_tmpl.controls[i].kind != resources::ControlKind::StaticText)
            continue;
        WNDPROC own = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TransparentStaticProc)));
        if (own != &TransparentStaticProc)
            g_staticProc = own;
        m_statics.push_back(child);
    }
}

INT_PTR CWin32Window::StaticColours(HDC dc, HWND control)
{
    if (std::find(m_statics.begin(), m_statics.end(), control) == m_statics.end())
        return FALSE;  // read-only boxes and the rest: the dialog's usual colours
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    return reinterpret_cast<INT_PTR>(::GetStockObject(NULL_BRUSH));
}

bool CWin32Window::RestoreFocus()
{
    HWND h = m_focusPending;
    if (!h || !::IsWindowEnabled(h) || !::IsWindowEnabled(m_hWnd) || ::GetActiveWindow() != m_hWnd)
        return false;
    m_focusPending = nullptr;
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(h), TRUE);
    // Focused this way an edit box selects its text; the box only holds the focus meanwhile.
    if (h == Control(app::CFocusKeeper::WAITING_PLACE))
        ::SendMessageA(h, EM_SETSEL, 0, 0);
    return true;
}

std::optional<int> CWin32Window::FocusedControl() const
{
    HWND f = ::GetFocus();
    for (const auto& [id, h] : m_controls)
        if (h == f)
            return id;
    return std::nullopt;
}

void CWin32Window::FocusControl(std::optional<int> id)
{
    HWND h = id ? Control(*id) : nullptr;
    if (!h)
        return;
    m_focusPending = h;
    RestoreFocus();  // now, when the window is active; else when it is activated again
}

void CWin32Window::ApplyFont(HFONT font, const std::vector<int>& ids)
{
    for (int id : ids)
        if (HWND h = Control(id))
            ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void CWin32Window::CentreInWorkArea()
{
    RECT area, rc;
    if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) || !::GetWindowRect(m_hWnd, &rc))
        return;
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - w) / 2,
                   area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWin32Window::PaintMinimised()
{
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    int x = (rc.right - rc.left - cx + 1) / 2;
    int y = (rc.bottom - rc.top - cy + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &ps);
}

void CWin32Window::OnCommand(int id, int code)
{
    if (!m_dlg)
        return;
    if (id == app::IDC_FILE_NAME) {
        // The box's own notifications are not used: text set through SetDlgItemText reports its
        // change itself, and the data exchange reports none.
        return;
    }
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case app::IDC_OPEN: m_dlg->OnBnClickedOpen(); break;
    case app::IDC_START_DOWNLOAD: m_dlg->OnBnClickedStartDownload(); break;
    case app::IDC_CLOSE: m_dlg->OnBnClickedClose(); break;
    case app::IDC_READ_VERSION: m_dlg->OnBnClickedReadVersion(); break;
    case app::IDC_AUTO_CONNECT: m_dlg->OnBnClickedAutoConnect(); break;
    default: break;  // IDOK and IDCANCEL: the dialog ends only by its close command
    }
}

void CWin32Window::EndModal(int code)
{
    m_exitCode = code;
    m_modalEnded = true;
    ::PostMessageA(m_hWnd, WM_NULL, 0, 0);  // let the loop see it
}

HWND CWin32Window::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

template <class F>
void CWin32Window::Invoke(F&& fn)
{
    if (OnWindowThread() || !m_hWnd) {
        fn();
        return;
    }
    // A sent message is handled by the window's thread while this one waits.
    std::function<void()> call = [&fn] { fn(); };
    ::SendMessageA(m_hWnd, WM_APP_INVOKE, 0, reinterpret_cast<LPARAM>(&call));
}

bool CWin32Window::OnWindowThread() const { return ::GetCurrentThreadId() == m_threadId; }

void CWin32Window::SetDlgItemText(int id, const std::string& text)
{
    Invoke([&] {
        HWND h = Control(id);
        if (!h)
            return;
        ::SetWindowTextA(h, text.c_str());
        // Setting the text directly is a change of the box, even when the text is the same.
        if (id == app::IDC_FILE_NAME && m_dlg)
            m_dlg->OnEnChangeFileName();
    });
}

std::string CWin32Window::GetDlgItemText(int id)
{
    std::string out;
    Invoke([&] { out = WindowText(Control(id)); });
    return out;
}

void CWin32Window::EnableControl(int id, bool enable)
{
    Invoke([&] {
        HWND h = Control(id);
        if (!h)
            return;
        // A greyed control loses the focus, and the dialog would hand it to the next control in
        // tab order when the window is next activated.
        if (!enable)
            FocusControl(m_focus.BeforeDisable(id, FocusedControl()));
        ::EnableWindow(h, enable ? TRUE : FALSE);
        if (enable)
            FocusControl(m_focus.AfterEnable(id, FocusedControl()));
    });
}

bool CWin32Window::IsChecked(int id)
{
    bool out = false;
    Invoke([&] { out = ::SendMessageA(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; });
    return out;
}

void CWin32Window::SetCheck(int id, bool checked)
{
    Invoke([&] { ::SendMessageA(Control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0); });
}

void CWin32Window::SetProgressRange(uint16_t lower, uint16_t upper)
{
    Invoke([&] { ::SendMessageA(Control(app::IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); });
}

void CWin32Window::SetProgressPos(int pos)
{
    Invoke([&] { ::SendMessageA(Control(app::IDC_PROGRESS), PBM_SETPOS, WPARAM(pos), 0); });
}

std::string CWin32Window::MessageTitle()
{
    char path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, n);
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

void CWin32Window::MessageBox(const std::string& text, app::MsgIcon icon)
{
    // Shown by the thread that met the condition, owned by the window (which it disables meanwhile).
    ::MessageBoxA(m_hWnd, text.c_str(), MessageTitle().c_str(),
                  MB_OK | (icon == app::MsgIcon::Error ? MB_ICONERROR : 0));
}

bool CWin32Window::FileOpenDialog(std::string& chosenPath)
{
    bool ok = false;
    Invoke([&] {
        char file[PATH_CHARS] = {};
        std::snprintf(file, sizeof file, "%s", FILE_INITIAL);
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = m_hWnd;
        ofn.lpstrFilter = FILE_FILTER;
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file;
        ofn.nMaxFile = PATH_CHARS;
        ofn.lpstrDefExt = FILE_DEFAULT_EXT;
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
        if (!::GetOpenFileNameA(&ofn))
            return;
        chosenPath = file;
        ok = true;
    });
    return ok;
}

void CWin32Window::ExchangeFileBoxToControl(const std::string& text)
{
    Invoke([&] {
        ::SetWindowTextA(Control(app::IDC_FILE_NAME), text.c_str());
    });
}

std::string CWin32Window::ExchangeFileBoxFromControl()
{
    std::string out;
    Invoke([&] { out = WindowText(Control(app::IDC_FILE_NAME)); });
    return out;
}

void CWin32Window::EnableSystemMenuClose(bool enable)
{
    Invoke([&] {
        m_systemClose = enable;
        // Greying the item also disables the title bar's close box.
        if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE))
            ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    });
}

void CWin32Window::SendReadVersionCommand()
{
    HWND button = Control(app::IDC_READ_VERSION);
    if (!m_hWnd) {
        if (m_dlg)
            m_dlg->OnBnClickedReadVersion();
        return;
    }
    ::SendMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(app::IDC_READ_VERSION, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool CWin32Window::StartThread(app::ThreadEntry entry) { return m_workers.Start(std::move(entry)); }

void CWin32Window::StopWorkers()
{
    m_workers.RequestStop();
    // A worker may be waiting for the window's thread to carry out its call (a sent message).
    WaitPumping([this] { return m_workers.Alive() == 0; });
    m_workers.Join();
}

void CWin32Window::WaitPumping(const std::function<bool()>& ready)
{
    if (!OnWindowThread())
        return m_workers.WaitOffWindowThread(ready);
    // The window does not respond to the user meanwhile, but workers' calls (sent messages) are
    // carried out.
    while (!ready()) {
        ::MsgWaitForMultipleObjectsEx(1, &m_wakeEvent, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        MSG msg;
        ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void CWin32Window::Wake() { m_workers.Wake(); }

}  // namespace ostra::ui
