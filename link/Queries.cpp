#include "link/Queries.h"

#include "image/ImageFormat.h"
#include "image/VersionText.h"

#include <cstring>

namespace ostra::link {

namespace {

constexpr uint32_t VERSION_PAYLOAD = 2;
constexpr uint32_t DB_PAYLOAD = 4;
constexpr uint32_t MAX_PAYLOAD = DB_PAYLOAD;
constexpr char NO_DB_DATE[] = "000000";
constexpr char NO_SOUND_ANSWER[] = "000";
constexpr char WRONG_SOUND_ANSWER[] = "00";

int32_t SignedWord32(const uint8_t* p) { return static_cast<int32_t>(image::LoadLE32(p)); }

// A version form: a version of 0 fails the query at once.
bool CarriesVersion(PayloadForm form) { return form == PayloadForm::ModelAndVersion || form == PayloadForm::Version; }

// The text of a payload; nullopt refuses it (the query fails). `model` is the device's as far as known.
std::optional<std::string> TextOf(PayloadForm form, const uint8_t* payload, uint8_t model)
{
    switch (form) {
    case PayloadForm::ModelAndVersion:
    case PayloadForm::Version:
        return std::to_string(image::VersionOf(image::LoadLE16(payload)));
    case PayloadForm::DbByModel:
        if (model == image::MODEL_M7) {
            const std::string text = std::to_string(SignedWord32(payload));
            if (text.size() == image::DATE_STAMP_DIGITS && image::IsValidDateStamp(text))
                return image::DateText(text);
            return std::nullopt;
        }
        if (model == image::MODEL_M7_AUREL)
            return image::HundredthsText(std::to_string(image::LoadLE16(payload)));
        return std::string(image::BAD_DB_TEXT);
    case PayloadForm::DbNumber: {
        std::string text = std::to_string(SignedWord32(payload));
        if (text.size() == image::DATE_STAMP_DIGITS && !image::IsValidDateStamp(text))
            return std::nullopt;
        return text;
    }
    case PayloadForm::FirstByte:
        return std::to_string(payload[0]);
    }
    return std::nullopt;
}

// The reading asks them in this order.
const std::vector<VersionQuery>& Queries()
{
    using wire::Component;
    static const std::vector<VersionQuery> queries = {
        {wire::W_SWV, VERSION_PAYLOAD, QUERY_TIMEOUTS, WakeRule::Required,
         InReading{PayloadForm::ModelAndVersion, Component::Ui, NO_DEVICE_VERSION, false, nullptr, false},
         std::nullopt},
        {wire::W_VDF, VERSION_PAYLOAD, QUERY_TIMEOUTS, WakeRule::Required,
         InReading{PayloadForm::Version, Component::Dsp, NO_DEVICE_VERSION, false, nullptr, false}, std::nullopt},
        {wire::W_VSF, VERSION_PAYLOAD, QUERY_TIMEOUTS, WakeRule::Required,
         InReading{PayloadForm::Version, Component::Gps, NO_DEVICE_VERSION, true, image::NO_VERSION_PLAIN, true},
         std::nullopt},
        {wire::W_VVR, VERSION_PAYLOAD, VVR_TIMEOUTS, WakeRule::BestEffort, std::nullopt,
         Alone{PayloadForm::FirstByte, NO_SOUND_ANSWER, WRONG_SOUND_ANSWER, true, true}},
        {wire::W_VBD, DB_PAYLOAD, QUERY_TIMEOUTS, WakeRule::Required,
         InReading{PayloadForm::DbByModel, std::nullopt, image::BAD_DB_TEXT, true, image::NO_DB_TEXT, false},
         Alone{PayloadForm::DbNumber, NO_DB_DATE, NO_DB_DATE, false, false}},
    };
    return queries;
}

class Reading {
public:
    Reading(serial::CSerialPort& port, IVersionSink& sink) : m_port(port), m_sink(sink) {}

