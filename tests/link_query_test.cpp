/*
 * Drives both ends of a serial query: the link functions talk through a CSerialPort on a
 * pseudo-terminal, while a Peer on its master side plays the device from a list of steps. A step
 * pairs the bytes the device waits for with its answer and, if given, a delay. The main test cuts
 * or alters that dialogue and checks the result, the bytes the device heard and the payload left
 * in the caller's buffer. The other tests take the pieces alone: a port that cannot be opened, the
 * three-byte word reader, the handshake and the word sender.
 */
#include "link/Link.h"
#include "serial/SerialPort.h"
#include "serial_peer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace serialtest;

namespace {

const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kPayload = "\x05\x0C";

// The device's side of a full query of "SWV" with kPayload, answering each step.
std::vector<Step> FullQuery()
{
    // The payload appears twice: the device sends it after the ACK, then must hear the same bytes
    // back before it confirms. The order matters, since upTo() cuts this list from the end.
    return {{"SYN", "SYN"}, {"SWV", "DAT"}, {kAck, kPayload}, {kPayload, kAck}, {"END", kAck}};
}

}  // namespace

TEST(LinkQuery, Exchanges)
{
    struct Case {
        const char* name;
        const char* command;
        std::vector<Step> script;
        const QueryTimeouts* timeouts;
        QueryResult result;
        std::string heard;    // everything the device received, in order
        std::string payload;  // expected payload when the result says it is valid
    };
    const std::string syn = "SYN";
    const std::string swv = "SWV";
    // Keeps the first steps of the full dialogue, after which the device stays silent. upTo(3)
    // still sends the payload but does not confirm its echo, so the query ends as NoConfirm with
    // the payload already in the buffer. More than 5 steps would make resize append empty ones.
    auto upTo = [](size_t steps) {
        auto s = FullQuery();
        s.resize(steps);
        return s;
    };
    // Payloads with a zero byte are built with an explicit length, since a plain literal would end
    // at the zero. The same 500 ms delay before DAT gives DatSilence under QUERY_TIMEOUTS and Ok
    // under VVR_TIMEOUTS.
    const Case cases[] = {
        {"success", "SWV", FullQuery(), &QUERY_TIMEOUTS, QueryResult::Ok, "SYNSWV" + kAck + kPayload + "END",
         kPayload},
        {"no handshake echo", "SWV", {}, &QUERY_TIMEOUTS, QueryResult::NoSynEcho, syn, ""},
        {"wrong handshake echo", "SWV", {{"SYN", "SYX"}}, &QUERY_TIMEOUTS, QueryResult::NoSynEcho, syn, ""},
        {"wrong answer gets NAK", "SWV", {{"SYN", "SYN"}, {"SWV", "DAX"}}, &QUERY_TIMEOUTS, QueryResult::DatWrong,
         "SYNSWV" + kNak, ""},
        {"NAK answer gets NAK", "SWV", {{"SYN", "SYN"}, {"SWV", kNak}}, &QUERY_TIMEOUTS, QueryResult::DatWrong,
         "SYNSWV" + kNak, ""},
        {"short DA gets NAK", "SWV", {{"SYN", "SYN"}, {"SWV", "DA"}}, &QUERY_TIMEOUTS, QueryResult::DatWrong,
         "SYNSWV" + kNak, ""},
        {"silence gets nothing", "SWV", upTo(1), &QUERY_TIMEOUTS, QueryResult::DatSilence, "SYNSWV", ""},
        {"bytes after the echo are purged", "SWV",
         {{"SYN", "SYNzz"}, {"SWV", "DAT"}, {kAck, kPayload}, {kPayload, kAck}, {"END", kAck}}, &QUERY_TIMEOUTS,
         QueryResult::Ok, "SYNSWV" + kAck + kPayload + "END", kPayload},
        {"no payload", "SWV", upTo(2), &QUERY_TIMEOUTS, QueryResult::NoPayload, "SYNSWV" + kAck, ""},
        {"short payload reads as zero-filled and is echoed so", "SWV",
         {{"SYN", "SYN"}, {"SWV", "DAT"}, {kAck, "\x05"}, {std::string("\x05\x00", 2), kAck}, {"END", kAck}},
         &QUERY_TIMEOUTS, QueryResult::Ok, "SYNSWV" + kAck + std::string("\x05\x00", 2) + "END",
         std::string("\x05\x00", 2)},
        {"echo refused", "SWV",
         {{"SYN", "SYN"}, {"SWV", "DAT"}, {kAck, kPayload}, {kPayload, kNak}}, &QUERY_TIMEOUTS,
         QueryResult::NoConfirm, "SYNSWV" + kAck + kPayload, kPayload},
        {"no confirmation", "SWV", upTo(3), &QUERY_TIMEOUTS, QueryResult::NoConfirm, "SYNSWV" + kAck + kPayload,
         kPayload},
        {"END not acknowledged", "SWV", upTo(4), &QUERY_TIMEOUTS, QueryResult::NoEndAck,
         "SYNSWV" + kAck + kPayload + "END", kPayload},
        {"END answered with NAK", "SWV",
         {{"SYN", "SYN"}, {"SWV", "DAT"}, {kAck, kPayload}, {kPayload, kAck}, {"END", kNak}}, &QUERY_TIMEOUTS,
         QueryResult::NoEndAck, "SYNSWV" + kAck + kPayload + "END", kPayload},
        {"slow DAT is silence for a quick query", "VVR",
         {{"SYN", "SYN"}, {"VVR", "DAT", 500}}, &QUERY_TIMEOUTS, QueryResult::DatSilence, "SYNVVR", ""},
        {"slow DAT and slow handshake within the sound query's time", "VVR",
         {{"SYN", "SYN", 150}, {"VVR", "DAT", 500}, {kAck, "\x07", 150}, {std::string("\x07\x00", 2), kAck, 150},
          {"END", kAck, 150}},
         &VVR_TIMEOUTS, QueryResult::Ok, "SYNVVR" + kAck + std::string("\x07\x00", 2) + "END",
         std::string("\x07\x00", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        // Declared after pty, so it is destroyed first, while the terminal it works on still
        // exists.
        Peer peer(pty.master(), c.script);
        CSerialPort port;
        // The test sets just the name; QueryExchange opens the port itself.
        port.m_szPortName = pty.path();
        // The filler shows which bytes the query wrote: a one-byte answer must end as 05 00, where
        // an untouched second byte would leave 05 AA.
        uint8_t payload[2] = {0xAA, 0xAA};
        EXPECT_EQ(QueryExchange(port, c.command, payload, 2, *c.timeouts), c.result);
        EXPECT_TRUE(port.IsOpen()) << "the caller closes the port";
        port.Close();
        EXPECT_EQ(peer.WaitReceived(c.heard.size(), 1000, 30), c.heard);
        if (!c.payload.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), 2), c.payload);
        }
    }
}

