// ostra versions: what "Read Version" shows, read with auto connect off.
// ostra watch: the auto-connect monitor in the terminal.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/PellanDlg.h"
#include "app/RecordingWindow.h"
#include "cli/Commands.h"
#include "cli/Json.h"

namespace {

// --port PORT (repeatable) replaces the port list as OSTRA_PORTS does.
bool TakePortOption(int argc, char** argv, int& i, std::vector<std::string>& ports, const char* cmd)
{
    if (std::strcmp(argv[i], "--port"))
        return false;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "ostra %s: --port needs a port path\n", cmd);
        std::exit(2);
    }
    ports.push_back(argv[++i]);
    return true;
}

void ApplyPorts(const std::vector<std::string>& ports)
{
    if (ports.empty())
        return;
    std::string list;
    for (const auto& p : ports)
        list += (list.empty() ? "" : ":") + p;
    ::setenv("OSTRA_PORTS", list.c_str(), 1);
}

std::string DeviceLine(const CRecordingWindow& win)
{
    return win.Text(IDC_DEV_MODEL) + "  " + win.Text(IDC_DEV_UI) + win.Text(IDC_DEV_DSP) + win.Text(IDC_DEV_GPS) +
           win.Text(IDC_DEV_DB);
}

std::atomic<int> g_interrupts{0};
extern "C" void OnInterrupt(int) { ++g_interrupts; }

}  // namespace

int CmdVersions(int argc, char** argv)
{
    bool asJson = false;
    std::vector<std::string> ports;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--json"))
            asJson = true;
        else if (!TakePortOption(argc, argv, i, ports, "versions")) {
            std::fprintf(stderr, "usage: ostra versions [--json] [--port PORT]...\n");
            return 2;
        }
    }
    ApplyPorts(ports);

    CRecordingWindow win;
    CPellanDlg dlg(&win);
    win.Attach(&dlg);
    dlg.OnBnClickedReadVersion();
    const bool connected = win.Text(IDC_CONNECTION) == "Connected!";

    if (asJson) {
        std::printf("{\"connected\": %s, \"status\": %s, \"model\": %s, \"ui\": %s, \"dsp\": %s, \"gps\": %s, "
                    "\"db\": %s, \"deviceModel\": %u, \"uiVersion\": %s, \"dspVersion\": %s, \"gpsVersion\": %s, "
                    "\"port\": %s}\n",
                    connected ? "true" : "false", json::Quote(win.Text(IDC_CONNECTION)).c_str(),
                    json::Quote(win.Text(IDC_DEV_MODEL)).c_str(), json::Quote(win.Text(IDC_DEV_UI)).c_str(),
                    json::Quote(win.Text(IDC_DEV_DSP)).c_str(), json::Quote(win.Text(IDC_DEV_GPS)).c_str(),
                    json::Quote(win.Text(IDC_DEV_DB)).c_str(), unsigned(dlg.m_deviceModel.load()),
                    json::Quote(dlg.m_strDeviceUiVersion).c_str(), json::Quote(dlg.m_strDeviceDspVersion).c_str(),
                    json::Quote(dlg.m_strDeviceGpsVersion).c_str(), json::Quote(dlg.m_serialPort.m_szPortName).c_str());
    } else {
        std::printf("Status:  %s\n", win.Text(IDC_CONNECTION).c_str());
        std::printf("Port:    %s\n", dlg.m_serialPort.m_szPortName.c_str());
        std::printf("Model:   %s\n", win.Text(IDC_DEV_MODEL).c_str());
        std::printf("Version(ui.dsp.gps,db): %s%s%s\n", win.Text(IDC_DEV_UI).c_str(), win.Text(IDC_DEV_DSP).c_str(),
                    win.Text(IDC_DEV_GPS).c_str());
        std::printf("                        %s\n", win.Text(IDC_DEV_DB).c_str());
    }
    return connected ? 0 : 1;
}

int CmdWatch(int argc, char** argv)
{
    std::vector<std::string> ports;
    for (int i = 1; i < argc; ++i) {
        if (!TakePortOption(argc, argv, i, ports, "watch")) {
            std::fprintf(stderr, "usage: ostra watch [--port PORT]...\n");
            return 2;
        }
    }
    ApplyPorts(ports);

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    CRecordingWindow win;
    CPellanDlg dlg(&win);
    win.Attach(&dlg);

    // The connection text is written last when the versions have been read, first when the device
    // went away: print a line at those moments, when it says something new.
    std::string last;
    win.onEvent = [&](const WindowEvent& ev) {
        if (ev.kind != WindowEvent::Text || ev.id != IDC_CONNECTION)
            return;
        std::string line = ev.text == "Searching...." ? ev.text : ev.text + "  " + DeviceLine(win);
        if (line != last) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            last = line;
        }
    };

    win.SetCheck(IDC_AUTO_CONNECT, true);
    dlg.OnBnClickedAutoConnect();
    win.RunUntil([] { return g_interrupts.load() > 0; }, std::chrono::hours(24 * 365));

    // Untick the box and let the monitor end as it does in the window.
    win.SetCheck(IDC_AUTO_CONNECT, false);
    dlg.OnBnClickedAutoConnect();
    win.RunUntil([&] { return win.ThreadsAlive() == 0 || g_interrupts.load() > 1; }, std::chrono::minutes(5));
    if (win.ThreadsAlive() != 0)
        std::_Exit(130);
    return 0;
}
