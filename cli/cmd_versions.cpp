// ostra versions: what "Read Version" shows, read with auto connect off.
// ostra watch: the auto-connect monitor in the terminal.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/DevicePanel.h"
#include "app/Discovery.h"
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Diagnostics.h"
#include "cli/Interrupt.h"
#include "cli/Json.h"
#include "cli/Trace.h"
#include "link/Monitor.h"
#include "os/Terminal.h"
#include "link/Queries.h"

namespace ostra::cli {

namespace {

// What one run of versions or watch shares among its ports: what the scans met, and how much it
// traces.
struct VersionsRun {
    // With --each, several reader threads report to this one object at the same time.
    CScanDiagnostics diagnostics;
    // 0 means no trace is made.
    int verbosity = 0;
};

// The port list, the diagnostics and, with -v, a trace of the port's own.
void UsePorts(VersionsRun& run, serial::CSerialPort& port, const std::vector<std::string>& ports,
              std::unique_ptr<CCliTrace>& trace, const std::string& label = {})
{
    // An empty list leaves the port's own choice of ports untouched.
    if (!ports.empty())
        port.SetPortList(ports);
    // The observer keeps a reference to run, so run has to outlive the port's scans. The callers
    // declare it before the port.
    port.SetScanObserver([&run](const serial::ScanNote& n) { run.diagnostics(n); });
    if (run.verbosity > 0) {
        // The port receives a bare pointer. The trace itself belongs to the caller, which is why
        // it is handed back through a parameter.
        trace = std::make_unique<CCliTrace>(run.verbosity, label);
        port.SetTrace(trace.get());
    }
}

// One reading of the versions, as "Read Version" shows it; true when the device answered.
bool ReadInto(serial::CSerialPort& port, app::CDevicePanel& panel)
{
    const bool connected = link::ReadDeviceVersions(port, panel);
    // Written after the reading, so the connection text tells how this attempt ended.
    panel.ShowDeviceText(app::DeviceField::Connection, connected ? app::TEXT_CONNECTED : app::TEXT_DISCONNECTED);
    return connected;
}

// The monitor of the window, printing a line whenever the connection text says something new.
class WatchHost : public link::IMonitorHost, private app::IDeviceTextSink {
public:
    explicit WatchHost(serial::CSerialPort& port) : m_port(port) {}

    link::MonitorFlags Flags() override
    {
        // The first interrupt clears the box: the monitor reads once more, as the window's does, and
        // ends.
        return {Uninterrupted(), m_downloading, m_needVersionRead, m_downloadDone, m_thread};
    }
    serial::CSerialPort& Port() override { return m_port; }
    serial::CPortLock& PortLock() override { return m_lock; }
    bool ReadVersionsForMonitor() override { return Read(); }
    void ShowConnected() override { Connection(app::TEXT_CONNECTED); }
    // The host passes itself as the text sink, so the texts for an absent device come back through
    // ShowDeviceText and its connection text can print a line.
    void ShowDeviceAbsent() override { app::ShowDeviceAbsentTexts(*this); }
    // Reads at once, on the monitor's own thread. The result can be dropped because Read has
    // already shown it through Connection.
    void SendReadVersionCommand() override { Read(); }
    serial::IPortEvents* PortEvents() override { return m_events.get(); }

private:
    bool Read()
    {
        // The panel is passed here, not the host, so the version texts are stored without
        // printing. The one call to Connection that follows then prints a complete line.
        const bool connected = link::ReadDeviceVersions(m_port, m_panel);
        Connection(connected ? app::TEXT_CONNECTED : app::TEXT_DISCONNECTED);
        return connected;
    }
    void ShowDeviceText(app::DeviceField field, const std::string& text) override
    {
        // Only the connection text can cause a line. Other texts wait in the panel until the next
        // one is printed.
        if (field == app::DeviceField::Connection)
            Connection(text);
        else
            m_panel.ShowDeviceText(field, text);
    }
    void Connection(const std::string& text)
    {
        // Stored first, because Line below is built from the panel.
        m_panel.ShowDeviceText(app::DeviceField::Connection, text);
        const std::string port = m_port.m_szPortName.empty() ? "-" : m_port.m_szPortName;
        // While searching, the line leaves out the panel's details, which would belong to an
        // earlier reading.
        const std::string line = port + " " + (text == app::TEXT_SEARCHING ? text : text + "  " + m_panel.Line());
        // The time is not part of the comparison. If it were, every call would look new and the
        // same state would be printed again and again.
        if (line != m_last) {
            std::printf("%s %s\n", os::LocalTimestamp().c_str(), line.c_str());
            // Flushed for each line, since output to a pipe or file is otherwise held back until a
            // buffer fills.
            std::fflush(stdout);
            m_last = line;
        }
    }

