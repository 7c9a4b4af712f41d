// The query dialogues on a scripted port and a fake clock: every byte both ways, the results and the
// time each dialogue takes, with no real waiting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/DevicePanel.h"
#include "link/Link.h"
#include "link/Queries.h"
#include "serial/SerialPort.h"
#include "sim/lib/ScriptedPort.h"
#include "wire/Wire.h"
#include "tests/dialogue_support.h"

using namespace ostra;

using namespace ostra::sim;

namespace {

using namespace dialoguetest;

constexpr uint32_t kAnnouncePeriod = 1;
// A wake-up with the device announcing every millisecond: the settle, then the next announcement.
constexpr uint64_t kScanMs = wire::TO_SCAN_SETTLE + kAnnouncePeriod;
constexpr uint32_t kDelay = 3;  // the device's usual reply delay

// The end of a wait of timeoutMs for count bytes with nothing arriving: the check comes before
// each low-level read of 10 x count + 50 ms, so the last read started inside the time-out runs out.
constexpr uint64_t SilentWait(uint32_t timeoutMs, uint32_t count)
{
    const uint64_t read = 10ull * count + 50;
    return (timeoutMs + read - 1) / read * read;
}
static_assert(SilentWait(100, 1) == 120 && SilentWait(50, 1) == 60 && SilentWait(100, 3) == 160);

std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); }

// The download's two queries asked alone.
const link::VersionQuery& DbQuery() { return *link::VersionQueryFor(wire::W_VBD); }
const link::VersionQuery& SoundQuery() { return *link::VersionQueryFor(wire::W_VVR); }

// A device on one port, announcing at the announce speed, with the tool's port object.
struct Bench {
    FakeClock clock;
    ScriptedDriver driver{clock};
    ScriptedPort& com = driver.AddPort(kPort);
    DeviceScript dev;
    serial::CSerialPort port{driver, clock};

    explicit Bench(bool announcing = true)
    {
        if (announcing)
            com.Announce(std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), kAnnouncePeriod);
        com.SetDevice(&dev);
        port.SetPortList({kPort});
    }
    void ExpectScriptDone()
    {
        EXPECT_EQ(dev.Error(), "") << com.Transcript();
        EXPECT_TRUE(dev.Finished()) << com.Transcript();
    }
    // Each exchange that opened the port at the link speed released it when it ended: the next scan
    // opens the port its settle time after that close (a port left open would close at that open).
    void ExpectClosedAfterEachExchange()
    {
        const auto events = driver.Events();
        for (size_t i = 1; i + 1 < events.size(); ++i) {
            const bool linkClose = events[i].kind == PortEvent::Kind::Close &&
                                   events[i - 1].kind == PortEvent::Kind::Baud && events[i - 1].baud == wire::LINK_BAUD;
            if (linkClose && events[i + 1].atMs != events[i].atMs + wire::TO_SCAN_SETTLE)
                ADD_FAILURE() << "port closed at " << events[i].atMs << " by the next open";
        }
        EXPECT_FALSE(port.IsOpen());
    }
};

// How the device answers one query exchange; an empty field is silence from there on.
struct Answers {
    std::string syn = wire::W_SYN;
    std::string dat = wire::W_DAT;
    std::string payload;
    std::string confirm = kAck;
    std::string endAck = kAck;
    uint32_t delay = kDelay;
};

