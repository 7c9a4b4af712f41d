// The board's HTTP side without the server: where it listens, and the answer to each request, so that
// both can be checked and fuzzed without a socket.
#pragma once

#include <map>
#include <string>

#include "board/BoardState.h"

namespace ostra::board {

// Where the board listens when only a port is given: this computer alone.
constexpr char BOARD_DEFAULT_HOST[] = "127.0.0.1";
constexpr int BOARD_MAX_PORT = 65535;

struct BoardAddress {
    std::string host = BOARD_DEFAULT_HOST;
    int port = 0;  // 0: any free port
};

// "PORT", "ADDRESS:PORT" or "[IPV6]:PORT"; false with the reason for anything else.
bool ParseBoardAddress(const std::string& text, BoardAddress& address, std::string& why);

struct BoardReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    bool stream = false;  // GET /api/events: the server streams the watcher's events instead
};

// The answer to a request the server has parsed: its method, path and query parameters.
BoardReply AnswerBoardRequest(const CBoardState& state, const std::string& method, const std::string& path,
                              const std::multimap<std::string, std::string>& params);

// One event as the event stream sends it.
std::string EventStreamFrame(const BoardEvent& event);

// The page: HTML, its style and its script in one.
extern const char BOARD_PAGE[];

}  // namespace ostra::board
