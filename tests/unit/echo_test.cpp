// The echo of a frame: read into a buffer of its own, never past it.
#include <gtest/gtest.h>

#include <string>

#include "download/TransferCommon.h"
#include "sim/lib/ScriptedPort.h"

using namespace ostra;

using namespace ostra::sim;

TEST(Echo, MatchShortSilenceAndTooLong)
{
    const std::string frame = "\x01\x02\x03\x04";
    const auto* expected = reinterpret_cast<const uint8_t*>(frame.data());
    struct Case {
        const char* name;
        std::string reply;
        size_t len;
        download::Echo echo;
    } cases[] = {
        {"echoed", frame, 4, download::Echo::Match},
        {"another byte", "\x01\x02\x03\x05", 4, download::Echo::Wrong},
        {"short", "\x01\x02\x03", 4, download::Echo::Wrong},
        {"silence", "", 4, download::Echo::Silence},
        {"longer than any echo", frame, download::MAX_ECHO + 1, download::Echo::Wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedDriver driver{clock};
        ScriptedPort& com = driver.AddPort("COM3");
        DeviceScript dev;
        com.SetDevice(&dev);
        dev.Expect("go");
        if (!c.reply.empty())
            dev.Reply(c.reply, 1);
        serial::CSerialPort port{driver, clock};
        ASSERT_EQ(port.Open("COM3", wire::LINK_BAUD), serial::SP_OK);
        port.WriteBytes(reinterpret_cast<const uint8_t*>("go"), 2);
        const std::string longer = frame + std::string(download::MAX_ECHO, '\0');
        EXPECT_EQ(download::ReadEcho(port, 100,
                                     c.len > frame.size() ? reinterpret_cast<const uint8_t*>(longer.data()) : expected,
                                     c.len),
                  c.echo);
        if (c.len > download::MAX_ECHO) {  // nothing was read: the echo is still there
            EXPECT_EQ(download::ReadEcho(port, 100, expected, frame.size()), download::Echo::Match);
        }
    }
}