// Appends one query exchange as the tool must carry it out: wake-up, "SYN", the command, ACK for
// "DAT" and NAK for any other answer, the payload's echo in full, "END". `echo` overrides the
// echo when the payload came short.
void AddQuery(DeviceScript& d, const char* command, const Answers& a, bool wake = true, std::string echo = {})
{
    if (wake)
        d.Expect(kWake);
    d.Expect(wire::W_SYN);
    if (a.syn.empty())
        return;
    d.Reply(a.syn, a.delay);
    if (a.syn != wire::W_SYN)
        return;
    d.Expect(command);
    if (a.dat.empty())
        return;
    d.Reply(a.dat, a.delay);
    if (a.dat != wire::W_DAT) {
        d.Expect(kNak);
        return;
    }
    d.Expect(kAck);
    if (a.payload.empty())
        return;
    d.Reply(a.payload, a.delay);
    if (echo.empty())
        d.Expect(a.payload);
    else
        d.Expect(echo);
    if (a.confirm.empty())
        return;
    d.Reply(a.confirm, a.delay);
    if (a.confirm != kAck)
        return;
    d.Expect(wire::W_END);
    if (!a.endAck.empty())
        d.Reply(a.endAck, a.delay);
}

Answers Payload(const std::string& p)
{
    Answers a;
    a.payload = p;
    return a;
}

}  // namespace

// ---- the query frame -----------------------------------------------------------------------------

