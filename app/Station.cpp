#include "app/Station.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/Discovery.h"
#include "app/StationRecord.h"
#include "app/StationPlaces.h"
#include "app/WindowPieces.h"
#include "download/Components.h"
#include "image/ImageFormat.h"
#include "link/Queries.h"
#include "os/Terminal.h"
#include "serial/Position.h"
#include "wire/Wire.h"

namespace ostra::app {

namespace {

// How often an absent or busy port is looked at again, and the longest the station sleeps before it
// looks at its stop flag.
constexpr uint32_t ABSENT_POLL_MS = 100;
constexpr uint32_t STOP_POLL_MS = 100;
// A path that is no port is looked at again seldom: it becomes one only when someone changes it.
constexpr uint32_t NOT_A_PORT_POLL_MS = 1000;
// Bytes asked of each read while listening: a silent port wakes the station once per read's time-out
// (READ_TOTAL_MULTIPLIER_MS per byte more), an announcing device is heard a few announcements later.
constexpr uint32_t LISTEN_BYTES = 3;
constexpr double MS_PER_S = 1000.0;
constexpr double MS_PER_HOUR = 3600.0 * MS_PER_S;
// Whether a text is one a query gives for no version: no answer or a wrong one.
bool SaysNone(const std::string& text)
{
    for (const download::ComponentInfo& c : download::Components())
        if (c.query && c.query->alone && (text == c.query->alone->noAnswer || text == c.query->alone->wrongAnswer))
            return true;
    return false;
}

// A decimal text as a number; empty for anything else and for the texts meaning "none".
std::optional<long long> VersionNumber(const std::string& text)
{
    if (text.empty() || text == link::NO_DEVICE_VERSION || SaysNone(text))
        return std::nullopt;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Whether an announcement came in one read of the line.
bool HeardAnnouncement(serial::ISerialLine& line)
{
    uint8_t bytes[LISTEN_BYTES] = {};
    const uint32_t got = line.Read(bytes, LISTEN_BYTES);
    return std::find(bytes, bytes + got, wire::ANNOUNCE_BYTE) != bytes + got;
}

// Every version the device reports, as texts.
struct VersionTexts {
    bool answered = false;
    uint8_t model = 0;
    std::array<std::string, download::PART_COUNT> text;  // by Part

    std::string& Of(download::Part part) { return text[static_cast<size_t>(part)]; }
    const std::string& Of(download::Part part) const { return text[static_cast<size_t>(part)]; }
    VersionNumbers Numbers() const
    {
        VersionNumbers n;
        for (const download::ComponentInfo& c : download::Components())
            n.Of(c.part) = VersionNumber(Of(c.part));
        return n;
    }
};

class TextsSink : public CFieldVersionSink {
public:
    explicit TextsSink(VersionTexts& v) : m_v(v) {}
    void DeviceModel(uint8_t model) override { m_v.model = model; }
    void DeviceVersion(wire::Component which, const std::string& text) override
    {
        m_v.Of(download::FirmwareOnWire(which).part) = text;
    }

private:
    VersionTexts& m_v;
};

// Every version the device reports, asked as a download asks it: the database's date only of a model
// that has a database.
VersionTexts ReadAllVersions(serial::CSerialPort& port)
{
    VersionTexts v;
    TextsSink sink(v);
    v.answered = link::ReadDeviceVersions(port, sink);
    const auto ask = [&port](download::Part part) {
        return link::AskVersion(port, *download::ComponentOf(part).query);
    };
    if (v.answered) {
        v.Of(download::Part::Sound) = ask(download::Part::Sound);
        if (image::IsKnownModel(v.model) && v.model != image::MODEL_M5)
            v.Of(download::Part::Db) = ask(download::Part::Db);
    }
    // An answered sound query leaves the port open; the session opens it next.
    port.Close();
    return v;
}

// What the read-back after a completed update says of the components sent.
struct ReadBack {
    download::FailureKind kind = download::FailureKind::None;  // None, Unverified or NotTaken
    const char* component = nullptr;
};

// Each component sent must be read back with the image's version, compared at the width the device
// reports it; one the device did not report leaves the update unverified, not failed.
ReadBack CheckReadBack(const std::vector<std::string>& sent, const image::FileFacts& image, const VersionTexts& after)
{
    ReadBack other;
    for (const download::ComponentInfo& c : download::Components()) {
        if (std::find(sent.begin(), sent.end(), c.name) == sent.end())
            continue;
        const std::optional<long long> device = after.answered ? VersionNumber(after.Of(c.part)) : std::nullopt;
        if (!device)
            return {download::FailureKind::Unverified, c.name};
        std::optional<long long> mine = VersionNumber(image.Version(c.part));
        if (mine && c.reportedInOneByte)
            mine = *mine % image::SOUND_VERSION_REPORTED_LIMIT;
        if (mine != device && other.kind == download::FailureKind::None)
            other = {download::FailureKind::NotTaken, c.name};
    }
    return other;
}

// A job's progress as the station's events for its port.
class PortOutput : public IJobOutput {
public:
    PortOutput(IStationSink& sink, const std::string& port) : m_sink(sink), m_port(port) {}
    // A component's transfer begins: its row names it at once, though the device acknowledges its
    // first packet only after the opening (seconds with a slow flash).
    void Status(const std::string& text) override
    {
        if (text.empty() || text == m_component)
            return;
        m_component = text;
        m_sink.Progress(m_port, m_component, 0, 0);
    }
    // The station's bar: the packets of the component under way.
    void Progress(const download::ProgressEvent& event) override
    {
        if (!m_component.empty())
            m_sink.Progress(m_port, m_component, static_cast<int>(event.packet + 1), static_cast<int>(event.packets));
    }
    void Message(const std::string&, bool) override {}

private:
    IStationSink& m_sink;
    const std::string& m_port;
    std::string m_component;
};

// The system's driver as a station with positions sees it: a port neither named nor at a chosen
// position is not there, so its watcher neither listens nor fails a device on it.
class SelectedPorts final : public serial::ISerialDriver {
public:
    SelectedPorts(serial::ISerialDriver& driver, std::vector<std::string> named, std::vector<std::string> positions)
        : m_driver(driver), m_named(std::move(named)), m_positions(std::move(positions))
    {
    }
    std::unique_ptr<serial::ISerialLine> Open(const std::string& name) override { return m_driver.Open(name); }
    std::vector<std::string> SystemPorts() override { return m_driver.SystemPorts(); }
    bool Present(const std::string& name) override
    {
        if (!m_driver.Present(name))
            return false;
        return std::find(m_named.begin(), m_named.end(), name) != m_named.end() ||
               serial::PositionSelected(m_positions, m_driver.Describe(name).position);
    }
    serial::PortDetails Describe(const std::string& name) override { return m_driver.Describe(name); }
    std::string NotAPort(const std::string& name) override { return m_driver.NotAPort(name); }
    std::string ClaimKey(const std::string& name) override { return m_driver.ClaimKey(name); }
    std::string NodeIdentity(const std::string& name) override { return m_driver.NodeIdentity(name); }
    long ProcessId() override { return m_driver.ProcessId(); }
    long ClaimHolder(const std::string& name) override { return m_driver.ClaimHolder(name); }
    bool Claim(const std::string& name, long& holder) override { return m_driver.Claim(name, holder); }
    void ReleaseClaim(const std::string& name) override { m_driver.ReleaseClaim(name); }

private:
    serial::ISerialDriver& m_driver;
    std::vector<std::string> m_named, m_positions;
};

}  // namespace

const char* PortStateName(PortState state)
{
    switch (state) {
    case PortState::Absent: return "absent";
    case PortState::Waiting: return "waiting";
    case PortState::Updating: return "updating";
    case PortState::Remove: return "done: remove";
    case PortState::Failed: return "failed";
    case PortState::NotAPort: return "not a port";
    }
    return "";
}

double StationTotals::DevicesPerHour() const
{
    const int devices = completed + failed + upToDate + refused;
    return hours > 0 ? devices / hours : 0;
}

std::string TotalsLine(const StationTotals& t)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "completed %d  failed %d  up to date %d  refused %d  %.1f devices/hour",
                  t.completed, t.failed, t.upToDate, t.refused, t.DevicesPerHour());
    return buf;
}

