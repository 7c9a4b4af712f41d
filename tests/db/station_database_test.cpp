// ostra station processes writing into one PostgreSQL database of the test's own, against simulated
// devices plugged and pulled on their ports (a symlink made or removed); the server taken away and
// brought back while they run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/RecordDatabase.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"
#include "tests/db/PgServer.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testpg::PgServer;
using testsim::DevSim;
using testsim::TempDir;

constexpr auto kWaitLimit = 60s;
// Plug-and-pull rounds per port: a few hundred outcomes belong in the benchmark, a few dozen here.
constexpr int kRounds = 6;
const std::vector<std::string> kOld = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1", "--db", "20150101"};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The whole answer to a GET on the loopback port.
std::string HttpGet(int port, const std::string& target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: board\r\nConnection: close\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    const size_t body = got.find("\r\n\r\n");
    return body == std::string::npos ? got : got.substr(body + 4);
}

// A simulated device and the port path it is plugged into, or not.
struct Device {
    std::unique_ptr<DevSim> sim;
    std::string path;
    Device(const TempDir& dir, const std::string& name, std::string at) : path(std::move(at))
    {
        std::vector<std::string> args = kOld;
        args.insert(args.end(), {"--store", dir / name});
        sim = std::make_unique<DevSim>(args);
    }
    void Plug() { EXPECT_EQ(::symlink(sim->port().c_str(), path.c_str()), 0) << path; }
    void Pull() { ::unlink(path.c_str()); }
};

// ostra station as its own process: standard output (--json) and standard error in files of its tag.
class Station {
public:
    Station(const TempDir& dir, const std::string& args, const std::string& tag) : m_dir(dir), m_tag(tag)
    {
        const std::string cmd = "cd '" + dir.path() + "' && OSTRA_LOCK_DIR='" + (dir / "locks") + "' exec '" +
                                OSTRA_CLI_PATH + "' station " + args + " >out" + tag + ".txt 2>err" + tag + ".txt";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Station()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    int Wait()
    {
        int status = 0;
        if (!WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }))
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadText(m_dir / ("out" + m_tag + ".txt")); }
    std::string Err() const { return ReadText(m_dir / ("err" + m_tag + ".txt")); }
    // The record lines it printed (--json), one per outcome.
    std::vector<json> Outcomes() const
    {
        std::vector<json> lines;
        std::istringstream in(Out());
        for (std::string line; std::getline(in, line);) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("port"))
                lines.push_back(j);
        }
        return lines;
    }
    size_t OutcomesOn(const std::string& port) const { return Count(Out(), "\"port\":\"" + port + "\""); }
    int BoardPort() const
    {
        const std::string err = Err();
        const size_t at = err.find("board: http://127.0.0.1:");
        return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + std::strlen("board: http://127.0.0.1:"));
    }

private:
    const TempDir& m_dir;
    std::string m_tag;
    pid_t m_pid = -1;
};

// Plugs the device, waits for its outcome, pulls it and waits until the station saw it go.
bool Round(Device& d, const Station& s)
{
    const size_t before = s.OutcomesOn(d.path);
    d.Plug();
    const bool outcome = WaitFor([&] { return s.OutcomesOn(d.path) > before; });
    const size_t gone = Count(s.Err(), d.path + ": absent");
    d.Pull();
    return outcome && WaitFor([&] { return Count(s.Err(), d.path + ": absent") > gone; });
}

