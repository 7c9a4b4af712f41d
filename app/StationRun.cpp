#include "app/StationRun.h"

#include <map>

#include "app/Profile.h"

namespace ostra::app {

CStationRun::~CStationRun()
{
    Interrupt();
    // The ports' threads only leave word with the view: nothing they do waits for the window.
    if (m_thread.joinable())
        m_thread.join();
}

bool CStationRun::Start(const StationImage& image, serial::ISerialDriver& driver, os::IClock& clock, const Where& where,
                        std::function<void()> ended)
{
    if (Running())
        return false;
    std::map<std::string, std::string> places;
    std::string why;
    if (!StationPlacesFromSettings(where.settingsPath, places, why)) {
        m_view.SetMessage(why);
        return false;
    }
    if (!m_record.Open(where.recordPath, why)) {
        m_view.SetMessage(where.recordPath + ": " + why);
        return false;
    }
    m_view.SetPlaces(places);
    // The message line's trouble of an earlier Start is over.
    m_view.Started();
    if (!ProfileWriteString(STATION_SECTION, STATION_RECORD_KEY, where.recordPath, where.settingsPath))
        m_view.SetMessage("The record file's path could not be kept in the settings file.");
    m_stopAccepting = false;
    m_interrupt = false;
    StationSettings settings;
    settings.ports = where.ports;
    settings.places = places;
    settings.stopAccepting = &m_stopAccepting;
    settings.interrupt = &m_interrupt;
    settings.record = &m_record;
    m_events = serial::OpenPortEvents();
    settings.events = m_events.get();
    m_station = std::make_unique<CStation>(image, driver, clock, m_view, settings);
    m_thread = std::jthread([this, ended = std::move(ended)] {
        m_station->Run();
        if (ended)
            ended();
    });
    return true;
}

void CStationRun::Stop()
{
    if (!Running())
        return;
    const StationPhase phase = m_view.Stop();
    if (phase == StationPhase::Stopping || phase == StationPhase::Interrupting)
        m_stopAccepting = true;
    if (phase == StationPhase::Interrupting)
        m_interrupt = true;
}

void CStationRun::Interrupt()
{
    if (!Running())
        return;
    if (m_view.Stop() == StationPhase::Stopping)
        m_view.Stop();
    m_stopAccepting = true;
    m_interrupt = true;
}

void CStationRun::Finish()
{
    if (!m_thread.joinable())
        return;
    m_thread.join();
    const StationTotals totals = m_station->Totals();
    m_station.reset();
    m_events.reset();
    m_record.Close();
    // Outcomes still unwritten stay with the run: the next Start writes them first.
    m_view.Ended(totals, m_record.Pending(), m_record.Why());
}

}  // namespace ostra::app
