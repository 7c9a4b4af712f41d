#include "cli/StationFanOut.h"

#include <chrono>
#include <ctime>

#include "app/StationRecord.h"

#ifdef _WIN32
#include <process.h>
#define OSTRA_PID _getpid()
#else
#include <unistd.h>
#define OSTRA_PID ::getpid()
#endif

namespace ostra::cli {

// On host "bench", process 412 gives "bench-20261216T103245Z-412"; an empty host becomes
// "station". The process id keeps apart two runs begun in the same second.
std::string StationRunId(const std::string& host)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order. Both fill the caller's own tm, so
    // no static buffer is shared between threads.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char stamp[32] = "";
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return (host.empty() ? std::string("station") : host) + "-" + stamp + "-" + std::to_string(OSTRA_PID);
}

CStationFanOut::CStationFanOut(app::IStationSink& terminal, board::CBoardState* board, app::CStationHooks* hooks,
                               const app::StationImage& image, std::string runId,
                               std::map<std::string, std::string> places)
    : m_terminal(terminal), m_board(board), m_hooks(hooks), m_image(image), m_runId(std::move(runId)),
      m_places(std::move(places))
{
}

void CStationFanOut::Placed(const std::string& port, const std::string& position)
{
    m_terminal.Placed(port, position);
    const auto named = m_places.find(position);
    // A position the operator has not named goes to the board with an empty place.
    const std::string place = named == m_places.end() ? std::string() : named->second;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_positions[port] = position;
    }
    if (m_board)
        m_board->Place(port, position, place);
}

std::string CStationFanOut::IdOf(const std::string& port, bool fresh)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // A port not seen before gets an empty entry here, which the test below takes as having no id.
    // The first id of a run ends in "-1".
    std::string& id = m_ids[port];
    if (fresh || id.empty())
        id = m_runId + "-" + std::to_string(++m_count);
    return id;
}

void CStationFanOut::State(const std::string& port, app::PortState state, const std::string& why)
{
    m_terminal.State(port, state, why);
    if (m_board)
        m_board->State(port, state, why);
}

void CStationFanOut::Device(const std::string& port, const serial::PortDetails& usb, const std::string& model)
{
    m_terminal.Device(port, usb, model);
    if (m_board)
        m_board->Device(port, usb, model);
    const std::string id = IdOf(port, true);
    if (m_hooks) {
        app::HookSubject s;
        s.port = port;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            s.position = m_positions[port];
        }
        const auto named = m_places.find(s.position);
        s.place = named == m_places.end() ? std::string() : named->second;
        s.model = model;
        s.usbSerial = usb.usbSerial;
        s.recordId = id;
        m_hooks->Started(s);
    }
}

void CStationFanOut::Progress(const std::string& port, const std::string& component, int pos, int upper)
{
    m_terminal.Progress(port, component, pos, upper);
    if (m_board)
        m_board->Progress(port, component, pos, upper);
}

void CStationFanOut::Outcome(const app::StationOutcome& o, const app::StationTotals& totals)
{
    // The record first: the port takes no new device before it is kept.
    m_terminal.Outcome(o, totals);
    const std::string id = IdOf(o.port, false);
    const std::string line = app::RecordLine(o, m_image);
    if (m_board)
        m_board->Outcome(o, totals, id, line);
    if (m_hooks) {
        app::HookSubject s;
        s.port = o.port;
        s.position = o.position;
        s.place = o.place;
        s.model = o.model;
        s.usbSerial = o.usb.usbSerial;
        s.result = app::StationResultWord(o.result);
        s.failureKind = o.failure.kind == download::FailureKind::None ? "" : download::FailureKindName(o.failure.kind);
        s.recordId = id;
        m_hooks->Outcome(s, line);
    }
    // The next device on the port gets an id of its own even if its model is never read.
    std::lock_guard<std::mutex> g(m_mutex);
    m_ids.erase(o.port);
}

void CStationFanOut::HookFailed(const app::HookFailure& f)
{
    std::fprintf(stderr, "ostra station: %s: the %s hook failed: %s\n", f.port.c_str(), f.hook.c_str(),
                 f.text.c_str());
    std::fflush(stderr);
    if (m_board)
        m_board->HookFailed(f);
}

void CStationFanOut::RecordState(size_t pending, const std::string& why)
{
    m_terminal.RecordState(pending, why);
    if (m_board)
        m_board->RecordState(pending, why);
}

void CStationFanOut::RecordBehind(size_t behind, const std::string& why)
{
    m_terminal.RecordBehind(behind, why);
    if (m_board)
        m_board->RecordBehind(behind, why);
}

}  // namespace ostra::cli