struct Bench {
    TempDir dir;
    PgServer server;
    Bench()
    {
        ::mkdir((dir / "locks").c_str(), 0755);
        ostra::sim::ContainerOptions options;
        options.uiLength = 1000;
        options.dspLength = 600;
        options.gpsLength = 700;
        options.soundLength = 2048;
        options.dbLength = 12 + 3 * 128;
        options.dbStamp = 20160101;
        EXPECT_TRUE(ostra::sim::WriteImageFile(dir / "image.bin", ostra::sim::BuildContainer(options).bytes));
    }
    std::string Port(const std::string& name) const { return dir / name; }
};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// Two stations at once, two ports each, devices plugged and pulled all along; the server stops
// mid-run and starts again. Both go on taking devices while it is away and say they are behind; in
// the end the table holds every outcome each printed, once.
TEST(DatabaseStations, TwoAtOnceThroughAnOutage)
{
    Bench b;
    ASSERT_TRUE(b.server.Ready()) << b.server.Log();
    const std::string record = " --json --record " + Quoted(b.server.Url());
    Station one(b.dir, "image.bin" + record + " --spool spool1.jsonl --board 127.0.0.1:0 --port " + b.Port("a0") +
                           " --port " + b.Port("a1"),
                "1");
    Station two(b.dir, "image.bin" + record + " --spool spool2.jsonl --port " + b.Port("b0") + " --port " + b.Port("b1"),
                "2");
    std::vector<std::unique_ptr<Device>> devices;
    for (const char* at : {"a0", "a1", "b0", "b1"})
        devices.push_back(std::make_unique<Device>(b.dir, std::string("dev-") + at, b.Port(at)));
    auto total = [&] { return one.Outcomes().size() + two.Outcomes().size(); };

    std::atomic<int> failedRounds{0};
    std::vector<std::thread> plugging;
    for (size_t i = 0; i < devices.size(); ++i)
        plugging.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r)
                if (!Round(*devices[i], i < 2 ? one : two))
                    ++failedRounds;
        });

    ASSERT_TRUE(WaitFor([&] { return total() >= devices.size(); })) << one.Err() << two.Err();
    ASSERT_TRUE(b.server.Stop());
    const size_t atStop = total();
    // Both go on, into their spools, and say so.
    EXPECT_TRUE(WaitFor([&] { return Count(one.Out(), "\"record\":\"behind\"") > 0; })) << one.Out();
    EXPECT_TRUE(WaitFor([&] { return Count(two.Out(), "\"record\":\"behind\"") > 0; })) << two.Out();
    EXPECT_TRUE(WaitFor([&] { return total() >= atStop + devices.size(); }));
    EXPECT_NE(one.Err().find("record behind: "), std::string::npos);
    const json state = json::parse(HttpGet(one.BoardPort(), "/api/state"), nullptr, false);
    ASSERT_TRUE(state.is_object()) << one.Err();
    EXPECT_GT(state["totals"]["recordBehind"].get<int>(), 0) << state;
    EXPECT_EQ(state["totals"]["recordPending"], 0) << "behind, not held";
    ASSERT_TRUE(b.server.Start());

    for (auto& t : plugging)
        t.join();
    EXPECT_EQ(failedRounds.load(), 0) << one.Err() << two.Err();
    const size_t printed = total();
    EXPECT_EQ(printed, devices.size() * kRounds);
    EXPECT_TRUE(WaitFor([&] { return b.server.Count("SELECT count(*) FROM ostra_outcomes") == static_cast<long long>(printed); }))
        << b.server.Count("SELECT count(*) FROM ostra_outcomes") << " rows for " << printed << " outcomes";
    one.Signal(SIGINT);
    two.Signal(SIGINT);
    EXPECT_EQ(one.Wait(), 0) << one.Err();
    EXPECT_EQ(two.Wait(), 0) << two.Err();

    // Every printed outcome is one row, none lost, none twice.
    std::vector<json> rows;
    std::string why;
    ASSERT_TRUE(MakeDatabaseRecordReader(b.server.Url())->ReadAll(rows, why)) << why;
    std::multiset<std::string> inTable, printedLines;
    std::set<std::string> stations;
    for (json& r : rows) {
        stations.insert(r["station"].get<std::string>());
        EXPECT_FALSE(r["host"].get<std::string>().empty());
        r.erase("host");
        r.erase("station");
        inTable.insert(r.dump());
    }
    for (const Station* s : {&one, &two})
        for (const json& j : s->Outcomes())
            printedLines.insert(j.dump());
    EXPECT_EQ(inTable, printedLines);
    EXPECT_EQ(stations.size(), 2u);
    EXPECT_EQ(b.server.Count("SELECT count(DISTINCT outcome_id) FROM ostra_outcomes"), static_cast<long long>(printed));
    EXPECT_EQ(ReadText(b.dir / "spool1.jsonl"), "");
    EXPECT_EQ(ReadText(b.dir / "spool2.jsonl"), "");
    EXPECT_NE(one.Out().find("{\"record\":\"caught up\",\"behind\":0,\"why\":null}"), std::string::npos);
    EXPECT_EQ(one.Err().find("NOTICE"), std::string::npos) << "the server's notices stay off the output";
}

