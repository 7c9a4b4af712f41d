#include "sim/lib/ScriptedPort.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace ostra::sim {

namespace {

// Speeds a terminal accepts.
constexpr uint32_t STANDARD_BAUDS[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

bool IsStandardBaud(uint32_t baud)
{
    return std::find(std::begin(STANDARD_BAUDS), std::end(STANDARD_BAUDS), baud) != std::end(STANDARD_BAUDS);
}

// Bytes are taken as unsigned so that values from 0x80 up print as two digits. The buffer just
// holds a space, two digits and the terminator.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
        out += b;
    }
    return out;
}

}  // namespace

// ---- the tool's side ----------------------------------------------------------------------------

class ScriptedLine final : public serial::ISerialLine {
public:
    // Remembers the port's generation at opening. Unplug raises that number, so a line from before
    // an unplugging stays distinguishable from one opened after the port is back.
    ScriptedLine(ScriptedDriver& driver, ScriptedPort& port)
        : m_driver(driver), m_port(port), m_generation(port.m_generation)
    {
    }

    ~ScriptedLine() override
    {
        std::lock_guard<std::recursive_mutex> g(m_port.m_lock);
        // A dead line must not touch the port, which a newer line may have open by now; no close
        // event is logged for it either.
        if (!m_port.LineAlive(m_generation))
            return;
        m_port.DiscardArrived();
        m_port.m_open = false;
        m_port.m_baud = 0;
        // No call into the device: a test's device may already be gone when its port closes.
        m_driver.AddEvent(PortEvent::Kind::Close, m_port.m_name);
    }

    // A dead line, a port told to refuse and an unlisted speed all fail alike: the attempt is
    // logged and the previous speed stays in force.
    bool Configure(uint32_t baud) override
    {
        std::lock_guard<std::recursive_mutex> g(m_port.m_lock);
        if (!m_port.LineAlive(m_generation) || m_port.m_refusesSpeeds || !IsStandardBaud(baud)) {
            m_driver.AddEvent(PortEvent::Kind::BadBaud, m_port.m_name, baud);
            return false;
        }
        // The speed also decides whether an announcement is heard, since only a matching one lets
        // its bytes through.
        m_port.m_baud = baud;
        m_driver.AddEvent(PortEvent::Kind::Baud, m_port.m_name, baud);
        return true;
    }

    uint32_t Read(uint8_t* buffer, uint32_t count) override
    {
        std::lock_guard<std::recursive_mutex> g(m_port.m_lock);
        FakeClock& clock = m_port.m_clock;
        const uint64_t start = clock.Now();
        const uint64_t total =
            start + static_cast<uint64_t>(count) * serial::READ_TOTAL_MULTIPLIER_MS + serial::READ_TOTAL_CONSTANT_MS;
        if (!m_port.LineAlive(m_generation)) {
            clock.AdvanceTo(total);  // a dead line is waited out like a silent one
            return 0;
        }
        uint32_t got = 0;
        uint64_t end = total;
        uint64_t last = start;
        while (got < count) {
            const uint64_t deadline = got == 0 ? total : std::min(total, last + serial::READ_INTERVAL_MS);
            uint64_t at = 0;
            // A byte that would come at the deadline itself is too late: the read has ended.
            if (!m_port.NextArrival(at) || std::max(at, start) >= deadline) {
                end = deadline;
                break;
            }
            last = std::max(at, start);
            buffer[got++] = m_port.TakeNext();
            end = last;
        }
        clock.AdvanceTo(end);
        return got;
    }

    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        std::lock_guard<std::recursive_mutex> g(m_port.m_lock);
        if (!m_port.LineAlive(m_generation))
            return 0;  // a hung-up line refuses at once
        std::string bytes(reinterpret_cast<const char*>(buffer), count);
        // Recorded before the device sees the bytes, so that an answer sent in the same
        // millisecond is listed after its request.
        m_port.Record(Direction::ToDevice, m_port.Now(), bytes);
        // Runs on the caller's thread with the lock held, and the clock stands still meanwhile
        // unless the device moves it.
        if (m_port.m_device)
            m_port.m_device->OnWrite(m_port, bytes);
        return count;
    }

    void Purge() override
    {
        std::lock_guard<std::recursive_mutex> g(m_port.m_lock);
        // The tool's own output has reached the device already; only input is left to drop.
        if (m_port.LineAlive(m_generation))
            m_port.DiscardArrived();
    }

private:
    ScriptedDriver& m_driver;
    ScriptedPort& m_port;
    uint64_t m_generation;
};

// ---- one port -----------------------------------------------------------------------------------

