/*
 * Holds a live picture of the station, made of a card per port, the running totals and the latest
 * records, and passes its changes on to watchers. A reporting call takes the state's mutex,
 * updates the picture, renders the changed part as JSON and hands it to Publish, which queues it
 * on the watchers. A reader thread drains its own watcher through Next, so it waits on that
 * watcher's mutex and not on the state's. Locks are taken in the order state, then watcher. The
 * private helpers take no lock on the state and rely on their caller holding it.
 */
#include "board/BoardState.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/StationRecord.h"
#include "download/Components.h"
#include "image/ImageFormat.h"
#include "os/Terminal.h"

namespace ostra::board {

namespace {

using json = nlohmann::ordered_json;

constexpr int FULL = 100;
// The minus one leaves out the terminating null, which gives 20 characters.
constexpr size_t RECORD_TIME_LENGTH = sizeof("2026-12-16T10:32:45Z") - 1;

// Texts from a device or a file name need not be UTF-8; they must not end the station.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Null lets the page tell a missing value from a text: a version that is null shows there as a
// dash.
json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The fixed width with the largest unit first makes text order equal time order, which RecordsJson
// relies on.
bool IsRecordTime(const std::string& t)
{
    // YYYY-MM-DDTHH:MM:SSZ: compared as texts, so the form must be exact.
    static const char FORM[] = "dddd-dd-ddTdd:dd:ddZ";
    // Checked before the loop, so that the index never runs past FORM.
    if (t.size() != RECORD_TIME_LENGTH)
        return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool ok = FORM[i] == 'd' ? (t[i] >= '0' && t[i] <= '9') : t[i] == FORM[i];
        if (!ok)
            return false;
    }
    return true;
}

// False means either that the wait ran out or that the watcher has ended; Ended tells the two
// apart.
bool CBoardWatcher::Next(BoardEvent& event, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> g(m_mutex);
    // The condition is tested before sleeping too, so an event queued before this call is returned
    // at once.
    m_wake.wait_for(g, wait, [&] { return m_ended || !m_queue.empty(); });
    if (m_ended || m_queue.empty())
        return false;
    event = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

bool CBoardWatcher::Ended() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_ended;
}

// False tells Publish to drop this watcher.
bool CBoardWatcher::Push(const BoardEvent& event)
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_ended)
            return false;
        // A full queue ends the watcher instead of losing single events, since a reader that
        // missed one would show a wrong picture. Connecting again brings a fresh full state.
        if (m_queue.size() >= BOARD_QUEUE_EVENTS) {
            m_ended = true;
            // Swapping with an empty queue gives the memory back now, even if the reader holds on
            // to the watcher for longer.
            std::deque<BoardEvent>().swap(m_queue);
        } else {
            m_queue.push_back(event);
        }
    }
    m_wake.notify_all();
    // Ended locks the mutex again, so the block above must have released it first.
    return !Ended();
}

void CBoardWatcher::End()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_ended = true;
        std::deque<BoardEvent>().swap(m_queue);
    }
    m_wake.notify_all();
}

CBoardState::CBoardState(const app::StationImage& image, std::string hostName)
    : m_image(image), m_host(std::move(hostName)), m_started(os::UtcTimestamp())
{
}

// The order list and the map must grow together: StateJsonLocked looks up each listed port with
// at, which throws when the card is missing. Ports are listed in the order they were first heard
// of.
CBoardState::Card& CBoardState::CardOf(const std::string& port)
{
    auto it = m_cards.find(port);
    if (it != m_cards.end())
        return it->second;
    m_order.push_back(port);
    Card& c = m_cards[port];
    c.port = port;
    return c;
}

void CBoardState::State(const std::string& port, app::PortState state, const std::string& why)
{
    std::lock_guard<std::mutex> g(m_mutex);
    Card& c = CardOf(port);
    c.state = app::PortStateName(state);
    c.why = why;
    // Updating begins a new device, so what belonged to the one before is cleared. The last
    // outcome stays, and in other states the model and serial stay too, so a finished card still
    // names its device.
    if (state == app::PortState::Updating) {
        c.model.clear();
        c.usbSerial.clear();
        c.component.clear();
        c.percent = 0;
        c.hookText.clear();
    }
    PublishCard(c);
}

void CBoardState::Device(const std::string& port, const serial::PortDetails& usb, const std::string& model)
{
    std::lock_guard<std::mutex> g(m_mutex);
    Card& c = CardOf(port);
    c.model = model;
    c.usbSerial = usb.usbSerial;
    PublishCard(c);
}

