// ostra station with its board open: a lone device (board open, nobody watching), then sixteen
// devices switched on half a second apart while four event-stream clients watch the board (each
// device within 1.05 x the lone device's time; every event at each client within 0.2 s of being made),
// then the station's CPU with sixteen silent ports and the four clients connected (under 1 % of a
// core). The clients read the stream as a browser does; the comment ": at MS" on each event says
// when the station made it.
//
//   bench_board_bench
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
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

constexpr int DEVICES = 16;
constexpr int CLIENTS = 4;
constexpr auto PLUG_APART = 500ms;
constexpr auto IDLE_SPAN = 10s;
constexpr auto GIVE_UP = 300s;
constexpr double RATIO_GOAL = 1.05;
constexpr double LATENCY_GOAL_S = 0.2;
constexpr double IDLE_CPU_GOAL = 0.01;
// Text rather than a number because it is passed to each simulator as a command-line argument.
constexpr const char* LATENCY_MS = "1";

// A file that cannot be opened reads as empty, so the polling callers can start before the station
// has created it.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Wall-clock time, unlike Clock: it is compared with a stamp made in another process, so both need
// the same epoch.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One station process, running for as long as the object lives. The constructor returns without
// waiting for it to be ready; BoardPort() does that waiting.
class Station {
public:
    Station(const std::string& dir, const std::string& args) : m_dir(dir)
    {
        // The last run's output must not pass for this one's address.
        ::unlink((dir + "/out.txt").c_str());
        // exec makes the station take over the shell's process, so m_pid is the station itself for
        // the signal and for Cpu(). args stays unquoted so that the shell splits it into separate
        // arguments.
        const std::string cmd = "cd '" + dir + "' && OSTRA_LOCK_DIR='" + dir + "/locks' exec '" OSTRA_CLI_PATH
                                "' station " + args + " >out.txt 2>/dev/null";
        // If the shell cannot be started, the child leaves through _exit, which neither flushes
        // the stdio buffers copied from the parent nor runs its exit handlers.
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
    // The board's port, once the station has said it; 0 when it did not in time.
    int BoardPort() const
    {
        // The output file is read afresh every 20 ms, because the address appears only once the
        // station has its board up.
        const auto end = Clock::now() + 20s;
        std::smatch m;
        while (Clock::now() < end) {
            const std::string out = ReadText(m_dir + "/out.txt");
            if (std::regex_search(out, m, std::regex(R"(board: http://127\.0\.0\.1:(\d+)/)")))
                return std::stoi(m[1]);
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }
    // Processor time used so far, in seconds: fields 14 and 15 of the stat line are user and
    // system time in clock ticks. At 100 ticks a second, 180 and 70 ticks give 2.5 s. Only the
    // difference between two readings tells the load of a span.
    double Cpu() const
    {
        std::istringstream in(ReadText("/proc/" + std::to_string(m_pid) + "/stat"));
        std::string field;
        long long ticks = 0;
        for (int i = 1; i <= 15 && in >> field; ++i)
            if (i >= 14)
                ticks += std::stoll(field);
        return double(ticks) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

// One browser's event stream, read on its own thread; keeps each event's delay.
class Watcher {
public:
    explicit Watcher(int port) : m_thread([this, port] { Read(port); }) {}
    ~Watcher()
    {
        // The flag must be set before the join, or Read() would go on for as long as the stream
        // stays open. Its poll times out after 100 ms, so a quiet stream holds up the join no
        // longer than that.
        m_stop = true;
        m_thread.join();
    }
    // Returns a copy made under the lock, so it may be called while the thread is still adding
    // delays.
    std::vector<double> Delays()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_delays;
    }

private:
    void Read(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        const std::string get = "GET /api/events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n";
        (void)::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        std::string got;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            // No data within 100 ms, or a failed poll, only leads back to the test of m_stop.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[8192];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // Taken once per chunk and before any parsing, so the time spent on one event does not
            // add to the delay of the next.
            const long long now = NowMs();
            got.append(buf, static_cast<size_t>(n));
            // Takes every complete stamp out of the text received so far. With ": at 5000" and its
            // line end read at 5012, the digits start 5 characters in and the delay is 0.012 s. A
            // stamp whose line end has not come stays in got until the next chunk completes it.
            for (size_t at; (at = got.find(": at ")) != std::string::npos;) {
                const size_t end = got.find('\n', at);
                if (end == std::string::npos)
                    break;
                const long long made = std::stoll(got.substr(at + 5, end - at - 5));
                got.erase(0, end);
                std::lock_guard<std::mutex> g(m_mutex);
                m_delays.push_back((now - made) / 1000.0);
            }
        }
        ::close(fd);
    }
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<double> m_delays;
    // Declared last because members are built in this order: the thread uses the flag, the mutex
    // and the vector from its first moment.
    std::thread m_thread;
};

struct Plugged {
    std::unique_ptr<testsim::DevSim> sim;
    std::string path;
};

// Parsing runs with exceptions off: a line that is not valid JSON becomes a discarded value
// instead of throwing.
std::vector<nlohmann::json> Lines(const std::string& path)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

std::vector<Plugged> MakeDevices(const std::string& dir, int n, const std::string& tag)
{
    std::vector<Plugged> devices(n);
    for (int i = 0; i < n; ++i) {
        devices[i].sim =
            std::make_unique<testsim::DevSim>(std::vector<std::string>{"--pace", "--latency-ms", LATENCY_MS});
        devices[i].sim->TogglePlugged();
        devices[i].path = dir + "/" + tag + std::to_string(i);
        ::symlink(devices[i].sim->port().c_str(), devices[i].path.c_str());
    }
    return devices;
}

// Switches the devices on PLUG_APART apart, with `clients` watching the board; false when their
// record lines do not all come.
bool RunBench(const std::string& dir, std::vector<Plugged>& devices, int clients, std::vector<nlohmann::json>& lines,
              std::vector<double>& delays)
{
    std::string ports;
    for (const Plugged& d : devices)
        ports += " --port " + d.path;
    // An old record must go first: the run counts as done when the file has one line per device,
    // and lines from an earlier run would be counted too.
    const std::string record = dir + "/record.jsonl";
    ::unlink(record.c_str());
    Station station(dir, "image.bin --board 0 --record record.jsonl" + ports);
    const int port = station.BoardPort();
    if (port == 0)
        return false;
    // Declared after the station, so the watchers are joined before the station is told to stop,
    // on every way out.
    std::vector<std::unique_ptr<Watcher>> watchers;
    for (int i = 0; i < clients; ++i)
        watchers.push_back(std::make_unique<Watcher>(port));
    // Lets the clients connect before the first device comes on, so that they see its events from
    // the start.
    std::this_thread::sleep_for(500ms);
    const auto start = Clock::now();
    size_t next = 0;
    bool done = false;
    while (!done && Clock::now() - start < GIVE_UP) {
        // Due times count from start, not from the previous device, so a slow pass does not push
        // back all later ones: the fourth device is due at 3 x 500 ms = 1.5 s.
        if (next < devices.size() && Clock::now() >= start + next * PLUG_APART)
            devices[next++].sim->TogglePlugged();
        // The whole record is read again on each pass and replaces lines, so after a timeout the
        // caller still has what did arrive.
        lines = Lines(record);
        done = lines.size() == devices.size();
        std::this_thread::sleep_for(5ms);
    }
    // Adds to what delays already holds; a caller that wants one run's figures clears it first.
    for (auto& w : watchers) {
        const std::vector<double> d = w->Delays();
        delays.insert(delays.end(), d.begin(), d.end());
    }
    return done;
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
    std::printf("board bench: image of %.0f KiB, paced at 115200 baud, %s ms per reply\n",
                built.bytes.size() / 1024.0, LATENCY_MS);

    // A missed goal only clears this, so the later measurements still run and print. A run that
    // gives nothing to measure returns 1 at once.
    bool ok = true;
    std::vector<nlohmann::json> lines;
    std::vector<double> delays;
    std::vector<Plugged> lone = MakeDevices(dir.path(), 1, "lone");
    // lines[0] is looked at only after RunBench returned true, which means that the record has its
    // one line.
    if (!RunBench(dir.path(), lone, 0, lines, delays) || lines[0]["result"] != "completed") {
        std::printf("the lone device did not complete\n");
        return 1;
    }
    // The yardstick for the sixteen: each one's time is divided by this.
    const double loneSeconds = lines[0]["seconds"].get<double>();
    std::printf("lone device (board open, nobody watching): %.2f s\n", loneSeconds);

    std::vector<Plugged> many = MakeDevices(dir.path(), DEVICES, "dev");
    delays.clear();
    if (!RunBench(dir.path(), many, CLIENTS, lines, delays)) {
        std::printf("the sixteen devices did not all finish\n");
        return 1;
    }
    std::printf("%d devices switched on %.1f s apart, %d clients on the board:\n%-8s %10s %8s %s\n", DEVICES,
                std::chrono::duration<double>(PLUG_APART).count(), CLIENTS, "device", "seconds", "x lone", "result");
    double worst = 0;
    for (const auto& j : lines) {
        const std::string port = j["port"];
        const double s = j["seconds"].get<double>();
        // A device must both complete and keep to the limit: with a lone time of 40 s, 42 s still
        // passes.
        const bool good = j["result"] == "completed" && s <= RATIO_GOAL * loneSeconds;
        ok = ok && good;
        worst = std::max(worst, s / loneSeconds);
        std::printf("%-8s %10.2f %8.3f %s%s\n", port.substr(port.rfind('/') + 1).c_str(), s, s / loneSeconds,
                    j["result"].get<std::string>().c_str(), good ? "" : "  (over its goal)");
    }
    // The figures below are picked by index, so the order matters; the test for an empty list has
    // to come before that indexing.
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        std::printf("no events reached the clients\n");
        return 1;
    }
    // With 200 delays the median is at index 100 and the 99th percentile at index 198. The goal is
    // held against the maximum, so a single late event fails the run.
    const double p50 = delays[delays.size() / 2], p99 = delays[delays.size() * 99 / 100], max = delays.back();
    ok = ok && max <= LATENCY_GOAL_S;
    std::printf("worst device %.3f x lone; events at the clients: %zu, delay median %.1f ms, 99th %.1f ms, "
                "max %.1f ms\n",
                worst, delays.size(), 1000 * p50, 1000 * p99, 1000 * max);
    for (auto& d : many)
        ::unlink(d.path.c_str());

    // Idle with the board open: sixteen ports where nothing announces, four clients watching.
    std::vector<std::unique_ptr<testsim::DevSim>> mute;
    std::string ports;
    for (int i = 0; i < DEVICES; ++i) {
        // These simulators are not toggled, only told not to announce themselves, so the station
        // has sixteen open ports to watch and no device to update.
        mute.push_back(std::make_unique<testsim::DevSim>(std::vector<std::string>{"--no-announce"}));
        const std::string p = dir / ("mute" + std::to_string(i));
        ::symlink(mute.back()->port().c_str(), p.c_str());
        ports += " --port " + p;
    }
    {
        Station station(dir.path(), "image.bin --board 0" + ports);
        const int port = station.BoardPort();
        std::vector<std::unique_ptr<Watcher>> watchers;
        for (int i = 0; i < CLIENTS; ++i)
            watchers.push_back(std::make_unique<Watcher>(port));
        // Keeps the work of starting up and of taking on the clients out of the first reading.
        std::this_thread::sleep_for(1s);
        const double before = station.Cpu();
        std::this_thread::sleep_for(IDLE_SPAN);
        // Processor seconds per second of waiting: 0.05 s used over the 10 s span is 0.005, half
        // the goal of 0.01.
        const double share = (station.Cpu() - before) / std::chrono::duration<double>(IDLE_SPAN).count();
        // Without a port no client was connected, and a low load would then prove nothing.
        ok = ok && port != 0 && share < IDLE_CPU_GOAL;
        std::printf("idle on %d silent ports with %d clients on the board: %.2f %% of a core\n", DEVICES, CLIENTS,
                    100 * share);
    }
    std::printf("goals: each of %d <= %.2f x lone; events <= %.1f s; idle < %.0f %% of a core\n", DEVICES, RATIO_GOAL,
                LATENCY_GOAL_S, 100 * IDLE_CPU_GOAL);
    return ok ? 0 : 1;
}
