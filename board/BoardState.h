// What the board knows of a running station: its image, every port's card, the totals, this run's
// outcomes, and the live events for the browsers watching. Fed by the station's events; knows
// nothing of HTTP, so that what the board shows can be checked without a server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Station.h"
#include "app/StationHooks.h"

namespace ostra::board {

// Events a watcher may lag behind before it is dropped (its browser connects again and starts from
// the whole state).
constexpr size_t BOARD_QUEUE_EVENTS = 1024;
// Watchers at once; more are turned away.
constexpr size_t BOARD_MAX_WATCHERS = 32;
// Outcomes kept for /api/records; the oldest go first.
constexpr size_t BOARD_KEPT_RECORDS = 20000;

// One live event: its type ("state", "port", "totals", "record") and a JSON object.
struct BoardEvent {
    uint64_t id = 0;
    long long atMs = 0;  // when it was made, ms since 1970
    std::string type, data;
};

// One browser's events, waiting to be sent.
class CBoardWatcher {
public:
    // The next event within `wait`: false with nothing when none came, or when the watcher was dropped
    // or the board closed (Ended() tells).
    bool Next(BoardEvent& event, std::chrono::milliseconds wait);
    bool Ended() const;

private:
    friend class CBoardState;
    // False when the queue was full: the watcher is then ended and its queue freed.
    bool Push(const BoardEvent& event);
    void End();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<BoardEvent> m_queue;
    bool m_ended = false;
};

class CBoardState : public app::IStationSink {
public:
    CBoardState(const app::StationImage& image, std::string hostName);

    void State(const std::string& port, app::PortState state, const std::string& why) override;
    void Device(const std::string& port, const serial::PortDetails& usb, const std::string& model) override;
    void Progress(const std::string& port, const std::string& component, int pos, int upper) override;
    // An outcome with an id of the board's own.
    void Outcome(const app::StationOutcome& outcome, const app::StationTotals& totals) override;
    // An outcome with the id and the record line the station gave it.
    void Outcome(const app::StationOutcome& outcome, const app::StationTotals& totals, const std::string& recordId,
                 const std::string& recordLine);
    // Where the port sits on the bench; empty texts for none.
    void Place(const std::string& port, const std::string& position, const std::string& place);
    void HookFailed(const app::HookFailure& failure);
    void RecordState(size_t pending, const std::string& why) override;
    void RecordBehind(size_t behind, const std::string& why) override;

    // GET /api/state: {"station", "image", "ports", "totals"}.
    std::string StateJson() const;
    // GET /api/records: {"records": [...], "earlier": N}, the outcomes at or after `since` (a UTC time
    // as the record writes it; empty for all). N: outcomes of this run no longer kept.
    std::string RecordsJson(const std::string& since) const;

    // A new watcher whose first event is the whole state; null when BOARD_MAX_WATCHERS watch already
    // or the board is closed.
    std::shared_ptr<CBoardWatcher> Watch();
    void Unwatch(const std::shared_ptr<CBoardWatcher>& watcher);
    size_t Watchers() const;
    // Ends every watcher and takes no more: the station is going away.
    void Close();

private:
    struct Card {
        std::string port, position, place, state = "absent", why, model, usbSerial, component;
        int percent = 0;
        bool hasLast = false;
        std::string lastResult, lastKind, lastText, lastTime, lastId;
        double lastSeconds = 0;
        std::string hookText;  // the last hook's failure, for the device on the port
    };
    struct Record {
        std::string id, time, line;
        std::vector<app::HookFailure> hooks;
    };
    Card& CardOf(const std::string& port);
    std::string CardJson(const Card& card) const;
    std::string TotalsJson() const;
    std::string StateJsonLocked() const;
    std::string RecordJson(const Record& record) const;
    void Publish(const std::string& type, const std::string& data);
    void PublishCard(const Card& card) { Publish("port", CardJson(card)); }

    const app::StationImage& m_image;
    const std::string m_host;
    const std::string m_started;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_order;
    std::map<std::string, Card> m_cards;
    app::StationTotals m_totals;
    std::deque<Record> m_records;
    size_t m_dropped = 0;
    uint64_t m_nextEvent = 1;
    uint64_t m_ownIds = 0;
    std::vector<std::shared_ptr<CBoardWatcher>> m_watchers;
    bool m_closed = false;
    size_t m_recordPending = 0;  // outcomes the record has not kept yet
    std::string m_recordWhy;
    size_t m_recordBehind = 0;  // outcomes waiting in the spool for the database
    std::string m_behindWhy;
};

// Whether the text is a UTC time as the record writes it ("2026-12-16T10:32:45Z").
bool IsRecordTime(const std::string& text);

}  // namespace ostra::board
