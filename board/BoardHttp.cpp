#include "board/BoardHttp.h"

#include <nlohmann/json.hpp>

namespace ostra::board {

namespace {

constexpr int HTTP_BAD_REQUEST = 400;
constexpr int HTTP_NOT_FOUND = 404;
constexpr int HTTP_METHOD_NOT_ALLOWED = 405;
// How long a browser waits before it connects again to a stream that broke.
constexpr int RECONNECT_MS = 2000;

BoardReply Error(int status, const std::string& text)
{
    BoardReply r;
    r.status = status;
    r.body = nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

bool AllDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool ParseBoardAddress(const std::string& text, BoardAddress& address, std::string& why)
{
    BoardAddress a;
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos || close == 1) {
            why = "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        a.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        a.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (a.host.empty() || a.host.find(':') != std::string::npos) {
            why = a.host.empty() ? "no address before the colon" : "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
    }
    // At most six digits: a number too long to hold is no port either.
    if (!AllDigits(port) || port.size() > 6 || std::stoi(port) > BOARD_MAX_PORT) {
        why = "the port must be a number from 0 to 65535";
        return false;
    }
    a.port = std::stoi(port);
    address = a;
    return true;
}

BoardReply AnswerBoardRequest(const CBoardState& state, const std::string& method, const std::string& path,
                              const std::multimap<std::string, std::string>& params)
{
    if (method != "GET")
        return Error(HTTP_METHOD_NOT_ALLOWED, "the board is read-only: GET only");
    BoardReply r;
    if (path == "/" || path == "/index.html") {
        r.contentType = "text/html; charset=utf-8";
        r.body = BOARD_PAGE;
    } else if (path == "/api/state") {
        r.body = state.StateJson();
    } else if (path == "/api/records") {
        std::string since;
        if (params.count("since") > 1)
            return Error(HTTP_BAD_REQUEST, "since given more than once");
        if (auto it = params.find("since"); it != params.end()) {
            since = it->second;
            if (!IsRecordTime(since))
                return Error(HTTP_BAD_REQUEST, "since must be a UTC time such as 2026-12-16T10:32:45Z");
        }
        r.body = state.RecordsJson(since);
    } else if (path == "/api/events") {
        r.contentType = "text/event-stream";
        r.stream = true;
    } else {
        return Error(HTTP_NOT_FOUND, "no such page");
    }
    return r;
}

std::string EventStreamFrame(const BoardEvent& e)
{
    // The data are one line of JSON: dumped without indentation, a JSON text holds no line break.
    // The comment, which browsers pass over, tells when the event was made (ms since 1970), so that
    // its delay can be measured.
    std::string frame =
        ": at " + std::to_string(e.atMs) + "\nid: " + std::to_string(e.id) + "\nevent: " + e.type + "\n";
    if (e.type == "state")
        frame += "retry: " + std::to_string(RECONNECT_MS) + "\n";
    return frame + "data: " + e.data + "\n\n";
}

}  // namespace ostra::board
