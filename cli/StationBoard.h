// What ostra station shows: on a terminal a live table, one row per port and a totals line;
// otherwise one line per event. The record and --json lines are written here too, in the order the
// outcomes come.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/Station.h"
#include "app/StationRecord.h"

class CStationBoard : public IStationSink {
public:
    // record: null for none; json: the record's lines on standard output as well; places: the
    // operator's names for positions.
    CStationBoard(FILE* out, bool live, const StationImage& image, CStationRecord* record, bool json,
                  std::map<std::string, std::string> places = {});

    void State(const std::string& port, PortState state, const std::string& why) override;
    void Device(const std::string& port, const PortDetails& usb, const std::string& model) override;
    void Placed(const std::string& port, const std::string& position) override;
    void Progress(const std::string& port, const std::string& component, int pos, int upper) override;
    void Outcome(const StationOutcome& outcome, const StationTotals& totals) override;

    // The last drawing, and the totals as a line of their own.
    void Finish(const StationTotals& totals);
    bool RecordFailed() const { return m_recordFailed; }

private:
    struct Row {
        std::string position, place, usbSerial, model, component, result;
        PortState state = PortState::Absent;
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
    const StationImage& m_image;
    CStationRecord* m_record;
    bool m_json;
    std::map<std::string, std::string> m_places;
    bool m_recordFailed = false;
    std::mutex m_mutex;
    std::vector<std::string> m_order;
    std::map<std::string, Row> m_rows;
    StationTotals m_totals;
    size_t m_drawnLines = 0;
    std::chrono::steady_clock::time_point m_lastDraw{};
};
