// The board over HTTP: a thin server over the board's state and answers. Serves on threads of its
// own; the station only ever hands events to the state, which never waits for a browser.
#pragma once

#include <memory>
#include <string>

#include "board/BoardHttp.h"
#include "board/BoardState.h"

namespace ostra::board {

// Connections the server holds open at once: a thread's for every watcher's stream and a few
// requests, a short queue, and the one the listener holds while it waits for room. Past it the
// system's backlog holds new ones, so that a flood of browsers never takes the station's descriptors.
constexpr size_t BOARD_SERVING_THREADS = BOARD_MAX_WATCHERS + 8;
constexpr size_t BOARD_WAITING_CONNECTIONS = 16;
constexpr size_t BOARD_MAX_CONNECTIONS = BOARD_SERVING_THREADS + BOARD_WAITING_CONNECTIONS + 1;

class CBoardServer {
public:
    explicit CBoardServer(CBoardState& state);
    ~CBoardServer();
    CBoardServer(const CBoardServer&) = delete;
    CBoardServer& operator=(const CBoardServer&) = delete;

    // Listens and serves; false, with the reason, when it cannot.
    bool Start(const BoardAddress& address, std::string& why);
    // The port it listens on (the one the system chose for port 0).
    int Port() const;
    // Ends every stream, then the server.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ostra::board
