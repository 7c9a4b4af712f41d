// ostra versions: what "Read Version" shows, read with auto connect off.
// ostra watch: the auto-connect monitor in the terminal.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/DevicePanel.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "link/Monitor.h"
#include "link/Queries.h"

namespace {

// --port PORT (repeatable) replaces the system's port list.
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

void UsePorts(CSerialPort& port, const std::vector<std::string>& ports)
{
    if (!ports.empty())
        port.SetPortList(ports);
}

// One reading of the versions, as "Read Version" shows it; true when the device answered.
bool ReadInto(CSerialPort& port, CDevicePanel& panel)
{
    const bool connected = ReadDeviceVersions(port, panel);
    panel.ShowDeviceText(DeviceField::Connection, connected ? TEXT_CONNECTED : TEXT_DISCONNECTED);
    return connected;
}

std::atomic<bool> g_autoConnect{true};
std::atomic<int> g_interrupts{0};
extern "C" void OnInterrupt(int)
{
    // The first asks the monitor to end as the window's does; the second ends at once.
    if (++g_interrupts > 1)
        std::_Exit(130);
    g_autoConnect = false;
}

// The monitor of the window, printing a line whenever the connection text says something new.
class WatchHost : public IMonitorHost, private IDeviceTextSink {
public:
    explicit WatchHost(CSerialPort& port) : m_port(port) {}

    MonitorFlags Flags() override
    {
        return {g_autoConnect, m_downloading, m_needVersionRead, m_downloadDone, m_thread};
    }
    CSerialPort& Port() override { return m_port; }
    CPortLock& PortLock() override { return m_lock; }
    bool ReadVersionsForMonitor() override { return Read(); }
    void ShowConnected() override { Connection(TEXT_CONNECTED); }
    void ShowDeviceAbsent() override { ShowDeviceAbsentTexts(*this); }
    void SendReadVersionCommand() override { Read(); }

private:
    bool Read()
    {
        const bool connected = ReadDeviceVersions(m_port, m_panel);
        Connection(connected ? TEXT_CONNECTED : TEXT_DISCONNECTED);
        return connected;
    }
    void ShowDeviceText(DeviceField field, const std::string& text) override
    {
        if (field == DeviceField::Connection)
            Connection(text);
        else
            m_panel.ShowDeviceText(field, text);
    }
    void Connection(const std::string& text)
    {
        m_panel.ShowDeviceText(DeviceField::Connection, text);
        const std::string line = text == TEXT_SEARCHING ? text : text + "  " + m_panel.Line();
        if (line != m_last) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            m_last = line;
        }
    }

    CSerialPort& m_port;
    CDevicePanel m_panel;
    CPortLock m_lock;
    std::atomic<bool> m_downloading{false};
    std::atomic<bool> m_needVersionRead{true};
    std::atomic<bool> m_downloadDone{false};
    std::atomic<void*> m_thread{this};
    std::string m_last;
};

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
    CSerialPort port;
    UsePorts(port, ports);
    CDevicePanel panel;
    const bool connected = ReadInto(port, panel);
    auto text = [&](DeviceField f) { return json::Quote(panel.Text(f)); };
    auto version = [&](DeviceComponent c) { return json::Quote(panel.Version(c)); };

    if (asJson) {
        std::printf("{\"connected\": %s, \"status\": %s, \"model\": %s, \"ui\": %s, \"dsp\": %s, \"gps\": %s, "
                    "\"db\": %s, \"deviceModel\": %u, \"uiVersion\": %s, \"dspVersion\": %s, \"gpsVersion\": %s, "
                    "\"port\": %s}\n",
                    connected ? "true" : "false", text(DeviceField::Connection).c_str(), text(DeviceField::Model).c_str(),
                    text(DeviceField::Ui).c_str(), text(DeviceField::Dsp).c_str(), text(DeviceField::Gps).c_str(),
                    text(DeviceField::Db).c_str(), unsigned(panel.Model()), version(DeviceComponent::Ui).c_str(),
                    version(DeviceComponent::Dsp).c_str(), version(DeviceComponent::Gps).c_str(),
                    json::Quote(port.m_szPortName).c_str());
    } else {
        std::printf("Status:  %s\n", panel.Text(DeviceField::Connection).c_str());
        std::printf("Port:    %s\n", port.m_szPortName.c_str());
        std::printf("Model:   %s\n", panel.Text(DeviceField::Model).c_str());
        std::printf("Version(ui.dsp.gps,db): %s%s%s\n", panel.Text(DeviceField::Ui).c_str(),
                    panel.Text(DeviceField::Dsp).c_str(), panel.Text(DeviceField::Gps).c_str());
        std::printf("                        %s\n", panel.Text(DeviceField::Db).c_str());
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
    CSerialPort port;
    UsePorts(port, ports);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // The monitor runs here until the first interrupt clears the box; it then reads the versions
    // once more, as the window's does, and ends.
    WatchHost host(port);
    RunMonitor(host);
    return 0;
}