void CBoardState::Progress(const std::string& port, const std::string& component, int pos, int upper)
{
    // Rounds down and stays within 0 to 100: 1 of 3 gives 33, 250 of 200 gives 100, and an upper
    // bound of zero gives 0.
    const int percent = upper > 0 ? std::clamp(FULL * pos / upper, 0, FULL) : 0;
    std::lock_guard<std::mutex> g(m_mutex);
    Card& c = CardOf(port);
    // A packet's progress is news to the browser only when the bar moves.
    if (c.component == component && c.percent == percent)
        return;
    c.component = component;
    c.percent = percent;
    PublishCard(c);
}

// For an outcome that comes without a record id: it gets one from a counter, board-1 first, and
// its line is rendered here.
void CBoardState::Outcome(const app::StationOutcome& o, const app::StationTotals& totals)
{
    std::string id;
    {
        // The lock ends with this block because the other overload takes the same mutex, which
        // cannot be locked twice by one thread.
        std::lock_guard<std::mutex> g(m_mutex);
        id = "board-" + std::to_string(++m_ownIds);
    }
    Outcome(o, totals, id, app::RecordLine(o, m_image));
}

void CBoardState::Outcome(const app::StationOutcome& o, const app::StationTotals& totals, const std::string& recordId,
                          const std::string& recordLine)
{
    std::lock_guard<std::mutex> g(m_mutex);
    Card& c = CardOf(o.port);
    c.hasLast = true;
    c.lastResult = app::StationResultWord(o.result);
    c.lastKind = o.failure.kind == download::FailureKind::None ? "" : download::FailureKindName(o.failure.kind);
    c.lastText = o.failure.text;
    c.lastTime = o.time;
    c.lastId = recordId;
    c.lastSeconds = o.seconds;
    // An outcome without a model keeps the one Device reported.
    if (!o.model.empty())
        c.model = o.model;
    m_totals = totals;
    m_records.push_back({recordId, o.time, recordLine, {}});
    // One record is added per call, so removing one is enough to keep the limit. The count of
    // removed ones goes out as "earlier" in RecordsJson.
    if (m_records.size() > BOARD_KEPT_RECORDS) {
        m_records.pop_front();
        ++m_dropped;
    }
    PublishCard(c);
    Publish("totals", TotalsJson());
    Publish("record", RecordJson(m_records.back()));
}

void CBoardState::Place(const std::string& port, const std::string& position, const std::string& place)
{
    std::lock_guard<std::mutex> g(m_mutex);
    Card& c = CardOf(port);
    c.position = position;
    c.place = place;
    PublishCard(c);
}

void CBoardState::HookFailed(const app::HookFailure& f)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Searches from the newest record back. If the record has already been dropped, only the card
    // shows the failure.
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it)
        if (!f.recordId.empty() && it->id == f.recordId) {
            it->hooks.push_back(f);
            break;
        }
    // Looks the card up without CardOf, so a hook failure for an unknown port creates no card.
    auto card = m_cards.find(f.port);
    if (card == m_cards.end())
        return;
    card->second.hookText = f.hook + ": " + f.text;
    PublishCard(card->second);
}

std::string CBoardState::CardJson(const Card& c) const
{
    json j;
    j["port"] = c.port;
    j["position"] = TextOrNull(c.position);
    j["place"] = TextOrNull(c.place);
    j["state"] = c.state;
    j["why"] = c.why;
    j["model"] = TextOrNull(c.model);
    j["usbSerial"] = TextOrNull(c.usbSerial);
    j["component"] = TextOrNull(c.component);
    j["percent"] = c.percent;
    j["last"] = c.hasLast ? json{{"id", c.lastId},
                                 {"time", c.lastTime},
                                 {"result", c.lastResult},
                                 {"failureKind", TextOrNull(c.lastKind)},
                                 {"failureText", TextOrNull(c.lastText)},
                                 {"seconds", c.lastSeconds}}
                          : json(nullptr);
    j["hookFailure"] = TextOrNull(c.hookText);
    return Dump(j);
}

void CBoardState::RecordState(size_t pending, const std::string& why)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_recordPending = pending;
    // With nothing pending the reason is cleared, so an old one is not shown again.
    m_recordWhy = pending ? why : std::string();
    Publish("totals", TotalsJson());
}