download::Failure JobFailure(const JobResult& job)
{
    if (job.refused)
        return {};
    return job.report.cause;
}

const char* StationResultWord(StationResult result)
{
    switch (result) {
    case StationResult::Completed: return "completed";
    case StationResult::UpToDate: return "up-to-date";
    case StationResult::Refused: return "refused";
    case StationResult::Failed: return "failed";
    }
    return "failed";
}

StationResult OutcomeOf(const JobResult& job)
{
    if (job.refused)
        return StationResult::Refused;
    if (job.report.outcome != download::DownloadOutcome::Completed)
        return StationResult::Failed;
    return job.report.sent.empty() ? StationResult::UpToDate : StationResult::Completed;
}

CStation::CStation(const StationImage& image, serial::ISerialDriver& driver, os::IClock& clock, IStationSink& sink,
                   StationSettings settings)
    : m_image(image),
      m_selected(settings.positions.empty()
                     ? nullptr
                     : std::make_unique<SelectedPorts>(driver, settings.ports, settings.positions)),
      m_driver(m_selected ? *m_selected : driver),
      m_clock(clock),
      m_sink(sink),
      m_settings(std::move(settings))
{
    // A record may come with outcomes an earlier run could not write; its front end has shown them.
    if (m_settings.record) {
        m_shownPending = m_settings.record->Pending();
        m_shownWhy = m_settings.record->Why();
    }
}

