// ostra download IMAGE [--recovery] [--log] [--json] [--port PORT]...
// Does what "Start Download" does in the window with auto connect off.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/PellanDlg.h"
#include "app/Profile.h"
#include "app/RecordingWindow.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "download/Download.h"

namespace {

using Clock = std::chrono::steady_clock;

// Message texts carry CR LF line ends, as on the original platform.
std::string ForTerminal(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

// Bytes behind one progress step of each component (one packet).
uint32_t UnitBytes(const std::string& component)
{
    if (component == "Sound data")
        return 1024;
    if (component == "GPS DB")
        return 128;
    return 512;
}

std::string Duration(double seconds)
{
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Follows the status line, the progress bar and the message boxes of the window.
class ProgressPrinter {
public:
    ProgressPrinter(FILE* out, bool live) : m_out(out), m_live(live) {}

    void OnEvent(const WindowEvent& ev)
    {
        switch (ev.kind) {
        case WindowEvent::Text:
            if (ev.id == IDC_STATUS_LINE)
                OnStatus(ev.text);
            break;
        case WindowEvent::Range:
            m_upper = ev.value;
            m_lastTenth = -1;
            ResetRate();
            break;
        case WindowEvent::Pos:
            OnPos(ev.value);
            break;
        case WindowEvent::Message:
            EndLine();
            std::fprintf(m_out, "%s\n", ForTerminal(ev.text).c_str());
            std::fflush(m_out);
            m_lastMessage = ev.text;
            break;
        default:
            break;
        }
    }

    const std::string& LastMessage() const { return m_lastMessage; }

private:
    void OnStatus(const std::string& text)
    {
        if (text == m_component)
            return;
        EndLine();
        m_component = text;
        ResetRate();
        m_lastTenth = -1;
        if (!text.empty() && !m_live) {
            std::fprintf(m_out, "%s\n", text.c_str());
            std::fflush(m_out);
        }
    }

    void ResetRate()
    {
        m_rateStart = Clock::now();
        m_rateStartPos = m_pos;
    }

    void OnPos(int pos)
    {
        // Only packet by packet steps measure the line; set-up steps and jumps start a new measure.
        if (pos != m_pos + 1) {
            m_pos = pos;
            ResetRate();
        }
        m_pos = pos;
        if (m_component.empty() || m_upper <= 0)
            return;
        int percent = static_cast<int>(std::min<long>(100, std::max<long>(0, 100L * pos / m_upper)));
        if (!m_live) {
            int tenth = percent / 10;
            if (tenth > m_lastTenth) {
                m_lastTenth = tenth;
                std::fprintf(m_out, "  %s %d%%\n", m_component.c_str(), tenth * 10);
                std::fflush(m_out);
            }
            return;
        }
        Draw(false);
    }

    // Redraws the live line at most ten times a second, unless forced (the line's last state).
    void Draw(bool force)
    {
        if (m_upper <= 0)
            return;
        const int pos = m_pos;
        int percent = static_cast<int>(std::min<long>(100, std::max<long>(0, 100L * pos / m_upper)));
        auto now = Clock::now();
        m_drawPending = !force && percent != 100 && now - m_lastDraw < std::chrono::milliseconds(100);
        if (m_drawPending)
            return;
        m_lastDraw = now;
        double elapsed = std::chrono::duration<double>(now - m_rateStart).count();
        double unitsPerSecond = elapsed > 0.2 ? (pos - m_rateStartPos) / elapsed : 0;
        char rate[32] = "";
        char left[32] = "";
        if (unitsPerSecond > 0) {
            std::snprintf(rate, sizeof rate, "%.1f KiB/s", unitsPerSecond * UnitBytes(m_component) / 1024.0);
            std::snprintf(left, sizeof left, "%s left", Duration((m_upper - pos) / unitsPerSecond).c_str());
        }
        const int width = 30;
        std::string bar(static_cast<size_t>(percent * width / 100), '#');
        bar.resize(width, '-');
        std::fprintf(m_out, "\r%-10s [%s] %3d%%  %-12s %s\x1b[K", m_component.c_str(), bar.c_str(), percent, rate,
                     left);
        std::fflush(m_out);
        m_lineOpen = true;
    }

    void EndLine()
    {
        if (m_lineOpen && m_drawPending)
            Draw(true);
        if (m_lineOpen) {
            std::fputc('\n', m_out);
            m_lineOpen = false;
        }
    }

    FILE* m_out;
    bool m_live;
    std::string m_component;
    std::string m_lastMessage;
    int m_upper = 100;
    int m_pos = 0;
    int m_lastTenth = -1;
    bool m_lineOpen = false;
    bool m_drawPending = false;
    Clock::time_point m_lastDraw{};
    Clock::time_point m_rateStart = Clock::now();
    int m_rateStartPos = 0;
};

void Usage()
{
    std::fputs("usage: ostra download IMAGE [--recovery] [--log] [--json] [--port PORT]...\n", stderr);
}

}  // namespace

int CmdDownload(int argc, char** argv)
{
    std::string image;
    bool recovery = false, log = false, json = false;
    std::vector<std::string> ports;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--recovery"))
            recovery = true;
        else if (!std::strcmp(a, "--log"))
            log = true;
        else if (!std::strcmp(a, "--json"))
            json = true;
        else if (!std::strcmp(a, "--port")) {
            if (i + 1 >= argc) {
                std::fputs("ostra download: --port needs a port path\n", stderr);
                Usage();
                return 2;
            }
            ports.push_back(argv[++i]);
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "ostra download: unknown option '%s'\n", a);
            Usage();
            return 2;
        } else if (image.empty()) {
            image = a;
        } else {
            std::fputs("ostra download: only one image can be downloaded at a time\n", stderr);
            Usage();
            return 2;
        }
    }
    if (image.empty()) {
        Usage();
        return 2;
    }
    if (!ports.empty()) {
        std::string joined;
        for (const auto& p : ports)
            joined += (joined.empty() ? "" : ":") + p;
        ::setenv("OSTRA_PORTS", joined.c_str(), 1);
    }

