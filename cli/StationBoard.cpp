#include "cli/StationBoard.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/StationPlaces.h"
#include "os/Terminal.h"

namespace ostra::cli {

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 20;
constexpr int PERCENT_STEP = 10;
constexpr int FULL = 100;

int Percent(int pos, int upper) { return upper > 0 ? std::clamp(FULL * pos / upper, 0, FULL) : 0; }

}  // namespace

std::string RecordAlarm(size_t pending, const std::string& why)
{
    if (pending == 0)
        return "record: every outcome kept; taking devices again";
    return "RECORD NOT WRITTEN: " + why + ": " + std::to_string(pending) + (pending == 1 ? " outcome" : " outcomes") +
           " not kept; no device is taken until they are";
}

std::string RecordBehindText(size_t behind, const std::string& why)
{
    if (behind == 0)
        return "record: the database has every outcome again";
    return "record behind: " + std::to_string(behind) + (behind == 1 ? " outcome waits" : " outcomes wait") +
           " in the spool for the database" + (why.empty() ? "" : " (" + why + ")") +
           "; devices are taken all the same";
}

CStationBoard::CStationBoard(FILE* out, bool live, const app::StationImage& image, bool json,
                             std::map<std::string, std::string> places)
    : m_out(out), m_live(live), m_image(image), m_json(json), m_places(std::move(places))
{
}

void CStationBoard::Place(const std::string& port, Row& r, const std::string& position)
{
    if (position.empty() || position == r.position)
        return;
    r.position = position;
    r.place = app::PlaceOf(m_places, position);
    Event(port, "at " + position + (r.place.empty() ? "" : " (" + r.place + ")"));
}

void CStationBoard::Placed(const std::string& port, const std::string& position)
{
    std::lock_guard<std::mutex> g(m_mutex);
    Place(port, RowOf(port), position);
}

CStationBoard::Row& CStationBoard::RowOf(const std::string& port)
{
    // Checked before the lookup below, because operator[] creates the row; asked afterwards, the
    // port would never enter m_order and so never be drawn.
    if (!m_rows.count(port))
        m_order.push_back(port);
    return m_rows[port];
}

void CStationBoard::Event(const std::string& port, const std::string& text)
{
    if (m_live) {
        Redraw(true);
        return;
    }
    std::fprintf(m_out, "%s %s: %s\n", os::LocalTimestamp().c_str(), port.c_str(), text.c_str());
    std::fflush(m_out);
}

void CStationBoard::State(const std::string& port, app::PortState state, const std::string& why)
{
    std::lock_guard<std::mutex> g(m_mutex);
    Row& r = RowOf(port);
    r.state = state;
    if (state == app::PortState::Updating) {
        r.usbSerial.clear();
        r.model.clear();
        r.component.clear();
        r.result.clear();
        r.percent = 0;
    }
    std::string text = app::PortStateName(state);
    if (state == app::PortState::Remove)
        text = "done: remove the device";
    if (!why.empty())
        text += ": " + why;
    Event(port, text);
}

void CStationBoard::Device(const std::string& port, const serial::PortDetails& usb, const std::string& model)
{
    std::lock_guard<std::mutex> g(m_mutex);
    Row& r = RowOf(port);
    Place(port, r, usb.position);
    r.usbSerial = usb.usbSerial;
    r.model = model;
    Event(port, "device " + model + (usb.usbSerial.empty() ? "" : " (USB serial " + usb.usbSerial + ")"));
}

void CStationBoard::Progress(const std::string& port, const std::string& component, int pos, int upper)
{
    std::lock_guard<std::mutex> g(m_mutex);
    Row& r = RowOf(port);
    // -1 lets a new component print its 0% line; after that a line appears only when a higher step
    // is reached, 37% printing as 30%.
    if (component != r.component)
        r.lastStep = -1;
    r.component = component;
    r.percent = Percent(pos, upper);
    const int step = r.percent / PERCENT_STEP;
    if (m_live) {
        Redraw(false);
    } else if (step > r.lastStep) {
        r.lastStep = step;
        Event(port, component + " " + std::to_string(step * PERCENT_STEP) + "%");
    }
}