StationTotals CStation::Totals() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    StationTotals t = m_totals;
    t.hours = (m_clock.TickMs() - m_startMs) / MS_PER_HOUR;
    return t;
}

void CStation::Pause(uint32_t ms)
{
    // Each watcher has a thread of its own: a change since this one last looked (one that came while
    // it was opening the port, say) ends the pause at once.
    thread_local uint64_t t_seen = 0;
    std::unique_lock<std::mutex> lock(m_changeMutex);
    if (m_changes != t_seen) {
        t_seen = m_changes;
        return;
    }
    const uint64_t seen = m_changes;
    for (uint32_t slept = 0; slept < ms && Accepting() && m_changes == seen; slept += STOP_POLL_MS) {
        const uint32_t step = std::min(STOP_POLL_MS, ms - slept);
        if (m_settings.events) {
            m_changed.wait_for(lock, std::chrono::milliseconds(step), [&] { return m_changes != seen; });
        } else {
            lock.unlock();
            m_clock.SleepMs(step);
            lock.lock();
        }
    }
    t_seen = m_changes;
}

void CStation::PortsChanged()
{
    {
        std::lock_guard<std::mutex> g(m_changeMutex);
        ++m_changes;
    }
    m_changed.notify_all();
}

void CStation::Run()
{
    m_startMs = m_clock.TickMs();
    std::vector<std::string> watched;
    std::vector<std::jthread> watchers;
    auto watch = [&](const std::vector<std::string>& ports) {
        // Two names of one device are watched once; a name that comes to mean a watched device later
        // finds it claimed.
        for (const std::string& p : UniquePorts(ports, m_driver)) {
            if (std::find(watched.begin(), watched.end(), p) != watched.end())
                continue;
            watched.push_back(p);
            m_sink.Placed(p, m_driver.Describe(p).position);
            watchers.emplace_back(&CStation::Watch, this, p);
        }
    };
    const bool fixed = !m_settings.ports.empty() && m_settings.positions.empty();
    auto list = [&] {
        return fixed ? m_settings.ports : serial::SelectPorts(m_settings.ports, m_settings.positions, m_driver);
    };
    watch(list());
    uint32_t listed = m_clock.TickMs();
    while (Accepting()) {
        // The system's word on ports wakes the station at once; without it, or should a port come
        // unannounced, the list is read again every STATION_RESCAN_MS.
        bool changed = false;
        if (m_settings.events)
            changed = m_settings.events->Wait(STOP_POLL_MS);
        else
            m_clock.SleepMs(STOP_POLL_MS);
        if (changed)
            PortsChanged();
        if (!fixed && Accepting() && (changed || m_clock.TickMs() - listed >= STATION_RESCAN_MS)) {
            watch(list());
            listed = m_clock.TickMs();
        }
    }
    PortsChanged();
    watchers.clear();
}

