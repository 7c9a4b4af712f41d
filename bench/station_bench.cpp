// ostra station on a bench of simulated devices paced at 115200 baud: a lone device, then eight
// plugged in a second apart (each must finish within 1.05 x the lone device's time, and the time from
// its first announcement to the first byte the station writes to it must stay at or under 0.3 s),
// then the station's CPU while it listens on eight ports where nothing announces.
// The devices sit on ports that are there from the start, switched off, and are switched on to plug
// them in (a fixed cable), so that the first announcement is the moment they are switched on.
//
//   bench_station_bench
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int DEVICES = 8;
constexpr auto PLUG_APART = 1s;
constexpr auto IDLE_SPAN = 10s;
constexpr auto GIVE_UP = 300s;
constexpr double RATIO_GOAL = 1.05;
constexpr double FIRST_BYTE_GOAL_S = 0.3;
constexpr double IDLE_CPU_GOAL = 0.01;
constexpr const char* LATENCY_MS = "1";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Station {
public:
    Station(const std::string& dir, const std::string& args)
    {
        const std::string cmd = "cd '" + dir + "' && OSTRA_LOCK_DIR='" + dir + "/locks' exec '" OSTRA_CLI_PATH
                                "' station " + args + " >out.txt 2>/dev/null";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Station()
    {
        ::kill(m_pid, SIGINT);
        ::waitpid(m_pid, nullptr, 0);
    }
    // CPU seconds the process has used so far.
    double Cpu() const
    {
        std::istringstream in(ReadText("/proc/" + std::to_string(m_pid) + "/stat"));
        std::string field;
        long long ticks = 0;
        // Fields 14 and 15: user and system time in clock ticks.
        for (int i = 1; i <= 15 && in >> field; ++i)
            if (i >= 14)
                ticks += std::stoll(field);
        return double(ticks) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t m_pid = -1;
};

std::vector<nlohmann::json> Lines(const std::string& path)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

struct Plugged {
    std::unique_ptr<testsim::DevSim> sim;
    std::string trace, path;
    Clock::time_point at;
    double firstByte = -1;  // seconds from switching on to the wake-up the device saw
};

// Plugs the devices in a second apart and waits for every record line; false when they do not come.
bool RunBench(const std::string& dir, std::vector<Plugged>& devices, std::vector<nlohmann::json>& lines)
{
    std::string ports;
    for (size_t i = 0; i < devices.size(); ++i)
        ports += " --port " + dir + "/port" + std::to_string(i);
    const std::string record = dir + "/record.jsonl";
    ::unlink(record.c_str());
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i].sim->TogglePlugged();
        devices[i].path = dir + "/port" + std::to_string(i);
        if (::symlink(devices[i].sim->port().c_str(), devices[i].path.c_str()) != 0)
            return false;
    }
    std::this_thread::sleep_for(200ms);
    Station station(dir, "image.bin --record record.jsonl" + ports);
    std::this_thread::sleep_for(500ms);
    const auto start = Clock::now();
    size_t next = 0;
    while (Clock::now() - start < GIVE_UP) {
        if (next < devices.size() && Clock::now() >= start + next * PLUG_APART) {
            devices[next].at = Clock::now();
            devices[next].sim->TogglePlugged();
            ++next;
        }
        for (size_t i = 0; i < next; ++i)
            if (devices[i].firstByte < 0 && ReadText(devices[i].trace).find("wake") != std::string::npos)
                devices[i].firstByte = std::chrono::duration<double>(Clock::now() - devices[i].at).count();
        lines = Lines(record);
        if (lines.size() == devices.size())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

std::vector<Plugged> MakeDevices(const std::string& dir, int n, const std::string& tag)
{
    std::vector<Plugged> devices(n);
    for (int i = 0; i < n; ++i) {
        devices[i].trace = dir + "/" + tag + std::to_string(i) + ".trace";
        devices[i].sim = std::make_unique<testsim::DevSim>(
            std::vector<std::string>{"--pace", "--latency-ms", LATENCY_MS, "--trace", devices[i].trace});
    }
    return devices;
}

}  // namespace

int main()
{
    ostra::sim::ContainerOptions o;
    o.uiLength = 32 * 1024 - 100;
    o.dspLength = 16 * 1024 - 100;
    o.gpsLength = 16 * 1024 - 100;
    o.soundLength = 4 * 1024;
    o.dbLength = 16 * 1024 + 12;
    o.dbStamp = 20160101;
    testsim::TempDir dir;
    ::mkdir((dir / "locks").c_str(), 0755);
    const auto built = ostra::sim::BuildContainer(o);
    ostra::sim::WriteImageFile(dir / "image.bin", built.bytes);
    std::printf("station bench: image of %.0f KiB, paced at 115200 baud, %s ms per reply\n",
                built.bytes.size() / 1024.0, LATENCY_MS);

    bool ok = true;
    std::vector<nlohmann::json> lines;
    std::vector<Plugged> lone = MakeDevices(dir.path(), 1, "lone");
    if (!RunBench(dir.path(), lone, lines) || lines[0]["result"] != "completed") {
        std::printf("the lone device did not complete\n");
        return 1;
    }
    const double loneSeconds = lines[0]["seconds"].get<double>();
    std::printf("lone device: %.2f s, first byte %.3f s after its first announcement\n", loneSeconds,
                lone[0].firstByte);
    ::unlink(lone[0].path.c_str());

    std::vector<Plugged> eight = MakeDevices(dir.path(), DEVICES, "eight");
    if (!RunBench(dir.path(), eight, lines)) {
        std::printf("the eight devices did not all finish\n");
        return 1;
    }
    std::printf("eight devices, switched on a second apart:\n%-8s %10s %8s %14s %s\n", "device", "seconds",
                "x lone", "first byte s", "result");
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& j = lines[i];
        const std::string port = j["port"];
        const size_t index = std::stoul(port.substr(port.rfind("port") + 4));
        const double s = j["seconds"].get<double>();
        const double first = eight[index].firstByte;
        const bool good = j["result"] == "completed" && s <= RATIO_GOAL * loneSeconds && first >= 0 &&
                          first <= FIRST_BYTE_GOAL_S;
        ok = ok && good;
        std::printf("%-8zu %10.2f %8.3f %14.3f %s%s\n", index, s, s / loneSeconds, first,
                    j["result"].get<std::string>().c_str(), good ? "" : "  (over its goal)");
    }
    for (auto& d : eight)
        ::unlink(d.path.c_str());

    // Idle: eight ports that are there but where nothing announces, and eight that are not there.
    std::vector<std::unique_ptr<testsim::DevSim>> mute;
    std::string ports, absent;
    for (int i = 0; i < DEVICES; ++i) {
        mute.push_back(std::make_unique<testsim::DevSim>(std::vector<std::string>{"--no-announce"}));
        const std::string p = dir / ("mute" + std::to_string(i));
        ::symlink(mute.back()->port().c_str(), p.c_str());
        ports += " --port " + p;
        absent += " --port " + (dir / ("absent" + std::to_string(i)));
    }
    for (const auto& [name, args] : {std::pair{"eight silent ports", ports}, std::pair{"eight absent ports", absent}}) {
        Station station(dir.path(), "image.bin" + args);
        std::this_thread::sleep_for(1s);
        const double before = station.Cpu();
        std::this_thread::sleep_for(IDLE_SPAN);
        const double share = (station.Cpu() - before) / std::chrono::duration<double>(IDLE_SPAN).count();
        ok = ok && share < IDLE_CPU_GOAL;
        std::printf("idle on %s: %.2f %% of a core\n", name, 100 * share);
    }
    std::printf("goals: each of eight <= %.2f x lone; first byte <= %.1f s; idle < %.0f %% of a core\n", RATIO_GOAL,
                FIRST_BYTE_GOAL_S, 100 * IDLE_CPU_GOAL);
    return ok ? 0 : 1;
}
