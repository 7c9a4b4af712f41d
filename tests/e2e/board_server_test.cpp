// The board's server on a loopback port, spoken to with raw bytes: bad requests get 4xx and leave it
// serving, a stalled request holds nobody else, the event stream carries each change, a browser gone
// away is freed, and stopping ends the streams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board/BoardServer.h"
#include "tests/TestFiles.h"

using namespace ostra;

namespace {

using namespace std::chrono_literals;

constexpr auto kWaitLimit = 20s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    return testsim::WaitUntil(done, limit);
}

class Connection {
public:
    explicit Connection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Connection() { Close(); }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool Send(const std::string& bytes) { return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0; }
    void EndSending() { ::shutdown(m_fd, SHUT_WR); }
    // Reads until `until` appears, the peer closes, or the limit passes.
    std::string ReadUntil(const std::string& until, std::chrono::milliseconds limit = kWaitLimit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closedByPeer = true;
                break;
            }
            m_got.append(buf, static_cast<size_t>(n));
        }
        return m_got;
    }
    // The status of the first answer, or 0 when none came.
    int Status()
    {
        const std::string got = ReadUntil("\r\n");
        if (got.rfind("HTTP/1.1 ", 0) != 0 || got.size() < 12)
            return 0;
        return std::stoi(got.substr(9, 3));
    }
    bool connected = false;
    bool closedByPeer = false;

private:
    int m_fd = -1;
    std::string m_got;
};

std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: board\r\n\r\n"; }

struct ServerFixture : ::testing::Test {
    app::StationImage image;
    board::CBoardState state{image, "bench-1"};
    board::CBoardServer server{state};
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(server.Start(board::BoardAddress{}, why)) << why;
        ASSERT_GT(server.Port(), 0);
    }
    int StatusOf(const std::string& request, bool endSending = false)
    {
        Connection c(server.Port());
        EXPECT_TRUE(c.connected);
        c.Send(request);
        if (endSending)
            c.EndSending();
        return c.Status();
    }
};

TEST_F(ServerFixture, BadRequestsGet4xxAndTheServerGoesOn)
{
    const std::string huge(20000, 'a');
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {Get("/api/state"), 200},
        {Get("/"), 200},
        {Get("/api/records?since=2026-12-16T10:32:45Z"), 200},
        {Get("/api/records?since=tomorrow"), 400},
        {Get("/api/records?since=%ZZ%"), 400},
        {Get("/nowhere"), 404},
        {"POST /api/state HTTP/1.1\r\nHost: b\r\nContent-Length: 5\r\n\r\nhello", 405},
        {"POST /api/state HTTP/1.1\r\nHost: b\r\nContent-Length: 99999999999\r\n\r\n", 405},
        {"DELETE /api/records HTTP/1.1\r\nHost: b\r\n\r\n", 405},
        {"PUT / HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffff\r\n", 405},
        {"BREW /pot HTTP/1.1\r\nHost: b\r\n\r\n", 400},
        {std::string("\x00\x01\x02 nonsense\r\n\r\n", 16), 400},
        {"GET\r\n\r\n", 400},
        {"GET / HTTP/9.9\r\n\r\n", 400},
        {Get("/" + huge), 414},
        {"GET / HTTP/1.1\r\nHost: b\r\nX-Long: " + huge + "\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        const int status = StatusOf(c.request);
        EXPECT_EQ(status, c.status) << c.request.substr(0, 80);
        EXPECT_EQ(StatusOf(Get("/api/state")), 200) << "after " << c.request.substr(0, 80);
    }
}

// A request that stalls halfway holds no one else; the server drops it after its read time-out.
TEST_F(ServerFixture, AStalledRequestHoldsNobody)
{
    Connection slow(server.Port());
    slow.Send("GET /api/st");
    EXPECT_EQ(StatusOf(Get("/api/state")), 200);
    slow.ReadUntil("never sent", 30s);
    EXPECT_TRUE(slow.closedByPeer);
}

TEST_F(ServerFixture, TheStreamCarriesEachChangeAndAGoneBrowserIsFreed)
{
    Connection events(server.Port());
    events.Send(Get("/api/events"));
    std::string got = events.ReadUntil("event: state");
    EXPECT_NE(got.find("text/event-stream"), std::string::npos) << got;
    ASSERT_TRUE(WaitFor([&] { return state.Watchers() == 1; }));
    state.State("/dev/ttyUSB0", app::PortState::Updating, "");
    got = events.ReadUntil("\"state\":\"updating\"");
    EXPECT_NE(got.find("event: port"), std::string::npos) << got;
    EXPECT_NE(got.find("\"state\":\"updating\""), std::string::npos) << got;

    // The browser goes away: the next events find it gone, and its watcher is freed.
    events.Close();
    EXPECT_TRUE(WaitFor([&] {
        state.State("/dev/ttyUSB0", app::PortState::Waiting, "");
        return state.Watchers() == 0;
    }));
}

TEST_F(ServerFixture, StoppingEndsTheStreams)
{
    Connection events(server.Port());
    events.Send(Get("/api/events"));
    events.ReadUntil("event: state");
    server.Stop();
    events.ReadUntil("never sent");
    EXPECT_TRUE(events.closedByPeer);
}

TEST_F(ServerFixture, TooManyBrowsersAreTurnedAway)
{
    std::vector<std::unique_ptr<Connection>> watching;
    for (size_t i = 0; i < board::BOARD_MAX_WATCHERS; ++i) {
        watching.push_back(std::make_unique<Connection>(server.Port()));
        watching.back()->Send(Get("/api/events"));
        watching.back()->ReadUntil("event: state");
    }
    EXPECT_EQ(StatusOf(Get("/api/events")), 429);
    EXPECT_EQ(StatusOf(Get("/api/state")), 200);
}

// Browsers that connect and say nothing, far more than the server serves at once: it keeps no more
// of them open than it may hold, and answers again once they are gone.
TEST_F(ServerFixture, AFloodOfSilentBrowsersTakesBoundedDescriptors)
{
    constexpr size_t kFlood = 300;
    constexpr auto kHandshakesRetried = 6s;
    static_assert(kFlood > 2 * board::BOARD_MAX_CONNECTIONS);
    const size_t before = size_t(testsim::OpenFdCount());
    std::vector<int> silent;
    for (size_t i = 0; i < kFlood; ++i) {
        // Without waiting: past the server's bound the system's backlog holds them unanswered.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        silent.push_back(fd);
    }
    // The listening socket and the server's own are in `before`; each accepted connection adds one.
    // The system lets a few in at once and the rest as their handshakes are tried again (after 1 s,
    // 3 s, ...), so a server that keeps all it accepts passes the bound within a few seconds.
    const auto accepted = [&] { return size_t(testsim::OpenFdCount()) - before - kFlood; };
    EXPECT_FALSE(WaitFor([&] { return accepted() > board::BOARD_MAX_CONNECTIONS; }, kHandshakesRetried))
        << accepted() << " connections held";
    for (int fd : silent)
        ::close(fd);
    EXPECT_EQ(StatusOf(Get("/api/state")), 200);
}

}  // namespace
