// The station: an unattended bench that updates every device plugged into it, once, and says what
// became of each. One watcher per port listens for announcements; a device gets its own download job,
// and after its outcome the port waits for the device to be removed before it takes another.
#pragma once

#include <array>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/DownloadJob.h"
#include "app/StationImage.h"
#include "download/Failure.h"
#include "os/Clock.h"
#include "serial/PortClaim.h"
#include "serial/PortEvents.h"
#include "serial/SerialLine.h"

namespace ostra::app {

enum class PortState {
    Absent,    // the path is not there (yet)
    Waiting,   // listening for a device
    Updating,  // a session runs
    Remove,    // done: the device must be removed before the next one is taken
    Failed,    // failed: likewise
    NotAPort,  // the path is there but is no serial port: passed by
};

// "waiting", "updating", "done: remove", "failed", "absent".
const char* PortStateName(PortState state);

// A device's versions as numbers, by piece (Part); empty where it reported none.
struct VersionNumbers {
    image::PerPiece<std::optional<long long>> number;
    std::optional<long long>& Of(download::Part part) { return number[part]; }
    const std::optional<long long>& Of(download::Part part) const { return number[part]; }
};

// How one device's update ended.
enum class StationResult { Completed, UpToDate, Refused, Failed };
// As the record, the hooks and the screens say it: "completed", "up-to-date", "refused", "failed".
const char* StationResultWord(StationResult result);

// One device's outcome, as the record keeps it.
struct StationOutcome {
    std::string time;  // UTC, ISO 8601
    std::string port;
    serial::PortDetails usb;   // empty fields when the system did not tell
    std::string position;  // empty off USB
    std::string place;     // the operator's name for the position; empty when it has none
    std::string model;
    VersionNumbers before;
    std::optional<VersionNumbers> after;  // read after a completed update only
    StationResult result = StationResult::Failed;
    download::Failure failure;     // kind None unless failed
    std::vector<std::string> sent;
    double seconds = 0;
};

struct StationTotals {
    int completed = 0, failed = 0, upToDate = 0, refused = 0;
    double hours = 0;  // since the station started
    double DevicesPerHour() const;
};

// "completed 3  failed 1  up to date 0  refused 0  41.5 devices/hour"
std::string TotalsLine(const StationTotals& totals);

// What the station shows. Called from the ports' threads, each port's calls in order; an
// implementation serialises them itself.
class IStationSink {
public:
    virtual ~IStationSink() = default;
    virtual void State(const std::string& port, PortState state, const std::string& why) = 0;
    // The device on the port, once its model is read.
    virtual void Device(const std::string& /*port*/, const serial::PortDetails& /*usb*/, const std::string& /*model*/)
    {
    }
    // The position of a port the station starts to watch (empty off USB).
    virtual void Placed(const std::string& /*port*/, const std::string& /*position*/) {}
    virtual void Progress(const std::string& /*port*/, const std::string& /*component*/, int /*pos*/,
                          int /*upper*/)
    {
    }
    // The outcome, after the station tried to keep it in the record; RecordState says when it could not.
    virtual void Outcome(const StationOutcome& outcome, const StationTotals& totals) = 0;
    // The record could not keep the outcomes pending (their number, and the system's reason): no port
    // takes a device until they are kept. pending 0: all are kept, devices are taken again. Called on
    // each change, from any port's thread, one call at a time.
    virtual void RecordState(size_t pending, const std::string& why) = 0;
    // A shared record behind: this many outcomes wait in the local spool for it (why: its reason);
    // devices are taken all the same. 0: it has every outcome again. Called on each change, from any
    // thread, one call at a time.
    virtual void RecordBehind(size_t /*behind*/, const std::string& /*why*/) {}
    // The id the outcome on the port is known by (its hooks', its board's), or empty for none.
    virtual std::string OutcomeId(const std::string& /*port*/) { return {}; }
};

// Where the station keeps its outcomes: a record file, or a database with a spool.
class IOutcomeRecord {
public:
    virtual ~IOutcomeRecord() = default;
    // Queues the record line (id: the outcome's, or empty) after those pending and writes them:
    // true when every line is kept.
    virtual bool Keep(const std::string& line, const std::string& id) = 0;
    // Writes the pending lines again: true when none is left.
    virtual bool Retry() = 0;
    virtual size_t Pending() const = 0;
    virtual std::vector<std::string> PendingLines() const = 0;
    // Why the first pending line could not be kept; empty when none is pending.
    virtual std::string Why() const = 0;
};

struct StationSettings {
    std::vector<std::string> ports;  // empty: the system's list, read again every second
    // Position patterns: the system's ports at a matching position are watched besides the ports
    // named, found again as they come and go; a port elsewhere is passed by.
    std::vector<std::string> positions;
    // The operator's names for positions.
    std::map<std::string, std::string> places;
    // Word of ports coming and going; null: the list is read every STATION_RESCAN_MS on the clock.
    serial::IPortEvents* events = nullptr;
    bool recovery = false;
    bool noDowngrade = false;
    // Set: take no new device; the updates under way finish.
    const std::atomic<bool>* stopAccepting = nullptr;
    // Set: the updates under way stop after their packet.
    const std::atomic<bool>* interrupt = nullptr;
    // Where the outcomes are kept, or null for nowhere. No port takes a device while it holds
    // outcomes it could not write.
    IOutcomeRecord* record = nullptr;
    // A trace for each port's exchanges, or null.
    std::function<serial::ISerialTrace*(const std::string& port)> traceFor;
};

// How long a device that stops announcing counts as still there.
constexpr uint32_t STATION_SILENCE_MS = 1000;
// How often the system's port list is read again.
constexpr uint32_t STATION_RESCAN_MS = 1000;
// How often outcomes the record could not keep are written again.
constexpr uint32_t STATION_RECORD_RETRY_MS = 3000;

class CStation {
public:
    CStation(const StationImage& image, serial::ISerialDriver& driver, os::IClock& clock, IStationSink& sink,
             StationSettings settings);
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    // Runs until stopAccepting is set and every update under way has its outcome.
    void Run();
    StationTotals Totals() const;
    bool AnyInterrupted() const { return m_interrupted.load(); }

private:
    void Watch(const std::string& port);
    // Listens until a device announces itself (true) or the station stops taking devices. A port
    // another program or another of the station's ports (another name of the device) claims is
    // passed by while it does; the claim taken here lasts until the device is removed.
    bool AwaitDevice(const std::string& port);
    // Listens until the device is removed, or the station stops; then gives the port's claim back.
    void AwaitRemoval(const std::string& port);
    StationOutcome Update(const std::string& port);
    bool Accepting() const { return !(m_settings.stopAccepting && m_settings.stopAccepting->load()); }
    // Sleeps, up to ms, until the station stops taking devices or a port comes or goes.
    void Pause(uint32_t ms);
    void PortsChanged();
    void Keep(const StationOutcome& outcome);
    bool RecordHolds() const;
    // Writes the record's pending outcomes again every STATION_RECORD_RETRY_MS until they are kept
    // (true) or the station stops (false).
    bool AwaitRecord();
    // Tells the sink when the record's pending outcomes or their reason changed. Under m_recordMutex.
    void ShowRecord();

    const StationImage& m_image;
    // With positions: the driver as the station sees it, ports elsewhere absent.
    std::unique_ptr<serial::ISerialDriver> m_selected;
    serial::ISerialDriver& m_driver;
    os::IClock& m_clock;
    IStationSink& m_sink;
    StationSettings m_settings;
    uint32_t m_startMs = 0;
    mutable std::mutex m_mutex;
    StationTotals m_totals;
    std::map<std::string, serial::CPortClaim> m_claims;  // by port, under m_mutex: a device's, while it is on
    std::atomic<bool> m_interrupted{false};
    std::mutex m_recordMutex;  // the retries and what the sink was told of the record
    std::optional<uint32_t> m_lastRetryMs;
    size_t m_shownPending = 0;
    std::string m_shownWhy;
    std::mutex m_changeMutex;
    std::condition_variable m_changed;
    uint64_t m_changes = 0;  // ports came or went this many times (under m_changeMutex)
};

// The failure of a job that did not complete: the session's own, else made from what the report
// holds.
download::Failure JobFailure(const JobResult& job);
// How the job ended for the station, before its read-back.
StationResult OutcomeOf(const JobResult& job);

}  // namespace ostra::app