ScriptedPort::ScriptedPort(std::string name, FakeClock& clock, std::recursive_mutex& lock)
    : m_name(std::move(name)), m_clock(clock), m_lock(lock)
{
}

uint32_t ScriptedPort::Baud() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_baud;
}

bool ScriptedPort::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_open;
}

// The delay counts from now and the gap separates the bytes: at 100 ms, a delay of 10 and a gap of
// 2 put three bytes at 110, 112 and 114.
void ScriptedPort::Send(std::string_view bytes, uint32_t delayMs, uint32_t gapMs)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (bytes.empty())
        return;
    const uint64_t first = Now() + delayMs;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const Arrival a{first + i * gapMs, static_cast<uint8_t>(bytes[i])};
        // Keeps the queue sorted by time, with bytes of equal time in the order they were sent.
        // The readers rely on this when they look only at the front.
        const auto at = std::upper_bound(m_input.begin(), m_input.end(), a.at,
                                         [](uint64_t t, const Arrival& x) { return t < x.at; });
        m_input.insert(at, a);
    }
    // The whole send makes one record entry, stamped with the arrival of its first byte.
    Record(Direction::ToTool, first, std::string(bytes));
}

// The first time is a reading of the clock, not a delay. A new call replaces the old pattern and
// starts from its first byte.
void ScriptedPort::Announce(std::string pattern, uint32_t periodMs, uint64_t firstAtMs, uint32_t announceBaud)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_announcement = std::move(pattern);
    // At least 1, because DiscardArrived divides by the period.
    m_announcePeriod = std::max<uint32_t>(periodMs, 1);
    m_announceBaud = announceBaud;
    m_nextAnnounce = firstAtMs;
    m_announcePos = 0;
}

void ScriptedPort::StopAnnouncing()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_announcement.clear();
}

// The port keeps the bare pointer, so the device must outlive its use or be replaced; null leaves
// the port without a device, and writes are then only recorded.
void ScriptedPort::SetDevice(IDevice* device)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_device = device;
}

// Kills the open line by raising the generation and drops all queued input. The device and the
// announcement stay set, and no close event is logged. A second call does nothing.
void ScriptedPort::Unplug()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_unplugged)
        return;
    m_unplugged = true;
    m_open = false;
    m_baud = 0;
    ++m_generation;
    m_input.clear();
}

// Only makes the port openable again; a line from before the unplugging does not come back to
// life.
void ScriptedPort::Plug()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_unplugged = false;
}

// Checked when a port is opened, so a line that is already open is not affected.
void ScriptedPort::SetHeldElsewhere(bool held)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_held = held;
}

void ScriptedPort::SetRefusesSpeeds(bool refuses)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_refusesSpeeds = refuses;
}

// Reports the earlier of the first queued byte and the next announcement byte; on a tie the queued
// byte wins. When it returns false, the time is not set.
bool ScriptedPort::NextArrival(uint64_t& at) const
{
    bool any = false;
    if (!m_input.empty()) {
        at = m_input.front().at;
        any = true;
    }
    if (!m_announcement.empty() && m_baud == m_announceBaud && (!any || m_nextAnnounce < at)) {
        at = m_nextAnnounce;
        any = true;
    }
    return any;
}

// Call only after NextArrival has returned true, as the queue is not checked for being empty. The
// choice between the two sources must match the one made there, or the byte would not belong to
// the reported time.
uint8_t ScriptedPort::TakeNext()
{
    const bool announcing = !m_announcement.empty() && m_baud == m_announceBaud;
    if (announcing && (m_input.empty() || m_nextAnnounce < m_input.front().at)) {
        const uint8_t b = static_cast<uint8_t>(m_announcement[m_announcePos++]);
        // The bytes of one pattern share one arrival time, and only its end moves the time on.
        // With "AB", a period of 20 and a start at 100, both letters come at 100 and the next A at
        // 120.
        if (m_announcePos == m_announcement.size()) {
            m_announcePos = 0;
            m_nextAnnounce += m_announcePeriod;
        }
        return b;
    }
    const uint8_t b = m_input.front().byte;
    m_input.pop_front();
    return b;
}

void ScriptedPort::DiscardArrived()
{
    const uint64_t now = Now();
    while (!m_input.empty() && m_input.front().at <= now)
        m_input.pop_front();
    if (!m_announcement.empty() && m_nextAnnounce <= now) {
        // Jumps to the first announcement strictly after now: next at 100, period 20 and now 145
        // give (45 / 20 + 1) * 20 = 60, so 160. A half-read pattern starts over. This happens at
        // any speed.
        m_nextAnnounce += ((now - m_nextAnnounce) / m_announcePeriod + 1) * m_announcePeriod;
        m_announcePos = 0;
    }
}