void CStation::Watch(const std::string& port)
{
    // While the record holds outcomes it could not write, the port takes no device: it waits, and
    // writes them again, until they are kept.
    while (AwaitRecord() && AwaitDevice(port)) {
        if (RecordHolds())
            continue;  // heard while the record failed: listened to afresh once it keeps lines
        const StationOutcome outcome = Update(port);
        Keep(outcome);
        const bool failed = outcome.failure.kind != download::FailureKind::None;
        m_sink.State(port, failed ? PortState::Failed : PortState::Remove, failed ? outcome.failure.text : "");
        if (!AwaitRecord())
            break;
        AwaitRemoval(port);
    }
}

bool CStation::AwaitDevice(const std::string& port)
{
    std::optional<std::pair<PortState, std::string>> shown;
    auto show = [&](PortState s, const std::string& why) {
        if (!shown || shown->first != s || shown->second != why)
            m_sink.State(port, s, why);
        shown = {s, why};
    };
    auto inUse = [](const serial::ClaimRefusal& r) {
        if (!r.sameAs.empty())
            return "the same device as " + r.sameAs;
        return r.process ? "in use by process " + std::to_string(r.process) : std::string("in use by another program");
    };
    // Declared before the line: the line closes before the claim goes.
    serial::CPortClaim claim;
    std::unique_ptr<serial::ISerialLine> line;
    while (Accepting()) {
        if (!line) {
            // Listening is using: the port is claimed first, and passed by while another holds it.
            const bool present = m_driver.Present(port);
            serial::ClaimRefusal refusal;
            if (present)
                claim = serial::CPortClaim::Take(m_driver, port, &refusal);
            const bool refused = present && !claim;
            if (claim)
                line = m_driver.Open(port);
            if (line && !line->Configure(wire::ANNOUNCE_BAUD))
                line.reset();
            if (!line) {
                claim.Release();
                const std::string notAPort = present && !refused ? m_driver.NotAPort(port) : std::string();
                if (!notAPort.empty()) {
                    show(PortState::NotAPort, notAPort);
                    Pause(NOT_A_PORT_POLL_MS);
                    continue;
                }
                show(present ? PortState::Waiting : PortState::Absent, refused ? inUse(refusal) : "");
                Pause(ABSENT_POLL_MS);
                continue;
            }
            // What came while nobody listened is stale.
            line->Purge();
            show(PortState::Waiting, "");
        }
        if (HeardAnnouncement(*line)) {
            std::lock_guard<std::mutex> g(m_mutex);
            m_claims[port] = std::move(claim);
            return true;
        }
        if (line->HungUp() || !m_driver.Present(port)) {
            line.reset();
            claim.Release();
        }
    }
    return false;
}

void CStation::AwaitRemoval(const std::string& port)
{
    serial::CPortClaim claim;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (const auto at = m_claims.find(port); at != m_claims.end()) {
            claim = std::move(at->second);
            m_claims.erase(at);
        }
    }
    std::unique_ptr<serial::ISerialLine> line;
    uint32_t lastHeard = m_clock.TickMs();
    while (Accepting()) {
        if (!m_driver.Present(port))
            return;
        if (!line) {
            line = m_driver.Open(port);
            if (!line || !line->Configure(wire::ANNOUNCE_BAUD))
                return;
        }
        if (HeardAnnouncement(*line))
            lastHeard = m_clock.TickMs();
        if (line->HungUp() || m_clock.TickMs() - lastHeard >= STATION_SILENCE_MS)
            return;
    }
}