    // Held by reference: the port belongs to CmdWatch and has to outlive the host.
    serial::CSerialPort& m_port;
    app::CDevicePanel m_panel;
    serial::CPortLock m_lock;
    // Watch starts no download, so nothing in this class sets m_downloading or m_downloadDone.
    // They are here because Flags has to supply them.
    std::atomic<bool> m_downloading{false};
    // Starts true, since no versions have been read when watch begins.
    std::atomic<bool> m_needVersionRead{true};
    std::atomic<bool> m_downloadDone{false};
    link::CMonitorSlot m_thread{link::CMonitorSlot::State::Running};
    std::string m_last;
    // Owned here, while PortEvents hands out a bare pointer that is good only as long as the host
    // lives.
    std::unique_ptr<serial::IPortEvents> m_events = serial::OpenPortEvents();
};

}  // namespace

namespace {

// One device's result, used both for a single reading and for each device of --each, so both print
// in the same form.
struct Reading {
    std::string port;
    app::CDevicePanel panel;
    bool connected = false;
};

json::Value JsonOf(const Reading& r)
{
    json::Value v = {{"connected", r.connected},
                     {"status", r.panel.Text(app::DeviceField::Connection)},
                     {"model", r.panel.Text(app::DeviceField::Model)}};
    // The keys come from ComponentOf. A component with key k gives its shown text as "k" here and
    // its version as "kVersion" below.
    for (const app::DeviceVersionField& f : app::DEVICE_VERSION_FIELDS)
        v[download::ComponentOf(f.part).key] = r.panel.Text(f.field);
    v["deviceModel"] = r.panel.Model();
    for (const app::DeviceFirmwareText& t : app::DEVICE_FIRMWARE_TEXTS)
        v[std::string(download::ComponentOf(t.part).key) + "Version"] = json::Number(r.panel.Version(t.part));
    v["port"] = r.port;
    return v;
}

void PrintText(const Reading& r)
{
    std::printf("Status:  %s\n", r.panel.Text(app::DeviceField::Connection).c_str());
    std::printf("Port:    %s\n", r.port.c_str());
    std::printf("Model:   %s\n", r.panel.Text(app::DeviceField::Model).c_str());
    // The texts are joined with nothing between them, so any separator has to be in the texts
    // themselves. The database text gets a line of its own.
    std::string firmware;
    for (const app::DeviceFirmwareText& t : app::DEVICE_FIRMWARE_TEXTS)
        firmware += r.panel.Text(t.field);
    std::printf("Version(ui.dsp.gps,db): %s\n", firmware.c_str());
    std::printf("                        %s\n", r.panel.Text(app::DeviceField::Db).c_str());
}

// Every device that announces itself, read at the same time.
int VersionsEach(VersionsRun& run, const std::vector<std::string>& given, bool asJson)
{
    // With no ports given, every serial port of the system is probed. The names go through
    // UniquePorts first, as each port that answers gets its own reader.
    const std::vector<std::string> ports = app::UniquePorts(given.empty() ? serial::ListSerialPorts() : given);
    std::vector<std::unique_ptr<Reading>> readings;
    for (const serial::ScanNote& n : app::ProbePorts(ports)) {
        // Only ports that answered the probe are read. The notes on the others go to the
        // diagnostics.
        if (n.kind == serial::ScanNote::Kind::Answered) {
            readings.push_back(std::make_unique<Reading>());
            readings.back()->port = n.port;
        } else {
            run.diagnostics(n);
        }
    }
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all readers.
        // The results below may be used only after that.
        std::vector<std::jthread> readers;
        // The list is complete before the first thread starts and must not grow while they run:
        // each thread refers to its element, and growth could move it.
        for (auto& r : readings) {
            // Every thread has its own port, trace and Reading, and shares only run with the
            // others.
            readers.emplace_back([&run, &r] {
                serial::CSerialPort port;
                std::unique_ptr<CCliTrace> trace;
                UsePorts(run, port, {r->port}, trace, r->port);
                r->connected = ReadInto(port, r->panel);
            });
        }
    }
    // Starts false when no device answered, so that case exits with 1, as does a single failed
    // reading among several.
    bool all = !readings.empty();
    json::Value list = json::Value::array();
    for (size_t i = 0; i < readings.size(); ++i) {
        all = all && readings[i]->connected;
        if (asJson)
            list.push_back(JsonOf(*readings[i]));
        else {
            if (i)
                std::printf("\n");
            PrintText(*readings[i]);
        }
    }
    // JSON is printed even with no devices, as an empty list, so a program reading it always gets
    // a document.
    if (asJson)
        std::printf("%s\n", json::Spaced({{"devices", list}}).c_str());
    else if (readings.empty())
        std::fprintf(stderr, "no device answered\n");
    return all ? 0 : 1;
}

}  // namespace