    bool Run()
    {
        m_sink.DeviceModel(0);
        for (const VersionQuery& q : Queries()) {
            if (!q.reading)
                continue;
            if (q.reading->gpsPart && m_model == image::MODEL_M5) {
                m_sink.PieceText(q, q.reading->absent);
                continue;
            }
            RunStep(q);
            m_port.Close();
        }
        return m_connected;
    }

private:
    void RunStep(const VersionQuery& q)
    {
        for (;;) {
            uint8_t payload[MAX_PAYLOAD] = {};
            bool mayRepeat = true;
            bool ok = m_port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::QUERY_SCAN_ATTEMPTS) ==
                          serial::SP_OK &&
                      QueryExchange(m_port, q.word, payload, q.payloadLength, q.timeouts) == QueryResult::Ok;
            if (ok && CarriesVersion(q.reading->form) && image::VersionOf(image::LoadLE16(payload)) == 0) {
                // A version of 0 fails at once and uses up the repeat.
                ok = false;
                mayRepeat = false;
                m_repeatLeft = false;
            }
            if (ok && Succeeded(q, payload))
                return;
            if (mayRepeat && m_repeatLeft) {
                m_repeatLeft = false;
                m_port.Close();
                continue;
            }
            Report(q, q.reading->failure);
            return;
        }
    }

    void Report(const VersionQuery& q, const std::string& text)
    {
        if (q.reading->firmware)
            m_sink.DeviceVersion(*q.reading->firmware, text);
        else
            m_sink.PieceText(q, text);
    }

    // Applies a success; false when the decoding refuses the payload.
    bool Succeeded(const VersionQuery& q, const uint8_t* payload)
    {
        const auto text = TextOf(q.reading->form, payload, m_model);
        if (!text)
            return false;
        Report(q, *text);
        if (q.reading->form == PayloadForm::ModelAndVersion) {
            const uint8_t model = image::ModelOf(image::LoadLE16(payload));
            if (image::IsKnownModel(model)) {
                m_model = model;
                m_sink.DeviceModel(model);
            }
            m_sink.ModelText(image::ModelName(model));
            if (model == image::MODEL_M5)
                for (const VersionQuery& other : Queries())
                    if (other.reading && other.reading->gpsPart && other.reading->absentWithModel)
                        m_sink.PieceText(other, other.reading->absent);
            m_connected = true;
        }
        return true;
    }

    serial::CSerialPort& m_port;
    IVersionSink& m_sink;
    uint8_t m_model = 0;
    bool m_connected = false;
    bool m_repeatLeft = true;
};

}  // namespace

const VersionQuery* VersionQueryFor(const char* word)
{
    for (const VersionQuery& q : Queries())
        if (std::strncmp(q.word, word, wire::WORD_LEN) == 0)
            return &q;
    return nullptr;
}

bool ReadDeviceVersions(serial::CSerialPort& port, IVersionSink& sink) { return Reading(port, sink).Run(); }

std::string AskVersion(serial::CSerialPort& port, const VersionQuery& query)
{
    if (!query.alone)
        return NO_DEVICE_VERSION;
    const Alone& a = *query.alone;
    if (port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::QUERY_SCAN_ATTEMPTS) != serial::SP_OK) {
        port.Close();
        if (query.wake == WakeRule::Required)
            return a.noAnswer;
        // Without an announcement the last recorded port is tried all the same.
    }
    uint8_t payload[MAX_PAYLOAD] = {};
    switch (QueryExchange(port, query.word, payload, query.payloadLength, query.timeouts)) {
    case QueryResult::NoSynEcho:
    case QueryResult::DatSilence:
    case QueryResult::NoPayload:
        port.Close();
        return a.noAnswer;
    case QueryResult::DatWrong:
        port.Close();
        return a.wrongAnswer;
    case QueryResult::NoConfirm:
    case QueryResult::NoEndAck:
        port.Close();
        if (!a.payloadStands)
            return a.noAnswer;
        return TextOf(a.form, payload, 0).value_or(a.noAnswer);
    case QueryResult::Ok:
        break;
    }
    const auto text = TextOf(a.form, payload, 0);
    if (!a.openWhenAnswered || !text)
        port.Close();
    return text.value_or(a.noAnswer);
}

}  // namespace ostra::link