TEST(LinkQuery, FailedOpenIsASilentHandshake)
{
    CSerialPort port;
    port.m_szPortName = "/dev/ostra-unplugged";
    uint8_t payload[2] = {};
    // The caller gets the same result as from a device that does not answer; a failed open has no
    // result of its own here.
    EXPECT_EQ(QueryExchange(port, "SWV", payload, 2, QUERY_TIMEOUTS), QueryResult::NoSynEcho);
    EXPECT_FALSE(port.IsOpen());
}

TEST(LinkWord, ReadWordFillsWithSpaces)
{
    struct Case {
        const char* name;
        std::string sent;
        WordResult result;
        std::string got;
    };
    // Bytes that did not arrive come back as spaces. A partial word is Wrong, while no byte at all
    // is Silence, a separate result.
    const Case cases[] = {
        {"match", "RDY", WordResult::Match, "RDY"},
        {"wrong", "RDX", WordResult::Wrong, "RDX"},
        {"short", "RD", WordResult::Wrong, "RD "},
        {"one byte", "R", WordResult::Wrong, "R  "},
        {"silence", "", WordResult::Silence, "   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        CSerialPort port;
        ASSERT_EQ(port.Open(pty.path(), LINK_BAUD), SP_OK);
        Peer peer(pty.master(), {{"go", c.sent}});
        port.WriteBytes(reinterpret_cast<const uint8_t*>("go"), 2);
        // '#' is neither sent nor used as filler, so a space in the result was written by
        // ReadWord.
        uint8_t got[3] = {'#', '#', '#'};
        EXPECT_EQ(ReadWord(port, 100, "RDY", got), c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), c.got);
    }
}

TEST(LinkWord, SendWordAndHandshake)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    CSerialPort port;
    ASSERT_EQ(port.Open(pty.path(), LINK_BAUD), SP_OK);
    Peer peer(pty.master(), {{"SYN", "SYN"}});
    EXPECT_TRUE(Handshake(port, TO_SYN_ECHO));
    SendWord(port, "DBW");
    // This check must come before the second handshake, which puts another SYN on the line.
    EXPECT_EQ(peer.WaitReceived(6, 1000, 20), "SYNDBW");
    EXPECT_FALSE(Handshake(port, TO_SYN_ECHO)) << "the device answers only once";
}
