#include "tools/shot/StationProbeW32.h"

#include "ui/win32/StationWindowW32.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/shot/ScreenshotW32.h"

using namespace ostra;

namespace ostra::ui::w32 {
namespace {

constexpr DWORD LOOK_MS = 100;     // the longest a change of the window waits to be written
constexpr DWORD GIVE_UP_MS = 60000;  // for the window to appear
constexpr UINT ASK_TIMEOUT_MS = 5000;
constexpr char STATE_FILE[] = "\\state.json";
constexpr char COMMAND_FILE[] = "\\command.txt";
constexpr char PART_SUFFIX[] = ".part";
constexpr LPARAM ALT_DOWN = LPARAM(1) << 29;  // a key message's context code

// Written beside, then moved over: a reader never sees half a file.
bool WriteWhole(const std::string& path, const std::string& text)
{
    const std::string part = path + PART_SUFFIX;
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return ::MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The lines of the command file, which is taken away.
std::vector<std::string> TakeCommands(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return lines;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // A test writes the file beside and moves it in: what is there is whole.
    ::DeleteFileA(path.c_str());
    std::istringstream lineIn(text);
    for (std::string line; std::getline(lineIn, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

HWND FocusOf(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

void Carry(HWND window, const std::string& folder, const std::string& line)
{
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    auto press = [&](int id) {
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    };
    if (verb == "start") {
        press(ui::IDC_ST_START);
    } else if (verb == "stop") {
        press(ui::IDC_ST_STOP);
    } else if (verb == "close") {
        ::PostMessageA(window, WM_CLOSE, 0, 0);
    } else if (verb == "shot") {
        std::string name;
        words >> name;
        const std::string path = folder + "\\" + name + ".png";
        if (Capture(window, path + PART_SUFFIX))
            ::MoveFileExA((path + PART_SUFFIX).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    } else if (verb == "keys") {
        // Each key as the keyboard gives it: through the window's loop, to the control with the focus.
        for (int vk; words >> vk;) {
            HWND target = FocusOf(window);
            if (!target)
                target = window;
            ::PostMessageA(target, WM_KEYDOWN, WPARAM(vk), 1);
            ::PostMessageA(target, WM_KEYUP, WPARAM(vk), LPARAM(0xC0000001));
            // The next key goes where this one left the focus.
            DWORD_PTR ignored = 0;
            ::SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, ASK_TIMEOUT_MS, &ignored);
        }
    } else if (verb == "alt") {
        // Alt with a letter, as the keyboard gives it: the window's loop finds the control it underlines.
        std::string letter;
        words >> letter;
        HWND target = FocusOf(window);
        if (!letter.empty())
            ::PostMessageA(target ? target : window, WM_SYSCHAR, WPARAM(uint8_t(letter[0])), LPARAM(ALT_DOWN | 1));
    } else {
        std::fprintf(stderr, "station probe: unknown command: %s\n", line.c_str());
    }
}

void Run(HWND window, std::string folder)
{
    const std::string state = folder + STATE_FILE, commands = folder + COMMAND_FILE;
    std::string last;
    HANDLE change = ::FindFirstChangeNotificationA(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    while (::IsWindow(window)) {
        std::string snapshot;
        DWORD_PTR ok = 0;
        if (::SendMessageTimeoutA(window, ui::WM_STATION_SNAPSHOT, 0, reinterpret_cast<LPARAM>(&snapshot), SMTO_NORMAL,
                                  ASK_TIMEOUT_MS, &ok) &&
            ok && snapshot != last && WriteWhole(state, snapshot))
            last = snapshot;
        for (const std::string& line : TakeCommands(commands))
            Carry(window, folder, line);
        // Woken by a command file moved in, or after a while to look at the window again.
        if (change != INVALID_HANDLE_VALUE) {
            ::WaitForSingleObject(change, LOOK_MS);
            ::FindNextChangeNotification(change);
        } else {
            ::Sleep(LOOK_MS);
        }
    }
}

}  // namespace

void InstallStationProbe(ui::CStationWindowW32& window)
{
    const char* folder = std::getenv("OSTRA_STATION_PROBE");
    if (!folder || !*folder || !window.Handle())
        return;
    // Leaves its loop once the window is gone; joined at the program's end.
    static std::jthread probe;
    probe = std::jthread(Run, window.Handle(), std::string(folder));
}

}  // namespace ostra::ui::w32