    // With --json the standard output holds the JSON object alone.
    FILE* human = json ? stderr : stdout;
    ProgressPrinter printer(human, ::isatty(::fileno(human)) == 1);

    CRecordingWindow win;
    CPellanDlg dlg(&win);
    win.Attach(&dlg);
    std::mutex sentMutex;
    std::vector<std::string> sent;
    SetTransferObserver(&dlg, [&](const std::string& component) {
        std::lock_guard<std::mutex> g(sentMutex);
        sent.push_back(component);
    });
    win.onEvent = [&](const WindowEvent& ev) { printer.OnEvent(ev); };

    // The window takes the log switch from the settings file in the working directory.
    dlg.m_bLogEnabled = log ? 1 : ProfileGetInt("logging", "log enabled", 0, BuildIniPath());
    if (recovery)
        win.SetCheck(IDC_RECOVERY, true);

    auto start = Clock::now();
    dlg.m_strFilePath = image;
    dlg.ReloadImage(false);
    dlg.OnBnClickedStartDownload();
    bool ended = win.RunUntilThreadsDone(std::chrono::hours(24));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    SetTransferObserver(&dlg, {});
    win.onEvent = nullptr;

    const std::string message = printer.LastMessage();
    const bool completed = ended && message == MSG_COMPLETED;
    if (json) {
        std::string list;
        {
            std::lock_guard<std::mutex> g(sentMutex);
            for (const auto& s : sent)
                list += (list.empty() ? "" : ",") + json::Quote(s);
        }
        std::printf("{\"result\":%s,\"message\":%s,\"sent\":[%s],\"seconds\":%.3f}\n",
                    completed ? "\"completed\"" : "\"failed\"", json::Quote(message).c_str(), list.c_str(),
                    seconds);
        std::fflush(stdout);
    }
    return completed ? 0 : 1;
}
