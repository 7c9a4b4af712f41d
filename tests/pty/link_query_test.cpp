#include "link/Link.h"
#include "serial/SerialPort.h"
#include "tests/serial_peer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ostra;

using namespace serialtest;

namespace {

const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kPayload = "\x05\x0C";

// The device's side of a full query of "SWV" with kPayload, answering each step.
std::vector<Step> FullQuery()
{
    return {{"SYN", "SYN"}, {"SWV", "DAT"}, {kAck, kPayload}, {kPayload, kAck}, {"END", kAck}};
}

}  // namespace

// The query frame over a real line; its cases, timings included, run on the scripted port in
// link_dialogue_test.cpp.
TEST(LinkQueryPty, ExchangeOverARealLine)
{
    struct Case {
        const char* name;
        std::vector<Step> script;
        link::QueryResult result;
        std::string heard;  // everything the device received, in order
    };
    const Case cases[] = {
        {"success", FullQuery(), link::QueryResult::Ok, "SYNSWV" + kAck + kPayload + "END"},
        {"wrong answer gets NAK", {{"SYN", "SYN"}, {"SWV", "DAX"}}, link::QueryResult::DatWrong, "SYNSWV" + kNak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        Peer peer(pty.master(), c.script);
        serial::CSerialPort port;
        port.m_szPortName = pty.path();
        uint8_t payload[2] = {0xAA, 0xAA};
        EXPECT_EQ(link::QueryExchange(port, "SWV", payload, 2, link::QUERY_TIMEOUTS), c.result);
        EXPECT_TRUE(port.IsOpen()) << "the caller closes the port";
        port.Close();
        EXPECT_EQ(peer.WaitReceived(c.heard.size(), 1000, 30), c.heard);
        if (c.result == link::QueryResult::Ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), 2), kPayload);
        }
    }
}
