// The version and database-date dialogues against a device whose answers are the input: each ends
// within the sum of its time-outs on the fake clock, leaves the port as its contract says, and
// reports only texts it can report.
//
// Input: one mode byte (the dialogue in the low bits, QUIET_BIT: no announcement), then the device's
// answers as SourceDevice reads them.
#include <cctype>

#include "fuzz/FuzzSupport.h"
#include "link/Link.h"
#include "link/Queries.h"

using namespace ostra;

using namespace ostra::sim;

namespace {

// The wake-up scan on one port: the pause, then up to the remembered port's and the list's listens.
constexpr uint64_t ScanBound(int attempts)
{
    return wire::TO_SCAN_SETTLE + 2 * uint64_t(attempts) * fuzz::ReadBound(wire::TO_ANNOUNCE, 1);
}

constexpr uint64_t ExchangeBound(const link::QueryTimeouts& t, uint32_t payload)
{
    return fuzz::ReadBound(t.synEcho, wire::WORD_LEN) + fuzz::ReadBound(t.dat, wire::WORD_LEN) +
           fuzz::ReadBound(t.payload, payload) + fuzz::ReadBound(t.confirm, 1) + fuzz::ReadBound(t.endAck, 1);
}

constexpr uint32_t VERSION_PAYLOAD = 2, DB_PAYLOAD = 4;
constexpr uint64_t VERSION_QUERY =
    ScanBound(wire::QUERY_SCAN_ATTEMPTS) + ExchangeBound(link::QUERY_TIMEOUTS, VERSION_PAYLOAD);
constexpr uint64_t DB_QUERY = ScanBound(wire::QUERY_SCAN_ATTEMPTS) + ExchangeBound(link::QUERY_TIMEOUTS, DB_PAYLOAD);
// Four queries and the one repeat they share (at most the longest of them).
constexpr uint64_t VERSIONS_BOUND = 3 * VERSION_QUERY + DB_QUERY + DB_QUERY;
constexpr uint64_t SOUND_BOUND =
    ScanBound(wire::QUERY_SCAN_ATTEMPTS) + ExchangeBound(link::VVR_TIMEOUTS, VERSION_PAYLOAD);

bool Digits(const std::string& s, bool allowSign)
{
    if (s.empty())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])) && !(allowSign && i == 0 && s[i] == '-'))
            return false;
    return true;
}

class CheckingSink final : public link::IVersionSink {
public:
    void DeviceModel(uint8_t model) override
    {
        fuzz::Check(model == 0 || model == image::MODEL_M5 || model == image::MODEL_M7 ||
                        model == image::MODEL_M7_AUREL,
                    "model", std::to_string(model));
    }
    void DeviceVersion(wire::Component, const std::string& text) override
    {
        fuzz::Check(Digits(text, false) && text.size() <= 4, "version text", text);
    }
    void ModelText(const std::string& text) override { Short(text); }
    void PieceText(const link::VersionQuery&, const std::string& text) override { Short(text); }

private:
    static void Short(const std::string& text) { fuzz::Check(text.size() < 32, "long text", text); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteSource source(data, size);
    const uint8_t mode = source.Next();
    FakeClock clock;
    ScriptedDriver driver(clock);
    ScriptedPort& com = driver.AddPort(fuzz::PORT_NAME);
    if (!(mode & fuzz::QUIET_BIT))
        com.Announce();
    SourceDevice device(source);
    com.SetDevice(&device);
    serial::CSerialPort port(driver, clock);
    port.SetPortList({fuzz::PORT_NAME});

    switch (static_cast<fuzz::Dialogue>(mode & fuzz::DIALOGUE_MASK)) {
    case fuzz::Dialogue::DbDate: {
        const std::string text = link::AskVersion(port, *link::VersionQueryFor(wire::W_VBD));
        fuzz::Check(clock.Now() <= DB_QUERY, "date query too long", std::to_string(clock.Now()));
        fuzz::Check(Digits(text, true) && text.size() <= 11, "date text", text);
        fuzz::Check(!port.IsOpen(), "port left open");
        break;
    }
    case fuzz::Dialogue::SoundVersion: {
        const std::string text = link::AskVersion(port, *link::VersionQueryFor(wire::W_VVR));
        fuzz::Check(clock.Now() <= SOUND_BOUND, "sound query too long", std::to_string(clock.Now()));
        fuzz::Check(Digits(text, false) && text.size() <= 3, "sound text", text);
        break;
    }
    default: {
        CheckingSink sink;
        link::ReadDeviceVersions(port, sink);
        fuzz::Check(clock.Now() <= VERSIONS_BOUND, "version reading too long", std::to_string(clock.Now()));
        fuzz::Check(!port.IsOpen(), "port left open");
        break;
    }
    }
    return 0;
}