// The password of the connection string is nowhere: not in the trace, the errors, the board, the
// --json stream or the spool; the string is shown with *** in its place.
TEST(DatabaseStations, PasswordNeverPrinted)
{
    Bench b;
    ASSERT_TRUE(b.server.Ready()) << b.server.Log();
    const std::string password = "Pw-7781-secret", wrong = "Wrong-4410-pw";
    ASSERT_TRUE(b.server.Exec("CREATE ROLE bench LOGIN PASSWORD '" + password + "'")) << b.server.Why();
    ASSERT_TRUE(b.server.Exec("ALTER DATABASE ostra OWNER TO bench")) << b.server.Why();
    ASSERT_TRUE(b.server.RequirePassword("bench"));
    auto url = [&](const std::string& pw) { return "postgresql://bench:" + pw + "@/ostra?host=" + b.server.Dir(); };

    {
        Station refused(b.dir, "image.bin -v --record " + Quoted(url(wrong)) + " --port " + b.Port("p0"), "-wrong");
        EXPECT_EQ(refused.Wait(), 2);
        EXPECT_NE(refused.Err().find("postgresql://bench:***@/ostra"), std::string::npos) << refused.Err();
        EXPECT_NE(refused.Err().find("password authentication failed"), std::string::npos) << refused.Err();
        EXPECT_EQ(refused.Err().find(wrong), std::string::npos) << refused.Err();
    }

    Device d(b.dir, "dev", b.Port("p0"));
    Station station(b.dir,
                    "image.bin -v --json --board 127.0.0.1:0 --spool spool.jsonl --record " + Quoted(url(password)) +
                        " --port " + b.Port("p0"),
                    "");
    ASSERT_TRUE(Round(d, station)) << station.Err();
    ASSERT_TRUE(b.server.Stop());
    ASSERT_TRUE(Round(d, station)) << station.Err();
    ASSERT_TRUE(WaitFor([&] { return Count(station.Out(), "\"record\":\"behind\"") > 0; })) << station.Out();
    const std::string state = HttpGet(station.BoardPort(), "/api/state");
    const std::string records = HttpGet(station.BoardPort(), "/api/records");
    const std::string spool = ReadText(b.dir / "spool.jsonl");
    EXPECT_NE(spool, "");
    ASSERT_TRUE(b.server.Start());
    ASSERT_TRUE(WaitFor([&] { return Count(station.Out(), "\"record\":\"caught up\"") > 0; })) << station.Out();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 0) << station.Err();
    EXPECT_EQ(b.server.Count("SELECT count(*) FROM ostra_outcomes"), 2);

    EXPECT_NE(station.Err().find("record in the database postgresql://bench:***@/ostra"), std::string::npos)
        << station.Err();
    const struct {
        const char* what;
        std::string text;
    } outputs[] = {{"standard output", station.Out()}, {"standard error", station.Err()}, {"/api/state", state},
                   {"/api/records", records},          {"the spool", spool}};
    for (const auto& o : outputs) {
        EXPECT_FALSE(o.text.empty()) << o.what;
        EXPECT_EQ(o.text.find(password), std::string::npos) << o.what << ": " << o.text;
    }
}