// Stores the port's speed at the time of the call. The caller must hold the lock.
void ScriptedPort::Record(Direction dir, uint64_t at, std::string bytes)
{
    m_record.push_back(WireBytes{dir, at, m_baud, std::move(bytes)});
}

// Entries are kept in call order, but a delayed send carries a future time, so a copy is sorted by
// time. The stable sort leaves entries of the same millisecond in call order.
std::vector<WireBytes> ScriptedPort::Conversation() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<WireBytes> out = m_record;
    std::stable_sort(out.begin(), out.end(), [](const WireBytes& a, const WireBytes& b) { return a.atMs < b.atMs; });
    return out;
}

std::string ScriptedPort::ToolBytes() const
{
    std::string out;
    for (const WireBytes& w : Conversation())
        if (w.dir == Direction::ToDevice)
            out += w.bytes;
    return out;
}

std::string ScriptedPort::DeviceBytes() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<Arrival> all;
    for (const WireBytes& w : m_record)
        if (w.dir == Direction::ToTool)
            for (size_t i = 0; i < w.bytes.size(); ++i)
                all.push_back(Arrival{w.atMs, static_cast<uint8_t>(w.bytes[i])});
    // Sends with gaps may interleave; equal times keep the order of sending.
    std::stable_sort(all.begin(), all.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    std::string out;
    for (const Arrival& a : all)
        out += static_cast<char>(a.byte);
    return out;
}

// One line per entry, for instance "   120 > 41 42 @9600" for a write; the speed is shown only for
// the tool's side. Announcement bytes do not appear, because TakeNext records nothing.
std::string ScriptedPort::Transcript() const
{
    std::string out;
    char head[48];
    for (const WireBytes& w : Conversation()) {
        std::snprintf(head, sizeof head, "%6llu %c ", static_cast<unsigned long long>(w.atMs),
                      w.dir == Direction::ToDevice ? '>' : '<');
        out += head + Hex(w.bytes);
        if (w.dir == Direction::ToDevice)
            out += " @" + std::to_string(w.baud);
        out += '\n';
    }
    return out;
}

// ---- the driver ---------------------------------------------------------------------------------

std::string PortEvent::Text() const
{
    switch (kind) {
    case Kind::Open: return "open " + port;
    case Kind::Refused: return "refused " + port;
    case Kind::Baud: return "baud " + port + " " + std::to_string(baud);
    case Kind::BadBaud: return "bad baud " + port + " " + std::to_string(baud);
    case Kind::Close: return "close " + port;
    }
    return {};
}

// The reference stays valid as more ports are added, because the list holds pointers and not the
// ports themselves.
ScriptedPort& ScriptedDriver::AddPort(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_ports.push_back(std::make_unique<ScriptedPort>(name, m_clock, m_lock));
    return *m_ports.back();
}

ScriptedPort& ScriptedDriver::Port(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto& p : m_ports)
        if (p->Name() == name)
            return *p;
    throw std::out_of_range("no scripted port " + name);
}

std::unique_ptr<serial::ISerialLine> ScriptedDriver::Open(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto& p : m_ports) {
        if (p->Name() != name)
            continue;
        if (p->m_unplugged || p->m_held || p->m_open)
            break;
        p->m_open = true;
        p->m_baud = 0;
        AddEvent(PortEvent::Kind::Open, name);
        auto line = std::make_unique<ScriptedLine>(*this, *p);
        if (p->m_device)
            p->m_device->OnOpen(*p);
        return line;
    }
    AddEvent(PortEvent::Kind::Refused, name);
    return nullptr;
}

// Lists unplugged and held ports as well, so a listed name may still be refused by Open.
std::vector<std::string> ScriptedDriver::SystemPorts()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<std::string> names;
    for (auto& p : m_ports)
        names.push_back(p->Name());
    return names;
}

void ScriptedDriver::SetPosition(const std::string& name, const std::string& position)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_positions[name] = position;
}

serial::PortDetails ScriptedDriver::Describe(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    serial::PortDetails d;
    const auto it = m_positions.find(name);
    if (it != m_positions.end())
        d.position = it->second;
    return d;
}

std::vector<PortEvent> ScriptedDriver::Events() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_events;
}

std::vector<std::string> ScriptedDriver::EventLog() const
{
    std::vector<std::string> out;
    for (const PortEvent& e : Events())
        out.push_back(e.Text());
    return out;
}

