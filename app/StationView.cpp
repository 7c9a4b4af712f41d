#include "app/StationView.h"

#include <algorithm>

#include "app/Profile.h"
#include "app/StationPlaces.h"
#include "os/TextFile.h"

namespace ostra::app {

namespace {

constexpr int FULL_PERCENT = 100;
constexpr char DETAIL_SEPARATOR[] = "; ";

RowState RowStateOf(PortState state)
{
    switch (state) {
    case PortState::Absent: return RowState::Absent;
    case PortState::Waiting: return RowState::Waiting;
    case PortState::Updating: return RowState::Updating;
    case PortState::Remove: return RowState::Done;
    case PortState::Failed: return RowState::Failed;
    case PortState::NotAPort: return RowState::NotAPort;
    }
    return RowState::Absent;
}

std::string Plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

RowLook LookOf(RowState state)
{
    // Backgrounds light enough for black text, but for failed: white on red, seen from across a room.
    switch (state) {
    case RowState::Absent: return {"absent", "\u2013", 0xE0E0E0, 0x505050};
    case RowState::Waiting: return {"waiting", "\u25CB", 0xDCE8F8, 0x000000};
    case RowState::Updating: return {"updating", "\u25B6", 0xFFD966, 0x000000};
    case RowState::Done: return {PortStateName(PortState::Remove), "\u2714", 0x8FD88F, 0x000000};
    case RowState::Failed: return {"failed", "\u2716", 0xC00000, 0xFFFFFF};
    case RowState::NotAPort: return {"not a port", "\u2298", 0xC8C8C8, 0x303030};
    case RowState::Stopped: return {"stopped", "\u25A0", 0xEFEFEF, 0x505050};
    }
    return {"", "", 0xFFFFFF, 0x000000};
}

bool CStationView::Key::operator<(const Key& other) const
{
    if (offUsb != other.offUsb)
        return !offUsb;
    return serial::PortNameLess(name, other.name);
}

CStationView::CStationView(std::map<std::string, std::string> places) : m_places(std::move(places)) {}

void CStationView::SetOnChange(std::function<void()> onChange)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_onChange = std::move(onChange);
}

void CStationView::Changed(std::unique_lock<std::mutex>& lock)
{
    if (m_told || !m_onChange)
        return;
    m_told = true;
    const std::function<void()> tell = m_onChange;
    lock.unlock();
    tell();
}

CStationView::Key CStationView::KeyOf(const std::string& port) const
{
    const auto it = m_positions.find(port);
    if (it == m_positions.end() || it->second.empty())
        return {true, port};
    return {false, it->second};
}

CStationView::Row* CStationView::RowOf(const std::string& port, bool taking)
{
    const Key key = KeyOf(port);
    auto it = m_rows.find(key);
    if (it == m_rows.end()) {
        Row row;
        row.shown.port = port;
        if (!key.offUsb) {
            row.shown.position = key.name;
            row.shown.place = PlaceOf(m_places, key.name);
        }
        it = m_rows.emplace(key, std::move(row)).first;
    } else if (it->second.shown.port != port) {
        // Another name in this socket (the system numbered the adapter afresh): the live one is shown.
        if (!taking)
            return nullptr;
        it->second.shown.port = port;
    }
    return &it->second;
}

void CStationView::Locate(const std::string& port, const std::string& position)
{
    if (position.empty())
        return;
    const auto known = m_positions.find(port);
    if (known != m_positions.end() && known->second == position)
        return;
    const Key from = KeyOf(port);
    m_positions[port] = position;
    const Key to = KeyOf(port);
    const auto old = m_rows.find(from);
    if (old == m_rows.end() || old->second.shown.port != port)
        return;
    Row moved = old->second;
    moved.shown.position = position;
    moved.shown.place = PlaceOf(m_places, position);
    if (from.offUsb) {
        m_rows.erase(old);
    } else {
        // The port went to another socket; the one it left is empty now.
        old->second.shown.state = m_phase == StationPhase::Running ? RowState::Absent : RowState::Stopped;
        old->second.shown.why.clear();
    }
    m_rows[to] = std::move(moved);
}

void CStationView::SetPlaces(std::map<std::string, std::string> places)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_places = std::move(places);
    for (auto& [key, row] : m_rows)
        row.shown.place = key.offUsb ? std::string() : PlaceOf(m_places, key.name);
    Changed(lock);
}

void CStationView::SetImageCorrect(bool correct)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_imageCorrect = correct;
    Changed(lock);
}

void CStationView::SetMessage(const std::string& text)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_message = text;
    Changed(lock);
}

void CStationView::Started()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_phase = StationPhase::Running;
    m_message.clear();
    m_totals = StationTotals{};
    Changed(lock);
}

StationPhase CStationView::Stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_phase == StationPhase::Running) {
        m_phase = StationPhase::Stopping;
        // Idle ports are no longer listened to: what they showed would soon be untrue.
        for (auto& [key, row] : m_rows) {
            if (row.shown.state != RowState::Updating) {
                row.shown.state = RowState::Stopped;
                row.shown.why.clear();
            }
        }
    } else if (m_phase == StationPhase::Stopping) {
        m_phase = StationPhase::Interrupting;
    }
    const StationPhase phase = m_phase;
    Changed(lock);
    return phase;
}

void CStationView::Ended(const StationTotals& totals, size_t pending, const std::string& why)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_phase = StationPhase::Idle;
    m_totals = totals;
    for (auto& [key, row] : m_rows) {
        row.shown.state = RowState::Stopped;
        row.shown.why.clear();
    }
    m_alarm = pending > 0 ? AlarmText(pending, why) : std::string();
    Changed(lock);
}

