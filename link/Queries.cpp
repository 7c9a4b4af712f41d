#include "link/Queries.h"

#include "image/ImageFormat.h"
#include "image/VersionText.h"
#include "link/Link.h"

#include <optional>

namespace ostra::link {

namespace {

constexpr uint32_t VERSION_PAYLOAD = 2;
constexpr uint32_t DB_PAYLOAD = 4;
constexpr char NO_DB_DATE[] = "000000";
constexpr char NO_SOUND_ANSWER[] = "000";
constexpr char WRONG_SOUND_ANSWER[] = "00";

int32_t SignedWord32(const uint8_t* p) { return static_cast<int32_t>(image::LoadLE32(p)); }

// One query from the wake-up on; the payload is valid when it returns true.
bool RunQuery(serial::CSerialPort& port, const char* command, uint8_t* payload, uint32_t len)
{
    if (port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::QUERY_SCAN_ATTEMPTS) != serial::SP_OK)
        return false;
    return QueryExchange(port, command, payload, len, QUERY_TIMEOUTS) == QueryResult::Ok;
}

// The steps of a reading, in order.
enum class Step { Ui, Dsp, Gps, Db };
struct QueryStep {
    Step step;
    const char* command;
    uint32_t payloadLength;
};
constexpr QueryStep READING[] = {
    {Step::Ui, wire::W_SWV, VERSION_PAYLOAD},
    {Step::Dsp, wire::W_VDF, VERSION_PAYLOAD},
    {Step::Gps, wire::W_VSF, VERSION_PAYLOAD},
    {Step::Db, wire::W_VBD, DB_PAYLOAD},
};

wire::Component ComponentOf(Step s)
{
    return s == Step::Ui ? wire::Component::Ui : s == Step::Dsp ? wire::Component::Dsp : wire::Component::Gps;
}

// The database text of a "VBD" payload for the device model; nullopt fails the query.
std::optional<std::string> DbTextOf(const uint8_t* payload, uint8_t model)
{
    if (model == image::MODEL_M7) {
        const std::string text = std::to_string(SignedWord32(payload));
        if (text.size() == image::DATE_STAMP_DIGITS && image::IsValidDateStamp(text))
            return image::DateText(text);
        return std::nullopt;
    }
    if (model == image::MODEL_M7_AUREL)
        return image::HundredthsText(std::to_string(image::LoadLE16(payload)));
    return std::string(image::BAD_DB_TEXT);
}

class Reading {
public:
    Reading(serial::CSerialPort& port, IVersionSink& sink) : m_port(port), m_sink(sink) {}

    bool Run()
    {
        m_sink.DeviceModel(0);
        for (const QueryStep& q : READING) {
            RunStep(q);
            m_port.Close();
            if (q.step == Step::Dsp && m_model == image::MODEL_M5) {
                // The model without GPS has neither GPS firmware nor database to ask about.
                m_sink.GpsText(image::NO_VERSION_PLAIN);
                m_sink.DbText(image::NO_DB_TEXT);
                break;
            }
        }
        return m_connected;
    }

private:
    void RunStep(const QueryStep& q)
    {
        for (;;) {
            uint8_t payload[DB_PAYLOAD] = {};
            bool mayRepeat = true;
            bool ok = RunQuery(m_port, q.command, payload, q.payloadLength);
            if (ok && q.step != Step::Db && image::VersionOf(image::LoadLE16(payload)) == 0) {
                // A version of 0 fails at once and uses up the repeat.
                ok = false;
                mayRepeat = false;
                m_repeatLeft = false;
            }
            if (ok && Succeeded(q.step, payload))
                return;
            if (mayRepeat && m_repeatLeft) {
                m_repeatLeft = false;
                m_port.Close();
                continue;
            }
            Failed(q.step);
            return;
        }
    }

    // Applies a success; false when the decoding refuses the payload.
    bool Succeeded(Step step, const uint8_t* payload)
    {
        const uint16_t word = image::LoadLE16(payload);
        if (step == Step::Db) {
            auto text = DbTextOf(payload, m_model);
            if (!text)
                return false;
            m_sink.DbText(*text);
            return true;
        }
        m_sink.DeviceVersion(ComponentOf(step), std::to_string(image::VersionOf(word)));
        if (step == Step::Ui) {
            const uint8_t model = image::ModelOf(word);
            if (image::IsKnownModel(model)) {
                m_model = model;
                m_sink.DeviceModel(model);
            }
            m_sink.ModelText(image::ModelName(model));
            if (model == image::MODEL_M5)
                m_sink.GpsText(image::NO_VERSION_PLAIN);
            m_connected = true;
        }
        return true;
    }

    void Failed(Step step)
    {
        if (step == Step::Db)
            m_sink.DbText(image::BAD_DB_TEXT);
        else
            m_sink.DeviceVersion(ComponentOf(step), NO_DEVICE_VERSION);
    }

    serial::CSerialPort& m_port;
    IVersionSink& m_sink;
    uint8_t m_model = 0;
    bool m_connected = false;
    bool m_repeatLeft = true;
};

}  // namespace

bool ReadDeviceVersions(serial::CSerialPort& port, IVersionSink& sink) { return Reading(port, sink).Run(); }

std::string QueryDbDate(serial::CSerialPort& port)
{
    uint8_t payload[DB_PAYLOAD] = {};
    std::string text = NO_DB_DATE;
    if (RunQuery(port, wire::W_VBD, payload, DB_PAYLOAD)) {
        text = std::to_string(SignedWord32(payload));
        if (text.size() == image::DATE_STAMP_DIGITS && !image::IsValidDateStamp(text))
            text = NO_DB_DATE;
    }
    port.Close();
    return text;
}

std::string QuerySoundVersion(serial::CSerialPort& port)
{
    // Without an announcement the last recorded port is tried all the same.
    if (port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::QUERY_SCAN_ATTEMPTS) != serial::SP_OK)
        port.Close();
    uint8_t payload[VERSION_PAYLOAD] = {};
    const QueryResult r = QueryExchange(port, wire::W_VVR, payload, VERSION_PAYLOAD, VVR_TIMEOUTS);
    switch (r) {
    case QueryResult::NoSynEcho:
    case QueryResult::DatSilence:
    case QueryResult::NoPayload:
        port.Close();
        return NO_SOUND_ANSWER;
    case QueryResult::DatWrong:
        port.Close();
        return WRONG_SOUND_ANSWER;
    case QueryResult::NoConfirm:
    case QueryResult::NoEndAck:
        port.Close();
        break;
    case QueryResult::Ok:
        // A fully answered query leaves the port open; the next wake-up closes it.
        break;
    }
    return std::to_string(payload[0]);
}

}  // namespace ostra::link