void CBoardState::RecordBehind(size_t behind, const std::string& why)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_recordBehind = behind;
    m_behindWhy = behind ? why : std::string();
    Publish("totals", TotalsJson());
}

std::string CBoardState::TotalsJson() const
{
    return Dump(json{{"completed", m_totals.completed},
                     {"failed", m_totals.failed},
                     {"upToDate", m_totals.upToDate},
                     {"refused", m_totals.refused},
                     {"devicesPerHour", m_totals.DevicesPerHour()},
                     {"recordPending", m_recordPending},
                     {"recordWhy", TextOrNull(m_recordWhy)},
                     {"recordBehind", m_recordBehind},
                     {"recordBehindWhy", TextOrNull(m_behindWhy)}});
}

// The line is spliced in as text, so it must be one complete JSON value. A record without hook
// failures ends in "hooks":[].
std::string CBoardState::RecordJson(const Record& r) const
{
    json hooks = json::array();
    for (const app::HookFailure& f : r.hooks)
        hooks.push_back({{"hook", f.hook}, {"text", f.text}});
    // The record line goes in as the record wrote it.
    return R"({"id":)" + Dump(json(r.id)) + R"(,"record":)" + r.line + R"(,"hooks":)" + Dump(hooks) + "}";
}

std::string CBoardState::StateJsonLocked() const
{
    const image::FileFacts& f = m_image.facts;
    json versions = json::object();
    for (const download::ComponentInfo& c : download::Components())
        versions[c.key] = TextOrNull(f.Version(c.part));
    const json image = {{"name", BaseName(m_image.path)},
                        {"path", m_image.path},
                        {"sha256", m_image.sha256},
                        {"model", image::ModelName(f.fileModel)},
                        {"versions", versions}};
    const json station = {{"host", m_host}, {"started", m_started}};
    std::string ports = "[";
    // The text starts as a lone bracket, so a length above 1 means a card is already in and a
    // comma is due.
    for (const std::string& p : m_order)
        ports += (ports.size() > 1 ? "," : "") + CardJson(m_cards.at(p));
    ports += "]";
    return R"({"station":)" + Dump(station) + R"(,"image":)" + Dump(image) + R"(,"ports":)" + ports +
           R"(,"totals":)" + TotalsJson() + "}";
}

std::string CBoardState::StateJson() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return StateJsonLocked();
}

std::string CBoardState::RecordsJson(const std::string& since) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    std::string out = R"({"records":[)";
    bool first = true;
    for (const Record& r : m_records) {
        // Inclusive: a record from the very second given is kept. An empty time keeps them all.
        if (!since.empty() && r.time < since)
            continue;
        out += (first ? "" : ",") + RecordJson(r);
        first = false;
    }
    return out + R"(],"earlier":)" + std::to_string(m_dropped) + "}";
}

// Numbering and queueing happen under the caller's lock, so watchers get events in rising id
// order.
void CBoardState::Publish(const std::string& type, const std::string& data)
{
    const BoardEvent event{m_nextEvent++, NowMs(), type, data};
    // A watcher whose queue is full is dropped here; it never makes the station wait.
    std::erase_if(m_watchers, [&](const std::shared_ptr<CBoardWatcher>& w) { return !w->Push(event); });
}

std::shared_ptr<CBoardWatcher> CBoardState::Watch()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_closed || m_watchers.size() >= BOARD_MAX_WATCHERS)
        return nullptr;
    auto w = std::make_shared<CBoardWatcher>();
    // The full state is queued and the watcher registered under one lock, so no change can fall
    // between them. If the state gets id 7, the next change gets 8 and is not yet in that state.
    w->Push({m_nextEvent++, NowMs(), "state", StateJsonLocked()});
    m_watchers.push_back(w);
    return w;
}

// Ending the watcher wakes a reader blocked in Next. It does no harm if Publish has already
// dropped it.
void CBoardState::Unwatch(const std::shared_ptr<CBoardWatcher>& watcher)
{
    std::lock_guard<std::mutex> g(m_mutex);
    watcher->End();
    std::erase(m_watchers, watcher);
}

size_t CBoardState::Watchers() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_watchers.size();
}

void CBoardState::Close()
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Stays set, so Watch returns null from here on. Readers still holding a watcher see it ended.
    m_closed = true;
    for (auto& w : m_watchers)
        w->End();
    m_watchers.clear();
}

}  // namespace ostra::board