int CmdVersions(int argc, char** argv)
{
    Args args;
    std::string error;
    const bool parsed = ParseArgs(argc, argv, {{"--each"}, {"--port", true}, {"--position", true}}, true, args, error);
    const bool asJson = args.Has("--json");
    if (!parsed)
        return UsageError("versions", error, HELP_VERSIONS, asJson);
    if (args.Has("--help")) {
        std::fputs(HELP_VERSIONS, stdout);
        return 0;
    }
    if (!args.positional.empty())
        return UsageError("versions", "unexpected argument '" + args.positional.front() + "'", HELP_VERSIONS, asJson);
    const bool each = args.Has("--each");
    std::vector<std::string> ports = args.Values("--port");
    // The ports variable goes in with the --port values and is used from here on as
    // SelectByPosition leaves it.
    if (!SelectByPosition("versions", args.Values("--position"), asJson, ports))
        return EXIT_FAILED;
    VersionsRun run;
    run.verbosity = args.verbosity;
    if (each)
        return VersionsEach(run, ports, asJson);
    serial::CSerialPort port;
    std::unique_ptr<CCliTrace> trace;
    UsePorts(run, port, ports, trace);
    Reading r;
    r.connected = ReadInto(port, r.panel);
    // Taken after the reading, because the scan inside it settles which port is used.
    r.port = port.m_szPortName;
    // The line about no device is kept for when nothing answered. A device that answered but could
    // not be read shows up in the status and the exit code instead.
    if (!r.connected && !run.diagnostics.AnyAnswered())
        std::fprintf(stderr, "%s\n", run.diagnostics.NoDeviceLine().c_str());
    if (asJson)
        std::printf("%s\n", json::Spaced(JsonOf(r)).c_str());
    else
        PrintText(r);
    return r.connected ? 0 : 1;
}

int CmdWatch(int argc, char** argv)
{
    Args args;
    std::string error;
    // Watch has no JSON form, so its usage errors are always plain text.
    if (!ParseArgs(argc, argv, {{"--port", true}, {"--position", true}}, true, args, error))
        return UsageError("watch", error, HELP_WATCH, false);
    if (args.Has("--help")) {
        std::fputs(HELP_WATCH, stdout);
        return 0;
    }
    if (!args.positional.empty())
        return UsageError("watch", "unexpected argument '" + args.positional.front() + "'", HELP_WATCH, false);
    const std::vector<std::string> ports = args.Values("--port");
    VersionsRun run;
    run.verbosity = args.verbosity;
    serial::CSerialPort port;
    std::unique_ptr<CCliTrace> trace;
    UsePorts(run, port, ports, trace);
    // Positions are looked up at each scan: adapters come and go while watch runs.
    port.SetPositions(args.Values("--position"));
    // Installed before the monitor starts, because the interrupt that Flags looks at is the only
    // end this command sets for it.
    InstallInterruptHandlers();

    // The monitor runs here until the first interrupt clears the box; it then reads the versions
    // once more, as the window's does, and ends.
    WatchHost host(port);
    link::RunMonitor(host);
    return 0;
}

}  // namespace ostra::cli