TEST(LinkDialogue, QueryExchange)
{
    const std::string payload = "\x05\x0C";
    auto with = [&](auto change) {
        Answers a = Payload(payload);
        change(a);
        return a;
    };
    struct Case {
        const char* name;
        const char* command;
        Answers device;
        const link::QueryTimeouts* timeouts;
        link::QueryResult result;
        uint64_t ms;          // from the "SYN" to the end of the exchange
        std::string payload;  // expected payload when the result says it is valid
        std::string echo = {};  // the echo when it differs from the payload
        uint32_t lateDatMs = 0;  // a "DAT" that comes after this long, past the silence
    };
    const uint64_t d = kDelay;
    const Case cases[] = {
        {"success", wire::W_SWV, Payload(payload), &link::QUERY_TIMEOUTS, link::QueryResult::Ok, 5 * d, payload},
        {"no handshake echo", wire::W_SWV, with([](Answers& a) { a.syn = ""; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::NoSynEcho, SilentWait(wire::TO_SYN_ECHO, 3), ""},
        {"wrong handshake echo", wire::W_SWV, with([](Answers& a) { a.syn = "SYX"; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::NoSynEcho, d, ""},
        {"wrong answer gets NAK", wire::W_SWV, with([](Answers& a) { a.dat = "DAX"; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::DatWrong, 2 * d, ""},
        {"NAK answer gets NAK", wire::W_SWV, with([](Answers& a) { a.dat = kNak; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::DatWrong, 2 * d + 50, ""},  // one byte ends the read after the 50 ms interval
        {"short DA gets NAK", wire::W_SWV, with([](Answers& a) { a.dat = "DA"; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::DatWrong, 2 * d + 50, ""},
        {"silence gets nothing", wire::W_SWV, with([](Answers& a) { a.dat = ""; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::DatSilence, d + SilentWait(wire::TO_DAT, 3), ""},
        {"no payload", wire::W_SWV, with([](Answers& a) { a.payload = ""; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::NoPayload, 2 * d + SilentWait(wire::TO_PAYLOAD, 2), ""},
        {"short payload reads as zero-filled and is echoed so", wire::W_SWV,
         with([](Answers& a) { a.payload = "\x05"; }), &link::QUERY_TIMEOUTS, link::QueryResult::Ok, 5 * d + 50,
         std::string("\x05\x00", 2), std::string("\x05\x00", 2)},
        {"echo refused", wire::W_SWV, with([](Answers& a) { a.confirm = kNak; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::NoConfirm, 4 * d, payload},
        {"no confirmation", wire::W_SWV, with([](Answers& a) { a.confirm = ""; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::NoConfirm, 3 * d + SilentWait(wire::TO_PAYLOAD, 1), payload},
        {"END not acknowledged", wire::W_SWV, with([](Answers& a) { a.endAck = ""; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::NoEndAck, 4 * d + SilentWait(wire::TO_END_ACK, 1), payload},
        {"END answered with NAK", wire::W_SWV, with([](Answers& a) { a.endAck = kNak; }), &link::QUERY_TIMEOUTS,
         link::QueryResult::NoEndAck, 5 * d, payload},
        {"slow DAT is silence for a quick query", wire::W_VVR, with([](Answers& a) { a.dat = ""; }),
         &link::QUERY_TIMEOUTS, link::QueryResult::DatSilence, d + SilentWait(wire::TO_DAT, 3), "", "", 500},
        {"slow replies within the sound query's time", wire::W_VVR, with([](Answers& a) { a.delay = 150; }),
         &link::VVR_TIMEOUTS, link::QueryResult::Ok, 5 * 150, payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        AddQuery(b.dev, c.command, c.device, false, c.echo);
        if (c.lateDatMs)
            b.dev.Reply(wire::W_DAT, c.lateDatMs);
        b.port.m_szPortName = kPort;
        uint8_t payloadBuf[2] = {0xAA, 0xAA};
        EXPECT_EQ(link::QueryExchange(b.port, c.command, payloadBuf, 2, *c.timeouts), c.result);
        EXPECT_EQ(b.clock.Now(), c.ms);
        EXPECT_TRUE(b.port.IsOpen()) << "the caller closes the port";
        b.port.Close();
        b.ExpectScriptDone();
        if (!c.payload.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(payloadBuf), 2), c.payload);
            // The echo goes back in one write of the payload's full length.
            const std::string echo = c.echo.empty() ? c.payload : c.echo;
            bool oneWrite = false;
            for (const WireBytes& w : b.com.Conversation())
                oneWrite |= w.dir == Direction::ToDevice && w.bytes == echo;
            EXPECT_TRUE(oneWrite);
        }
    }
}

TEST(LinkDialogue, BytesBetweenEchoAndCommandArePurged)
{
    Bench b;
    b.dev.Expect(wire::W_SYN).Reply("SYNzz", kDelay).Reply("DAT", 200);  // the stray "DAT" comes too late
    b.dev.Expect(wire::W_SWV).Reply("DAT", kDelay).Expect(kAck).Reply("\x05\x0C", kDelay).Expect("\x05\x0C");
    b.dev.Reply(kAck, kDelay).Expect(wire::W_END).Reply(kAck, kDelay);
    b.port.m_szPortName = kPort;
    uint8_t payload[2] = {};
    // The purge after the echo drops "zz"; the command's answer is then read fresh.
    EXPECT_EQ(link::QueryExchange(b.port, wire::W_SWV, payload, 2, link::QUERY_TIMEOUTS), link::QueryResult::Ok);
    b.ExpectScriptDone();
}

TEST(LinkDialogue, ByteBeforeTheEchoFailsTheHandshake)
{
    Bench b;
    b.dev.Reply("x", 1).Expect(wire::W_SYN).Reply(wire::W_SYN, 60);  // "x" arrives after the open's purge
    b.port.m_szPortName = kPort;
    EXPECT_EQ(link::OpenAndHandshake(b.port, wire::TO_SYN_ECHO), link::Opening::NoSynEcho);
    b.ExpectScriptDone();
}

TEST(LinkDialogue, FailedOpenIsASilentHandshake)
{
    Bench b;
    b.port.m_szPortName = "COM9";
    uint8_t payload[2] = {};
    EXPECT_EQ(link::QueryExchange(b.port, wire::W_SWV, payload, 2, link::QUERY_TIMEOUTS), link::QueryResult::NoSynEcho);
    EXPECT_FALSE(b.port.IsOpen());
    EXPECT_EQ(b.clock.Now(), wire::TO_SYN_ECHO) << "a closed port waits the time-out out";
}

// Every wait of the queries: a reply that comes 1 ms before the last read inside the time-out has
// run out is taken, one at that moment is not.
TEST(LinkDialogue, TimeoutEdges)
{
    struct Case {
        const char* name;
        const char* command;
        const link::QueryTimeouts* timeouts;
        int step;  // 0 "SYN" echo, 1 "DAT", 2 payload, 3 confirmation, 4 END's ACK
        uint32_t timeoutMs;
        uint32_t count;
    };
    const Case cases[] = {
        {"SYN echo", wire::W_SWV, &link::QUERY_TIMEOUTS, 0, wire::TO_SYN_ECHO, 3},
        {"DAT", wire::W_VBD, &link::QUERY_TIMEOUTS, 1, wire::TO_DAT, 3},
        {"payload", wire::W_VSF, &link::QUERY_TIMEOUTS, 2, wire::TO_PAYLOAD, 2},
        {"confirmation", wire::W_VDF, &link::QUERY_TIMEOUTS, 3, wire::TO_PAYLOAD, 1},
        {"END ACK", wire::W_SWV, &link::QUERY_TIMEOUTS, 4, wire::TO_END_ACK, 1},
        {"VVR SYN echo", wire::W_VVR, &link::VVR_TIMEOUTS, 0, wire::TO_SYN_ECHO_SLOW, 3},
        {"VVR DAT", wire::W_VVR, &link::VVR_TIMEOUTS, 1, wire::TO_DAT_VVR, 3},
        {"VVR payload", wire::W_VVR, &link::VVR_TIMEOUTS, 2, wire::TO_PAYLOAD_VVR, 2},
        {"VVR confirmation", wire::W_VVR, &link::VVR_TIMEOUTS, 3, wire::TO_PAYLOAD_VVR, 1},
        {"VVR END ACK", wire::W_VVR, &link::VVR_TIMEOUTS, 4, wire::TO_END_ACK_SLOW, 1},
    };
    const link::QueryResult failing[] = {link::QueryResult::NoSynEcho, link::QueryResult::DatSilence,
                                         link::QueryResult::NoPayload, link::QueryResult::NoConfirm,
                                         link::QueryResult::NoEndAck};
    for (const Case& c : cases) {
        const uint64_t edge = SilentWait(c.timeoutMs, c.count);
        for (const bool inTime : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inTime ? " in time" : " too late"));
            const uint32_t delay = static_cast<uint32_t>(inTime ? edge - 1 : edge);
            const std::string payloadBytes("\x07\x00", 2);
            Bench b;
            // Built by hand: one reply at the edge, the rest at once.
            const std::string replies[] = {wire::W_SYN, wire::W_DAT, payloadBytes, kAck, kAck};
            const std::string after[] = {c.command, kAck, payloadBytes, wire::W_END, ""};
            b.dev.Expect(wire::W_SYN);
            for (int s = 0; s < 5; ++s) {
                b.dev.Reply(replies[s], s == c.step ? delay : 0);
                if (s == c.step && !inTime)
                    break;
                if (!after[s].empty())
                    b.dev.Expect(after[s]);
            }
            b.port.m_szPortName = kPort;
            uint8_t payload[2] = {};
            const link::QueryResult r = link::QueryExchange(b.port, c.command, payload, 2, *c.timeouts);
            EXPECT_EQ(r, inTime ? link::QueryResult::Ok : failing[c.step]);
            // A reply in time ends the wait when it arrives (a whole word or payload at once).
            EXPECT_EQ(b.clock.Now(), inTime ? edge - 1 : edge);
            b.ExpectScriptDone();
        }
    }
}

// ---- reading the versions --------------------------------------------------------------------------

namespace {

struct Query {
    const char* command;
    Answers answers;
};

Query Ok(const char* command, const std::string& payload) { return {command, Payload(payload)}; }
Query Silent(const char* command)
{
    Answers a;
    a.dat = "";
    return {command, a};
}

}  // namespace

TEST(LinkDialogue, ReadDeviceVersions)
{
    const std::string dsp42 = Le16(42), gps100 = Le16(100);
    const std::string date = "\x28\x78\x33\x01";  // 20150312
    struct Case {
        const char* name;
        std::vector<Query> exchanges;  // every exchange the tool must carry out, repeats included
        bool connected;
        uint8_t model;
        std::string ui, dsp, gps;     // the versions kept
        std::string modelText, dspText, gpsText, dbText;
    };
    const Case cases[] = {
        {"M7",
         {Ok(wire::W_SWV, "\x05\x0C"), Ok(wire::W_VDF, dsp42), Ok(wire::W_VSF, gps100), Ok(wire::W_VBD, date)},
         true,
         3,
         "5",
         "42",
         "100",
         "M7",
         "042.",
         "100",
         ",2015/03/12"},
        {"M5 stops after VDF",
         {Ok(wire::W_SWV, "\x78\x04"), Ok(wire::W_VDF, dsp42)},
         true,
         1,
         "120",
         "42",
         "",
         "M5",
         "042.",
         "000",
         ",000"},
        {"M7 Aurel",
         {Ok(wire::W_SWV, "\x05\x10"), Ok(wire::W_VDF, dsp42), Ok(wire::W_VSF, gps100), Ok(wire::W_VBD, Le32(7))},
         true,
         4,
         "5",
         "42",
         "100",
         "M7 Aurel",
         "042.",
         "100",
         "0.07"},
        {"model 2 is connected with model 0",
         {Ok(wire::W_SWV, "\x05\x08"), Ok(wire::W_VDF, dsp42), Ok(wire::W_VSF, gps100), Ok(wire::W_VBD, date)},
         true,
         0,
         "5",
         "42",
         "100",
         "___",
         "042.",
         "100",
         ",---"},
        {"model 5 likewise",
         {Ok(wire::W_SWV, "\x05\x14"), Ok(wire::W_VDF, dsp42), Ok(wire::W_VSF, gps100), Ok(wire::W_VBD, date)},
         true,
         0,
         "5",
         "42",
         "100",
         "___",
         "042.",
         "100",
         ",---"},
        {"UI version 0 fails without a repeat",
         {Ok(wire::W_SWV, std::string("\x00\x0C", 2)), Ok(wire::W_VDF, dsp42), Ok(wire::W_VSF, gps100),
          Ok(wire::W_VBD, date)},
         false,
         0,
         "0",
         "42",
         "100",
         "___",
         "042.",
         "100",
         ",---"},
        {"SWV repeated once, then a bad date is not",
         {Silent(wire::W_SWV), Ok(wire::W_SWV, "\x05\x0C"), Ok(wire::W_VDF, dsp42), Ok(wire::W_VSF, gps100),
          Ok(wire::W_VBD, Le32(20131231))},
         true,
         3,
         "5",
         "42",
         "100",
         "M7",
         "042.",
         "100",
         ",---"},
        {"DSP version 0 uses up the repeat",
         {Ok(wire::W_SWV, "\x05\x0C"), Ok(wire::W_VDF, std::string("\x00\x04", 2)), Silent(wire::W_VSF),
          Ok(wire::W_VBD, date)},
         true,
         3,
         "5",
         "0",
         "0",
         "M7",
         "___.",
         "___",
         ",2015/03/12"},
        {"GPS version 0 of an M7",
         {Ok(wire::W_SWV, "\x05\x0C"), Ok(wire::W_VDF, dsp42), Ok(wire::W_VSF, Le16(0x400)), Ok(wire::W_VBD, date)},
         true,
         3,
         "5",
         "42",
         "0",
         "M7",
         "042.",
         "___",
         ",2015/03/12"},
        {"VSF is the one repeated",
         {Ok(wire::W_SWV, "\x05\x0C"), Ok(wire::W_VDF, dsp42), Silent(wire::W_VSF), Ok(wire::W_VSF, gps100),
          Silent(wire::W_VBD)},
         true,
         3,
         "5",
         "42",
         "100",
         "M7",
         "042.",
         "100",
         ",---"},
        {"the repeat is the whole exchange, wake-up included",
         {Ok(wire::W_SWV, "\x05\x0C"), Ok(wire::W_VDF, dsp42), Ok(wire::W_VSF, gps100), Ok(wire::W_VBD, Le32(20131231)),
          Ok(wire::W_VBD, date)},
         true,
         3,
         "5",
         "42",
         "100",
         "M7",
         "042.",
         "100",
         ",2015/03/12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        uint64_t ms = 0;
        for (const Query& q : c.exchanges) {
            AddQuery(b.dev, q.command, q.answers);
            ms += kScanMs + (q.answers.dat.empty() ? kDelay + SilentWait(wire::TO_DAT, 3) : 5 * kDelay);
        }
        app::CDevicePanel panel;
        EXPECT_EQ(link::ReadDeviceVersions(b.port, panel), c.connected);
        b.ExpectScriptDone();
        b.ExpectClosedAfterEachExchange();
        EXPECT_EQ(b.clock.Now(), ms);
        EXPECT_EQ(panel.Model(), c.model);
        EXPECT_EQ(panel.Version(wire::Component::Ui), c.ui);
        EXPECT_EQ(panel.Version(wire::Component::Dsp), c.dsp);
        EXPECT_EQ(panel.Version(wire::Component::Gps), c.gps);
        EXPECT_EQ(panel.Text(app::DeviceField::Model), c.modelText);
        EXPECT_EQ(panel.Text(app::DeviceField::Dsp), c.dspText);
        EXPECT_EQ(panel.Text(app::DeviceField::Gps), c.gpsText);
        EXPECT_EQ(panel.Text(app::DeviceField::Db), c.dbText);
    }
}

TEST(LinkDialogue, VersionZeroShowsPlaceholders)
{
    Bench b;
    AddQuery(b.dev, wire::W_SWV, Payload(std::string("\x00\x0C", 2)));
    AddQuery(b.dev, wire::W_VDF, Payload(Le16(42)));
    AddQuery(b.dev, wire::W_VSF, Payload(Le16(100)));
    AddQuery(b.dev, wire::W_VBD, Payload(Le32(20150312)));
    app::CDevicePanel panel;
    EXPECT_FALSE(link::ReadDeviceVersions(b.port, panel));
    EXPECT_EQ(panel.Text(app::DeviceField::Ui), "___.");
    EXPECT_EQ(panel.Text(app::DeviceField::Model), "___");
    b.ExpectScriptDone();
}

TEST(LinkDialogue, DatabaseValueRules)
{
    struct Case {
        uint16_t swv;  // model in bits 10 to 15, UI version 5
        uint32_t db;
        const char* text;
        int exchanges;
    };
    const Case cases[] = {
        {0x0C05, 20131231, ",---", 2},  // impossible date takes the repeat
        {0x0C05, 21141231, ",2114/12/31", 1},
        {0x0C05, 20140101, ",2014/01/01", 1},
        {0x0C05, 21150101, ",---", 2},
        {0x0C05, 20150132, ",---", 2},
        {0x0C05, 1234567, ",---", 2},  // not 8 digits
        {0x0C05, 0xFFFFFFFF, ",---", 2},  // -1 as a signed number
        {0x1005, 12345, ",---", 2},    // five digits
        {0x1005, 1234, "12.34", 1},
        {0x1005, 0, "0.00", 1},
        {0x1005, 65537, "0.01", 1},    // only the low 16 bits count
        {0x1005, 0x0001FFFF, ",---", 2},  // 65535: five digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.swv >> 10) + "/" + std::to_string(c.db));
        Bench b;
        AddQuery(b.dev, wire::W_SWV, Payload(Le16(c.swv)));
        AddQuery(b.dev, wire::W_VDF, Payload(Le16(42)));
        AddQuery(b.dev, wire::W_VSF, Payload(Le16(100)));
        for (int i = 0; i < c.exchanges; ++i)
            AddQuery(b.dev, wire::W_VBD, Payload(Le32(c.db)));
        app::CDevicePanel panel;
        EXPECT_TRUE(link::ReadDeviceVersions(b.port, panel));
        EXPECT_EQ(panel.Text(app::DeviceField::Db), c.text);
        b.ExpectScriptDone();
    }
}

TEST(LinkDialogue, NoDeviceReadsDisconnected)
{
    Bench b(false);
    app::CDevicePanel panel;
    EXPECT_FALSE(link::ReadDeviceVersions(b.port, panel));
    for (wire::Component which : {wire::Component::Ui, wire::Component::Dsp, wire::Component::Gps})
        EXPECT_EQ(panel.Version(which), link::NO_DEVICE_VERSION);
    EXPECT_EQ(panel.Text(app::DeviceField::Gps), "___");
    EXPECT_EQ(panel.Text(app::DeviceField::Db), ",---");
    EXPECT_EQ(b.com.ToolBytes(), "") << "nothing is sent without an announcement";
    // Five scans (one query repeated), each the settle and one silent 60 ms read of the one port.
    EXPECT_EQ(b.clock.Now(), 5 * (wire::TO_SCAN_SETTLE + SilentWait(wire::TO_ANNOUNCE, 1)));
    EXPECT_FALSE(b.port.IsOpen());
}

// ---- the download's two queries --------------------------------------------------------------------

TEST(LinkDialogue, DatabaseVersionAskedAlone)
{
    struct Case {
        const char* name;
        Answers device;
        std::string text;
    };
    auto with = [](std::string payload, auto change) {
        Answers a = Payload(payload);
        change(a);
        return a;
    };
    auto none = [](Answers&) {};
    const Case cases[] = {
        {"date", Payload(Le32(20150312)), "20150312"},
        {"month 13", Payload(Le32(20151340)), "000000"},
        {"version", Payload(std::string("\x7B\0\0\0", 4)), "123"},
        {"negative, 8 characters", Payload(Le32(static_cast<uint32_t>(-1234567))), "000000"},
        {"negative, short", Payload(Le32(0xFFFFFFFF)), "-1"},
        {"silence", with(Le32(20150312), [](Answers& a) { a.dat = ""; }), "000000"},
        {"wrong answer", with(Le32(20150312), [](Answers& a) { a.dat = "XXX"; }), "000000"},
        {"END not acknowledged", with(Le32(20150312), [](Answers& a) { a.endAck = kNak; }), "000000"},
        {"echo refused", with(Le32(20150312), [](Answers& a) { a.confirm = kNak; }), "000000"},
        {"nine digits", with(Le32(201503120), none), "201503120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        AddQuery(b.dev, wire::W_VBD, c.device);
        EXPECT_EQ(link::AskVersion(b.port, DbQuery()), c.text);
        EXPECT_FALSE(b.port.IsOpen());
        b.ExpectScriptDone();
    }
    Bench nobody(false);
    EXPECT_EQ(link::AskVersion(nobody.port, DbQuery()), "000000");
    EXPECT_EQ(nobody.com.ToolBytes(), "");
}

TEST(LinkDialogue, SoundVersionAskedAlone)
{
    struct Case {
        const char* name;
        Answers device;
        std::string text;
        bool leftOpen;
        uint64_t ms;  // after the wake-up
    };
    auto sound = [](auto change) {
        Answers a = Payload(std::string("\x07\x00", 2));
        change(a);
        return a;
    };
    const uint64_t d = kDelay;
    const Case cases[] = {
        {"fully answered", sound([](Answers&) {}), "7", true, 5 * d},
        {"wrong answer", sound([](Answers& a) { a.dat = "XYZ"; }), "00", false, 2 * d},
        {"NAK answer", sound([](Answers& a) { a.dat = kNak; }), "00", false, 2 * d + 50},
        {"silence", sound([](Answers& a) { a.dat = ""; }), "000", false, d + SilentWait(wire::TO_DAT_VVR, 3)},
        {"no SYN echo", sound([](Answers& a) { a.syn = ""; }), "000", false, SilentWait(wire::TO_SYN_ECHO_SLOW, 3)},
        {"no payload", sound([](Answers& a) { a.payload = ""; }), "000", false,
         2 * d + SilentWait(wire::TO_PAYLOAD_VVR, 2)},
        {"echo refused: the version stands", sound([](Answers& a) { a.confirm = kNak; }), "7", false, 4 * d},
        {"no final ACK", sound([](Answers& a) { a.endAck = ""; }), "7", false,
         4 * d + SilentWait(wire::TO_END_ACK_SLOW, 1)},
        {"255", Payload("\xFF\x01"), "255", true, 5 * d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        AddQuery(b.dev, wire::W_VVR, c.device);
        EXPECT_EQ(link::AskVersion(b.port, SoundQuery()), c.text);
        EXPECT_EQ(b.port.IsOpen(), c.leftOpen);
        EXPECT_EQ(b.clock.Now(), kScanMs + c.ms);
        b.ExpectScriptDone();
    }
}

TEST(LinkDialogue, SoundVersionWithoutAnnouncementUsesTheLastPort)
{
    Bench b(false);
    b.port.m_szPortName = kPort;
    AddQuery(b.dev, wire::W_VVR, Payload(std::string("\x09\x00", 2)), false);
    EXPECT_EQ(link::AskVersion(b.port, SoundQuery()), "9");
    b.ExpectScriptDone();
    // The remembered port is listened to, then again as the list's entry.
    EXPECT_EQ(b.clock.Now(), wire::TO_SCAN_SETTLE + 2 * SilentWait(wire::TO_ANNOUNCE, 1) + 5 * kDelay);
}

// ---- words ---------------------------------------------------------------------------------------

TEST(LinkDialogue, ReadWordFillsWithSpaces)
{
    struct Case {
        const char* name;
        std::string sent;
        link::WordResult result;
        std::string got;
    };
    const Case cases[] = {
        {"match", "RDY", link::WordResult::Match, "RDY"},
        {"wrong", "RDX", link::WordResult::Wrong, "RDX"},
        {"short", "RD", link::WordResult::Wrong, "RD "},
        {"one byte", "R", link::WordResult::Wrong, "R  "},
        {"silence", "", link::WordResult::Silence, "   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.dev.Expect("go").Reply(c.sent, kDelay);
        ASSERT_EQ(b.port.Open(kPort, wire::LINK_BAUD), serial::SP_OK);
        b.port.WriteBytes(reinterpret_cast<const uint8_t*>("go"), 2);
        uint8_t got[3] = {'#', '#', '#'};
        EXPECT_EQ(link::ReadWord(b.port, 100, "RDY", got), c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), c.got);
    }
}

TEST(LinkDialogue, SendWordAndHandshake)
{
    Bench b;
    b.dev.Expect(wire::W_SYN).Reply(wire::W_SYN, kDelay).Expect(wire::W_DBW).Expect(wire::W_SYN);
    ASSERT_EQ(b.port.Open(kPort, wire::LINK_BAUD), serial::SP_OK);
    EXPECT_TRUE(link::Handshake(b.port, wire::TO_SYN_ECHO));
    link::SendWord(b.port, wire::W_DBW);
    EXPECT_FALSE(link::Handshake(b.port, wire::TO_SYN_ECHO)) << "the device answers only once";
    b.ExpectScriptDone();
    // Each word goes out as three single-byte writes.
    size_t writes = 0;
    for (const WireBytes& w : b.com.Conversation())
        if (w.dir == Direction::ToDevice) {
            EXPECT_EQ(w.bytes.size(), 1u);
            ++writes;
        }
    EXPECT_EQ(writes, 9u);
}
