// Goes through the installer's pages as a user would: Next on each page until the Finish page,
// there ticks "Run ..." and presses Finish. The installer must already be running.
// Usage: setup_finish_run.exe SECONDS; exit code 0 once Finish was pressed with the box ticked.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int ID_NEXT = 1;  // the wizard's Next, Install and Finish button
constexpr DWORD POLL_MS = 100;
// A page still shown this long after its Next was pressed gets it again: the press came before the
// page took it, or the next page has the handle the last one had.
constexpr DWORD PRESS_AGAIN_MS = 3000;

std::string TextOf(HWND h)
{
    char text[256] = {};
    ::GetWindowTextA(h, text, sizeof text);
    return text;
}

BOOL CALLBACK FindWizard(HWND h, LPARAM out)
{
    // "NAME VERSION Setup", with a space after it.
    if (::IsWindowVisible(h) && TextOf(h).find(" Setup") != std::string::npos) {
        *reinterpret_cast<HWND*>(out) = h;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindRunBox(HWND h, LPARAM out)
{
    char cls[32] = {};
    ::GetClassNameA(h, cls, sizeof cls);
    LONG type = ::GetWindowLongA(h, GWL_STYLE) & BS_TYPEMASK;
    if (::IsWindowVisible(h) && lstrcmpiA(cls, "Button") == 0 && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) &&
        TextOf(h).rfind("&Run ", 0) == 0) {
        *reinterpret_cast<HWND*>(out) = h;
        return FALSE;
    }
    return TRUE;
}

void Press(HWND wizard, HWND button)
{
    ::SendMessageA(wizard, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED), LPARAM(button));
}

}  // namespace

int main(int argc, char** argv)
{
    const DWORD limit = DWORD(argc > 1 ? std::atoi(argv[1]) : 120) * 1000;
    const DWORD start = ::GetTickCount();
    auto timeLeft = [&] { return ::GetTickCount() - start < limit; };
    HWND wizard = nullptr;
    while (!wizard && timeLeft()) {
        ::EnumWindows(FindWizard, LPARAM(&wizard));
        if (!wizard)
            ::Sleep(POLL_MS);
    }
    if (!wizard) {
        std::fprintf(stderr, "setup_finish_run: no installer window\n");
        return 1;
    }
    // Next once on each page until the Finish page's box shows; the install page goes on by itself.
    HWND run = nullptr;
    HWND lastPressedOn = nullptr;
    DWORD pressedAt = 0;
    while (!run && timeLeft()) {
        ::Sleep(POLL_MS);
        HWND page = ::FindWindowExA(wizard, nullptr, "#32770", nullptr);
        if (!page)
            continue;
        ::EnumChildWindows(page, FindRunBox, LPARAM(&run));
        HWND next = ::GetDlgItem(wizard, ID_NEXT);
        const bool justPressed = page == lastPressedOn && ::GetTickCount() - pressedAt < PRESS_AGAIN_MS;
        if (run || justPressed || !next || !::IsWindowEnabled(next) ||
            ::FindWindowExA(page, nullptr, PROGRESS_CLASSA, nullptr))
            continue;
        Press(wizard, next);
        lastPressedOn = page;
        pressedAt = ::GetTickCount();
    }
    if (!run) {
        std::fprintf(stderr, "setup_finish_run: no Finish page with a Run box\n");
        return 1;
    }
    // The page reads the box's state when it is left.
    ::SendMessageA(run, BM_SETCHECK, BST_CHECKED, 0);
    if (::SendMessageA(run, BM_GETCHECK, 0, 0) != BST_CHECKED) {
        std::fprintf(stderr, "setup_finish_run: the Run box does not tick\n");
        return 1;
    }
    Press(wizard, ::GetDlgItem(wizard, ID_NEXT));
    return 0;
}
