// The board's request handling: raw bytes sent to a running board server on a loopback port, followed
// by an empty line so that most inputs end their header. Whatever they are, the server answers with
// no 5xx (or closes), and still answers a good request afterwards.
// An input whose first byte is 0x00 is the text after --board instead: a parsed address has a port
// in range.
//
// Input: 0x00 then an address text, or the bytes of one connection.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "board/BoardServer.h"
#include "fuzz/FuzzSupport.h"

using namespace ostra;

namespace {

// A request still incomplete after the empty line is given up on this soon.
constexpr int ANSWER_LIMIT_MS = 300;
// A connection waits this long for the server to take it (its handshake is retried after 1 s, 3 s).
constexpr int CONNECT_LIMIT_MS = 8000;
constexpr int HTTP_FIRST_SERVER_ERROR = 500;
constexpr unsigned ALIVE_EVERY = 256;
constexpr char PORT[] = "/dev/ttyUSB0";

struct Board {
    app::StationImage image;
    board::CBoardState state{image, "fuzz"};
    board::CBoardServer server{state};
    Board()
    {
        image.path = "/images/update.bin";
        image.facts.Version(image::Piece::Ui) = "7";
        state.State(PORT, app::PortState::Updating, "");
        app::StationOutcome o;
        o.port = PORT;
        o.result = app::StationResult::Completed;
        o.time = "2026-12-16T10:32:45Z";
        state.Outcome(o, {});
        std::string why;
        fuzz::Check(server.Start(board::BoardAddress{}, why), "the board starts", why);
    }
};

Board& TheBoard()
{
    static Board board;
    return board;
}

// The status of the answer to these bytes; 0 when the server closed without one.
int Exchange(int port, const uint8_t* data, size_t size)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Closed with a reset, so that a long run does not use up the loopback's ports in TIME_WAIT.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    int error = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    if (error == EINTR) {
        // The fuzzer's timer cut the wait for a handshake the system retries; it goes on regardless,
        // and the timer may cut the wait for it too.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_LIMIT_MS);
        int ready = -1;
        do {
            using std::chrono::milliseconds;
            const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
            pollfd w{fd, POLLOUT, 0};
            ready = ::poll(&w, 1, static_cast<int>(std::max<long long>(0, left.count())));
        } while (ready < 0 && errno == EINTR && std::chrono::steady_clock::now() < end);
        socklen_t length = sizeof error;
        if (ready != 1)
            error = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
    }
    fuzz::Check(error == 0, "the board accepts a connection", std::strerror(error));
    // The connection stays open for writing: the server answers nothing to a peer that half-closes.
    std::string request(reinterpret_cast<const char*>(data), size);
    request += "\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ANSWER_LIMIT_MS);
    while (got.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ANSWER_LIMIT_MS) <= 0)
            break;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (got.rfind("HTTP/1.1 ", 0) != 0 || got.size() < 12)
        return 0;
    return std::stoi(got.substr(9, 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0 && data[0] == 0) {
        board::BoardAddress address;
        std::string why;
        const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
        if (board::ParseBoardAddress(text, address, why))
            fuzz::Check(address.port >= 0 && address.port <= board::BOARD_MAX_PORT && !address.host.empty(),
                        "a parsed address is usable", text);
        else
            fuzz::Check(!why.empty(), "a refused address says why", text);
        return 0;
    }
    Board& board = TheBoard();
    const int status = Exchange(board.server.Port(), data, size);
    fuzz::Check(status < HTTP_FIRST_SERVER_ERROR, "no server error", std::to_string(status));
    // An event frees the streams whose reader has gone.
    board.state.State(PORT, app::PortState::Updating, "");
    static unsigned runs = 0;
    if (++runs % ALIVE_EVERY == 0) {
        static const std::string good = "GET /api/state HTTP/1.1\r\nHost: b";
        fuzz::Check(Exchange(board.server.Port(), reinterpret_cast<const uint8_t*>(good.data()), good.size()) == 200,
                    "the board still answers");
    }
    return 0;
}
