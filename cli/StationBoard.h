// What ostra station shows: on a terminal a live table, one row per port and a totals line;
// otherwise one line per event. The --json lines are written here too, in the order the outcomes come.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/Station.h"
#include "app/StationRecord.h"

namespace ostra::cli {

// What the board says of the record: pending outcomes it could not write and why, or (0) that it
// keeps them again.
std::string RecordAlarm(size_t pending, const std::string& why);
// What it says of a shared record behind: the outcomes waiting in the spool and why, or (0) that the
// database has them all.
std::string RecordBehindText(size_t behind, const std::string& why);

class CStationBoard : public app::IStationSink {
public:
    // json: the record's lines on standard output as well, and the record's state when it fails;
    // places: the operator's names for positions.
    CStationBoard(FILE* out, bool live, const app::StationImage& image, bool json,
                  std::map<std::string, std::string> places = {});

    void State(const std::string& port, app::PortState state, const std::string& why) override;
    void Device(const std::string& port, const serial::PortDetails& usb, const std::string& model) override;
    void Placed(const std::string& port, const std::string& position) override;
    void Progress(const std::string& port, const std::string& component, int pos, int upper) override;
    void Outcome(const app::StationOutcome& outcome, const app::StationTotals& totals) override;
    void RecordState(size_t pending, const std::string& why) override;
    void RecordBehind(size_t behind, const std::string& why) override;

    // The last drawing, and the totals as a line of their own.
    void Finish(const app::StationTotals& totals);

private:
    struct Row {
        std::string position, place, usbSerial, model, component, result;
        app::PortState state = app::PortState::Absent;
        int percent = 0;
        int lastStep = -1;
    };
    Row& RowOf(const std::string& port);
    void Event(const std::string& port, const std::string& text);
    // The row's position changed: said once, as "at 1-1.3 (left front)".
    void Place(const std::string& port, Row& r, const std::string& position);
    void Redraw(bool force);

    FILE* m_out;
    bool m_live;
    const app::StationImage& m_image;
    bool m_json;
    size_t m_pending = 0;  // outcomes the record holds unwritten
    std::string m_recordWhy;
    size_t m_behind = 0;  // outcomes waiting in the spool for the database
    std::string m_behindWhy;
    std::map<std::string, std::string> m_places;
    std::mutex m_mutex;
    std::vector<std::string> m_order;
    std::map<std::string, Row> m_rows;
    app::StationTotals m_totals;
    size_t m_drawnLines = 0;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

}  // namespace ostra::cli