void CStationView::State(const std::string& port, PortState state, const std::string& why)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Row* row = RowOf(port, state != PortState::Absent);
    if (!row)
        return;
    StationRow& r = row->shown;
    r.state = RowStateOf(state);
    r.why = why;
    if (state == PortState::Updating) {
        // A new device: nothing of the one before it is its own.
        r.usbSerial.clear();
        r.model.clear();
        r.component.clear();
        r.percent = 0;
        r.result.clear();
        r.resultFailed = false;
        row->failure.clear();
    } else if (m_phase != StationPhase::Running) {
        r.state = RowState::Stopped;
        r.why.clear();
    }
    Changed(lock);
}

void CStationView::Device(const std::string& port, const serial::PortDetails& usb, const std::string& model)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Locate(port, usb.position);
    if (Row* row = RowOf(port, true)) {
        row->shown.usbSerial = usb.usbSerial;
        row->shown.model = model;
    }
    Changed(lock);
}

void CStationView::Placed(const std::string& port, const std::string& position)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Locate(port, position);
    RowOf(port, false);
    Changed(lock);
}

void CStationView::Progress(const std::string& port, const std::string& component, int pos, int upper)
{
    const int percent = upper > 0 ? std::clamp(static_cast<int>(FULL_PERCENT * static_cast<long long>(pos) / upper),
                                               0, FULL_PERCENT)
                                  : 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    Row* row = RowOf(port, true);
    if (!row || (row->shown.component == component && row->shown.percent == percent))
        return;
    row->shown.component = component;
    row->shown.percent = percent;
    Changed(lock);
}

void CStationView::Outcome(const StationOutcome& o, const StationTotals& totals)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Locate(o.port, o.position);
    if (Row* row = RowOf(o.port, true)) {
        const bool failed = o.failure.kind != download::FailureKind::None;
        const std::string word = StationResultWord(o.result);
        row->shown.result = failed ? word + ": " + download::FailureKindName(o.failure.kind) : word;
        row->shown.resultFailed = failed || o.result == StationResult::Failed;
        row->failure.clear();
        if (failed)
            row->failure = o.failure.component.empty() ? o.failure.text : o.failure.component + ": " + o.failure.text;
    }
    m_totals = totals;
    Changed(lock);
}

void CStationView::RecordState(size_t pending, const std::string& why)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_alarm = pending > 0 ? AlarmText(pending, why) : std::string();
    Changed(lock);
}

std::string CStationView::AlarmText(size_t pending, const std::string& why) const
{
    std::string text = "The record file cannot be written: " + why + ". " +
                       (pending == 1 ? std::string("1 outcome is") : std::to_string(pending) + " outcomes are") +
                       " not kept. ";
    text += m_phase == StationPhase::Idle
                ? "They are written first at the next Start."
                : "No device is taken until they are; they are written again every few seconds.";
    return text;
}

StationViewState CStationView::Snapshot()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_told = false;
    StationViewState s;
    size_t updating = 0;
    for (const auto& [key, row] : m_rows) {
        StationRow r = row.shown;
        // A failed row's reason is its failure's text: said once.
        std::vector<std::string> parts;
        if (!r.why.empty() && r.state != RowState::Failed)
            parts.push_back(r.why);
        if (!row.failure.empty())
            parts.push_back(row.failure);
        for (const std::string& p : parts)
            r.detail += (r.detail.empty() ? "" : DETAIL_SEPARATOR) + p;
        if (r.state == RowState::Updating)
            ++updating;
        s.rows.push_back(std::move(r));
    }
    s.totals = TotalsLine(m_totals);
    s.message = m_message;
    s.alarm = m_alarm;
    s.phase = m_phase;
    if (m_phase == StationPhase::Stopping)
        s.stopping = "stopping: " + Plural(updating, "update finishing", "updates finishing");
    else if (m_phase == StationPhase::Interrupting)
        s.stopping = "stopping: " + Plural(updating, "update ends after its packet", "updates end after their packet");
    s.startEnabled = m_phase == StationPhase::Idle && m_imageCorrect;
    s.stopEnabled = m_phase == StationPhase::Running || m_phase == StationPhase::Stopping;
    s.stopText = m_phase == StationPhase::Running || m_phase == StationPhase::Idle ? "Stop" : "Stop now";
    s.settingsEnabled = m_phase == StationPhase::Idle;
    return s;
}

std::string StationRecordPath(const std::string& iniPath)
{
    return ProfileGetWholeString(STATION_SECTION, STATION_RECORD_KEY, STATION_DEFAULT_RECORD, LONGEST_PATH_CHARS,
                                 iniPath)
        .value_or(STATION_DEFAULT_RECORD);
}

bool StationPlacesFromSettings(const std::string& iniPath, std::map<std::string, std::string>& places,
                               std::string& message)
{
    places.clear();
    const std::optional<std::string> path =
        ProfileGetWholeString(STATION_SECTION, STATION_NAMES_KEY, "", LONGEST_PATH_CHARS, iniPath);
    if (!path) {
        message = "The names file's path in the settings file is too long.";
        return false;
    }
    if (path->empty())
        return true;
    const std::optional<std::string> text = os::ReadWholeFile(*path);
    std::string error;
    if (!text)
        error = "it cannot be read";
    else if (!ParsePlaces(*text, places, error))
        places.clear();
    if (error.empty())
        return true;
    message = "Names file " + *path + ": " + error;
    return false;
}

}  // namespace ostra::app