void ScriptedDriver::AddEvent(PortEvent::Kind kind, const std::string& port, uint32_t baud)
{
    m_events.push_back(PortEvent{kind, port, baud, m_clock.Now()});
}

// ---- devices ------------------------------------------------------------------------------------

DeviceScript& DeviceScript::Expect(std::string_view bytes)
{
    // An empty expectation is dropped, since OnWrite finishes a step only when its position
    // reaches the size after counting a byte, which never happens for size 0.
    if (!bytes.empty())
        m_steps.push_back(Step{Step::Kind::Expect, std::string(bytes)});
    return *this;
}

DeviceScript& DeviceScript::ExpectAny(size_t count)
{
    if (count > 0)
        m_steps.push_back(Step{Step::Kind::Any, {}, count});
    return *this;
}

DeviceScript& DeviceScript::Reply(std::string_view bytes, uint32_t delayMs, uint32_t gapMs)
{
    m_steps.push_back(Step{Step::Kind::Reply, std::string(bytes), 0, delayMs, gapMs});
    return *this;
}

DeviceScript& DeviceScript::Unplug()
{
    m_steps.push_back(Step{Step::Kind::Unplug, {}});
    return *this;
}

// Carries out replies and unpluggings until a step that waits for input, the end of the script or
// an error. Delays of consecutive replies all count from the same moment, so after a delay of 10
// one of 5 arrives first.
void DeviceScript::RunActions(ScriptedPort& port)
{
    while (m_error.empty() && m_step < m_steps.size()) {
        const Step& s = m_steps[m_step];
        if (s.kind == Step::Kind::Reply)
            port.Send(s.bytes, s.delayMs, s.gapMs);
        else if (s.kind == Step::Kind::Unplug)
            port.Unplug();
        else
            return;
        ++m_step;
    }
}

// Replies at the head of the script go out on opening. The position is not reset, so a reopened
// port continues the script where it stood.
void DeviceScript::OnOpen(ScriptedPort& port)
{
    RunActions(port);
}

// Checks byte by byte and keeps its position between calls, so one expectation may be spread over
// several writes and one write may cover several steps. The first mismatch is kept as the error
// and stops the script for good.
void DeviceScript::OnWrite(ScriptedPort& port, const std::string& bytes)
{
    for (unsigned char b : bytes) {
        if (!m_error.empty())
            return;
        char text[160];
        if (m_step >= m_steps.size()) {
            std::snprintf(text, sizeof text, "unexpected byte 0x%02X after the last step, at %llu ms", b,
                          static_cast<unsigned long long>(port.Now()));
            m_error = text;
            return;
        }
        Step& s = m_steps[m_step];
        if (s.kind == Step::Kind::Expect && static_cast<unsigned char>(s.bytes[m_pos]) != b) {
            std::snprintf(text, sizeof text, "step %zu: byte %zu of %s is 0x%02X, expected 0x%02X, at %llu ms",
                          m_step, m_pos, Hex(s.bytes).c_str(), b, static_cast<unsigned char>(s.bytes[m_pos]),
                          static_cast<unsigned long long>(port.Now()));
            m_error = text;
            return;
        }
        const size_t size = s.kind == Step::Kind::Expect ? s.bytes.size() : s.count;
        if (++m_pos == size) {
            // Position and step move on before the actions run, since RunActions starts at the
            // current step and the next input byte must be compared from the start of its own.
            m_pos = 0;
            ++m_step;
            RunActions(port);
        }
    }
}

std::string ByteSource::Take(size_t count)
{
    // The inner minimum keeps the subtraction from wrapping below zero. With 10 bytes, position 8
    // and a count of 5, only 2 are returned.
    const size_t n = std::min(count, m_size - std::min(m_pos, m_size));
    std::string out(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return out;
}

// Every write uses up one control byte: the low four bits give the number of answer bytes, the
// high four pick the delay. 0x23 sends 3 bytes after the delay at index 2, a low half of 15 echoes
// the write, and 0 stays silent. An exhausted source gives no answer.
void SourceDevice::OnWrite(ScriptedPort& port, const std::string& bytes)
{
    constexpr unsigned COUNT_BITS = 0x0F;
    constexpr unsigned ECHO = 0x0F;
    constexpr unsigned DELAY_SHIFT = 4;
    if (m_source.Empty())
        return;
    const uint8_t control = m_source.Next();
    const unsigned count = control & COUNT_BITS;
    const uint32_t delay = SOURCE_DELAYS_MS[control >> DELAY_SHIFT];
    if (count == ECHO)
        port.Send(bytes, delay);
    else if (count > 0)
        port.Send(m_source.Take(count), delay);
}

}  // namespace ostra::sim