StationOutcome CStation::Update(const std::string& port)
{
    m_sink.State(port, PortState::Updating, "");
    const uint32_t start = m_clock.TickMs();
    serial::ISerialTrace* trace = m_settings.traceFor ? m_settings.traceFor(port) : nullptr;
    StationOutcome o;
    o.port = port;
    o.usb = m_driver.Describe(port);
    o.position = o.usb.position;
    o.place = PlaceOf(m_settings.places, o.position);

    serial::CSerialPort reader(m_driver, m_clock);
    reader.SetPortList({port});
    // Claimed from the first reading to the last, as a download claims its port.
    reader.HoldClaim(true);
    reader.SetTrace(trace);
    const VersionTexts before = ReadAllVersions(reader);
    o.before = before.Numbers();
    o.model = image::ModelName(before.model);
    m_sink.Device(port, o.usb, o.model);

    JobSettings settings;
    settings.ports = {port};
    settings.recovery = m_settings.recovery;
    settings.noDowngrade = m_settings.noDowngrade;
    settings.stop = m_settings.interrupt;
    settings.trace = trace;
    PortOutput output(m_sink, port);
    const JobResult job = RunDownloadJob(JobImage{m_image.path, &m_image.bytes}, settings, output);
    if (job.report.outcome == download::DownloadOutcome::Interrupted)
        m_interrupted = true;

    o.result = OutcomeOf(job);
    o.failure = o.result == StationResult::Failed ? JobFailure(job) : download::Failure{};
    o.sent = job.report.sent;
    if (job.deviceModel != 0)
        o.model = image::ModelName(job.deviceModel);
    if (o.result == StationResult::Completed) {
        const VersionTexts after = ReadAllVersions(reader);
        o.after = after.Numbers();
        const ReadBack back = CheckReadBack(o.sent, m_image.facts, after);
        // A port gone meanwhile took the device with it: the read-back says nothing of the flash.
        const bool gone =
            back.kind != download::FailureKind::None && (!m_driver.Present(port) || reader.DeviceReplaced());
        if (gone) {
            o.failure = {download::FailureKind::DeviceGone, "", std::nullopt,
                         "the device went away before its versions were read back"};
        } else if (back.kind == download::FailureKind::Unverified) {
            o.failure = {download::FailureKind::Unverified, back.component, std::nullopt,
                         std::string("the update ran to its end; the device did not report its ") + back.component +
                             " version"};
        } else if (back.kind == download::FailureKind::NotTaken) {
            o.failure = {download::FailureKind::NotTaken, back.component, std::nullopt,
                         std::string("the device reports another ") + back.component + " version than it was sent"};
        }
        if (o.failure.kind != download::FailureKind::None)
            o.result = StationResult::Failed;
    }
    o.seconds = (m_clock.TickMs() - start) / MS_PER_S;
    o.time = os::UtcTimestamp();
    return o;
}

void CStation::Keep(const StationOutcome& o)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        int& count = o.result == StationResult::Completed  ? m_totals.completed
                     : o.result == StationResult::UpToDate ? m_totals.upToDate
                     : o.result == StationResult::Refused  ? m_totals.refused
                                                           : m_totals.failed;
        ++count;
    }
    const StationTotals totals = Totals();
    // Tried once even when the station stops: the update ran, its outcome must not be dropped.
    const bool kept = !m_settings.record || m_settings.record->Keep(RecordLine(o, m_image), m_sink.OutcomeId(o.port));
    m_sink.Outcome(o, totals);
    std::lock_guard<std::mutex> g(m_recordMutex);
    if (!kept)
        m_lastRetryMs = m_clock.TickMs();
    ShowRecord();
}

bool CStation::RecordHolds() const { return m_settings.record && m_settings.record->Pending() > 0; }

bool CStation::AwaitRecord()
{
    while (Accepting()) {
        if (!RecordHolds())
            return true;
        {
            // Every port waits here; one of them writes, every few seconds.
            std::lock_guard<std::mutex> g(m_recordMutex);
            const uint32_t now = m_clock.TickMs();
            if (!m_lastRetryMs || now - *m_lastRetryMs >= STATION_RECORD_RETRY_MS) {
                m_lastRetryMs = now;
                m_settings.record->Retry();
                ShowRecord();
            }
        }
        m_clock.SleepMs(STOP_POLL_MS);
    }
    return false;
}

void CStation::ShowRecord()
{
    if (!m_settings.record)
        return;
    const size_t pending = m_settings.record->Pending();
    const std::string why = m_settings.record->Why();
    if (pending == m_shownPending && why == m_shownWhy)
        return;
    m_shownPending = pending;
    m_shownWhy = why;
    m_sink.RecordState(pending, why);
}

}  // namespace ostra::app