void CStationBoard::Outcome(const app::StationOutcome& o, const app::StationTotals& totals)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_json) {
        std::printf("%s\n", app::RecordLine(o, m_image).c_str());
        std::fflush(stdout);
    }
    m_totals = totals;
    Row& r = RowOf(o.port);
    r.result = app::StationResultWord(o.result);
    if (o.failure.kind != download::FailureKind::None)
        r.result += std::string(" (") + download::FailureKindName(o.failure.kind) + ")";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", o.seconds);
    std::string text = app::StationResultWord(o.result);
    if (o.failure.kind != download::FailureKind::None)
        text += std::string(": ") + download::FailureKindName(o.failure.kind) + ": " + o.failure.text;
    Event(o.port, text + " in " + seconds);
}

void CStationBoard::RecordState(size_t pending, const std::string& why)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_pending = pending;
    m_recordWhy = why;
    if (m_json) {
        const nlohmann::ordered_json state = {{"record", pending > 0 ? "failing" : "kept"},
                                              {"pending", pending},
                                              {"why", pending > 0 ? nlohmann::ordered_json(why) : nullptr}};
        std::printf("%s\n", state.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        std::fflush(stdout);
    }
    if (m_live)
        Redraw(true);
    else
        std::fprintf(m_out, "%s %s\n", os::LocalTimestamp().c_str(), RecordAlarm(pending, why).c_str());
    std::fflush(m_out);
}

void CStationBoard::RecordBehind(size_t behind, const std::string& why)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_behind = behind;
    m_behindWhy = why;
    if (m_json) {
        const nlohmann::ordered_json state = {
            {"record", behind > 0 ? "behind" : "caught up"},
            {"behind", behind},
            {"why", behind > 0 && !why.empty() ? nlohmann::ordered_json(why) : nullptr}};
        std::printf("%s\n", state.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        std::fflush(stdout);
    }
    if (m_live)
        Redraw(true);
    else
        std::fprintf(m_out, "%s %s\n", os::LocalTimestamp().c_str(), RecordBehindText(behind, why).c_str());
    std::fflush(m_out);
}

void CStationBoard::Finish(const app::StationTotals& totals)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_totals = totals;
    if (m_live)
        Redraw(true);
    else
        std::fprintf(m_out, "%s\n", app::TotalsLine(totals).c_str());
    std::fflush(m_out);
}

void CStationBoard::Redraw(bool force)
{
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastDraw < REDRAW_EVERY)
        return;
    m_lastDraw = now;
    if (m_drawnLines > 0)
        std::fprintf(m_out, "\x1b[%zuA", m_drawnLines);
    std::fprintf(m_out, "\r%-16s %-12s %-14s %-14s %-9s %-24s %-10s %-27s %s\x1b[K\n", "port", "position", "place",
                 "USB serial", "model", "state", "component", "progress", "result");
    for (const std::string& port : m_order) {
        const Row& r = m_rows[port];
        std::string bar(static_cast<size_t>(r.percent * BAR_WIDTH / FULL), '#');
        bar.resize(BAR_WIDTH, '-');
        const bool busy = r.state == app::PortState::Updating;
        char progress[40] = "";
        if (busy && !r.component.empty())
            std::snprintf(progress, sizeof progress, "[%s] %3d%%", bar.c_str(), r.percent);
        std::fprintf(m_out, "\r%-16s %-12s %-14s %-14s %-9s %-24s %-10s %-27s %s\x1b[K\n", port.c_str(),
                     r.position.empty() ? "-" : r.position.c_str(), r.place.c_str(), r.usbSerial.c_str(),
                     r.model.c_str(), app::PortStateName(r.state), busy ? r.component.c_str() : "", progress,
                     r.result.c_str());
    }
    std::fprintf(m_out, "\r%s\x1b[K\n", app::TotalsLine(m_totals).c_str());
    size_t lines = m_order.size() + 2;
    // In reverse video under the table while it lasts: the bench must not run on unrecorded.
    if (m_pending > 0) {
        std::fprintf(m_out, "\r\x1b[7m%s\x1b[0m\x1b[K\n", RecordAlarm(m_pending, m_recordWhy).c_str());
        ++lines;
    }
    if (m_behind > 0) {
        std::fprintf(m_out, "\r\x1b[1m%s\x1b[0m\x1b[K\n", RecordBehindText(m_behind, m_behindWhy).c_str());
        ++lines;
    }
    for (size_t l = lines; l < m_drawnLines; ++l)
        std::fprintf(m_out, "\r\x1b[K\n");  // an alarm's line, cleared
    std::fflush(m_out);
    m_drawnLines = std::max(m_drawnLines, lines);
}

}  // namespace ostra::cli
