// One run of a station window, whichever toolkit draws it: the station, its thread, its stop flags
// and its record file. Called from the window's thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Station.h"
#include "app/StationRecord.h"
#include "app/StationView.h"
#include "os/Clock.h"
#include "serial/PortEvents.h"
#include "serial/SerialLine.h"

namespace ostra::app {

class CStationRun {
public:
    explicit CStationRun(CStationView& view) : m_view(view) {}
    CStationRun(const CStationRun&) = delete;
    CStationRun& operator=(const CStationRun&) = delete;
    // Ends the updates under way after their packet and waits for them.
    ~CStationRun();

    bool Running() const { return m_thread.joinable(); }
    // Starts the station on the ports named (none: the system's), with the names file and the record
    // the settings file and the window give; the record's path is kept in the settings file. False,
    // with the view's message saying why, when the names file or the record cannot be used. ended is
    // called on the station's thread once it has run: it may only post to the window, whose thread
    // then calls Finish.
    struct Where {
        std::vector<std::string> ports;
        std::string recordPath;
        std::string settingsPath;
    };
    bool Start(const StationImage& image, serial::ISerialDriver& driver, os::IClock& clock, const Where& where,
               std::function<void()> ended);
    // The first Stop lets the updates under way finish; a second ends them after their packet.
    void Stop();
    // Closing: the updates under way end after their packet.
    void Interrupt();
    // Waits for the station's thread and tells the view the run is over. Nothing when none runs.
    void Finish();

private:
    CStationView& m_view;
    CStationRecord m_record;
    std::unique_ptr<serial::IPortEvents> m_events;
    std::unique_ptr<CStation> m_station;
    std::atomic<bool> m_stopAccepting{false};
    std::atomic<bool> m_interrupt{false};
    std::jthread m_thread;  // last: joined before what the station uses goes
};

}  // namespace ostra::app
