// ostra station processes against simulated devices plugged and pulled on their ports (a symlink
// made or removed), each writing into a PostgreSQL server of the caller's own: for the tests and the
// benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/SimFixture.h"
#include "tests/StationProcess.h"
#include "tests/db/PgServer.h"

namespace testpg {

using nlohmann::json;
using namespace std::chrono_literals;
using testsim::DevSim;
using testsim::TempDir;

constexpr auto kWaitLimit = 60s;
inline const std::vector<std::string> kOld = {"--ui", "1",       "--dsp", "1",    "--gps",
                                              "1",    "--sound", "1",     "--db", "20150101"};

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    return testsim::WaitUntil(done, limit);
}

using testsim::ReadText;

using testsim::Count;

// The whole answer to a GET on the loopback port.
inline std::string HttpGet(int port, const std::string& target)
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
    bool Plug() { return ::symlink(sim->port().c_str(), path.c_str()) == 0; }
    void Pull() { ::unlink(path.c_str()); }
};

// ostra station as its own process: standard output (--json) and standard error in files of its tag.
class Station : public testsim::StationProcess {
public:
    using StationProcess::StationProcess;
    int Wait() { return StationProcess::Wait(kWaitLimit); }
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
};

// Plugs the device, waits for its outcome, pulls it and waits until the station saw it go.
inline bool Round(Device& d, const Station& s)
{
    const size_t before = s.OutcomesOn(d.path);
    if (!d.Plug())
        return false;
    const bool outcome = WaitFor([&] { return s.OutcomesOn(d.path) > before; });
    const size_t gone = Count(s.Err(), d.path + ": absent");
    d.Pull();
    return outcome && WaitFor([&] { return Count(s.Err(), d.path + ": absent") > gone; });
}

// A folder with a small image, and a server of its own.
struct Bench {
    TempDir dir;
    PgServer server;
    Bench()
    {
        ::mkdir((dir / "locks").c_str(), 0755);
        imageWritten = !testsim::SmallImage(dir).empty();
    }
    std::string Port(const std::string& name) const { return dir / name; }
    bool imageWritten = false;
};

inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace testpg
