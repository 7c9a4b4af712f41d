// What a station window shows, kept apart from any toolkit: one row per socket in the bench's order,
// each with its state as a word, a symbol and a colour, the device on it, its last outcome; the
// totals, the message line, the record's alarm, and what Start and Stop may do. The station feeds it
// from its ports' threads; a window reads a snapshot of it on its own thread whenever it is told
// something changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/Station.h"

namespace ostra::app {

// A row's state as the window shows it. Stopped: the station no longer listens there (it was
// stopped), so it can tell nothing of the port.
enum class RowState { Absent, Waiting, Updating, Done, Failed, NotAPort, Stopped };

// How a state looks: its word, a symbol that tells it without colour, and its colours (0xRRGGBB).
struct RowLook {
    const char* word;    // "waiting", "updating", "done: remove", "failed", "absent", "not a port", "stopped"
    const char* symbol;  // UTF-8
    uint32_t background;
    uint32_t text;
};
RowLook LookOf(RowState state);

struct StationRow {
    std::string port, position, place;  // position and place empty when not known
    RowState state = RowState::Absent;
    std::string why;  // the state's reason ("in use by process 1234", "a regular file"); empty for none
    // The device now on the port; empty before its model is read.
    std::string usbSerial, model;
    // The transfer under way (or the last one) of the device now on the port, and its percent.
    std::string component;
    int percent = 0;
    // The last outcome on the port: "completed", "up-to-date", "refused", "failed: no-answer"; empty
    // before the first, and again once the next device starts.
    std::string result;
    bool resultFailed = false;
    // The line under the row: the state's reason and the last outcome's whole failure text.
    std::string detail;
};

enum class StationPhase {
    Idle,          // no station runs
    Running,       // devices are taken
    Stopping,      // no new device; the updates under way finish
    Interrupting,  // the updates under way end after their packet
};

struct StationViewState {
    std::vector<StationRow> rows;  // by position, ports off USB after by name (PortNameLess)
    std::string totals;            // TotalsLine
    std::string message;           // the message line: the image's or the record file's trouble
    std::string alarm;             // the record cannot keep outcomes; empty while it keeps them
    std::string stopping;          // "stopping: 2 updates finishing" during a stop; empty otherwise
    StationPhase phase = StationPhase::Idle;
    bool startEnabled = false;
    bool stopEnabled = false;
    std::string stopText;  // "Stop", or "Stop now" while the updates finish
    bool settingsEnabled = true;  // the image and the record file may be changed
};

class CStationView : public IStationSink {
public:
    // places: the operator's names for positions.
    explicit CStationView(std::map<std::string, std::string> places = {});

    // Called after each change, from whichever thread made it, once until the next Snapshot: a window
    // asks its own thread to read the snapshot. Set before the station starts.
    void SetOnChange(std::function<void()> onChange);
    StationViewState Snapshot();

    // From the window's thread.
    void SetPlaces(std::map<std::string, std::string> places);
    void SetImageCorrect(bool correct);
    void SetMessage(const std::string& text);
    // A station starts: the message goes, the totals start again.
    void Started();
    // Stop pressed: the phase it leads to (Stopping, then Interrupting); Idle when none runs.
    StationPhase Stop();
    // The station's run is over; the record's outcomes still unwritten, and why.
    void Ended(const StationTotals& totals, size_t pending, const std::string& why);

    // IStationSink, from the ports' threads.
    void State(const std::string& port, PortState state, const std::string& why) override;
    void Device(const std::string& port, const serial::PortDetails& usb, const std::string& model) override;
    void Placed(const std::string& port, const std::string& position) override;
    void Progress(const std::string& port, const std::string& component, int pos, int upper) override;
    void Outcome(const StationOutcome& outcome, const StationTotals& totals) override;
    void RecordState(size_t pending, const std::string& why) override;

private:
    struct Row {
        StationRow shown;
        std::string failure;  // the last outcome's whole failure text
    };
    // A socket: its position, or the port's name off USB (or while its position is not known).
    struct Key {
        bool offUsb;
        std::string name;
        bool operator<(const Key& other) const;
    };
    Key KeyOf(const std::string& port) const;
    // The row the port shows in; null when another port of its socket is shown there instead.
    Row* RowOf(const std::string& port, bool taking);
    // The port's position became known or changed: its row moves to its socket.
    void Locate(const std::string& port, const std::string& position);
    void Changed(std::unique_lock<std::mutex>& lock);
    std::string AlarmText(size_t pending, const std::string& why) const;

    std::mutex m_mutex;
    std::function<void()> m_onChange;
    bool m_told = false;  // a change was announced and not read yet
    std::map<std::string, std::string> m_places;
    std::map<std::string, std::string> m_positions;  // by port
    std::map<Key, Row> m_rows;
    StationTotals m_totals;
    std::string m_message, m_alarm;
    StationPhase m_phase = StationPhase::Idle;
    bool m_imageCorrect = false;
};

// A station window's part of the settings file: the record file's path and the names file's (lines
// of "position = name", as ostra station --names reads them).
constexpr char STATION_SECTION[] = "station";
constexpr char STATION_RECORD_KEY[] = "record file";
constexpr char STATION_NAMES_KEY[] = "names file";
constexpr char STATION_DEFAULT_RECORD[] = "station-record.jsonl";

// The record file's path as the settings file keeps it, whole; the default when it has none.
std::string StationRecordPath(const std::string& iniPath);
// The names of the names file the settings file gives; none without one. False with the message
// line's text when it cannot be read or a line is wrong.
bool StationPlacesFromSettings(const std::string& iniPath, std::map<std::string, std::string>& places,
                               std::string& message);

}  // namespace ostra::app
