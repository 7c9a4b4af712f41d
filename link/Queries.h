// Reading what the device holds: one query per piece whose version the device reports, as data,
// and the two ways of asking them: the reading of every version, and one piece's query alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/Link.h"
#include "serial/SerialPort.h"
#include "wire/Wire.h"

namespace ostra::link {

// A device version the device did not report.
constexpr char NO_DEVICE_VERSION[] = "0";

// How a query's payload reads.
enum class PayloadForm {
    ModelAndVersion,  // 16 bits: the version in bits 0-9, the device's model in bits 10-15
    Version,          // 16 bits: the version in bits 0-9
    DbByModel,        // the database's date or version as the device's model has it, shown
    DbNumber,         // the 32-bit value, signed, in decimal; eight digits that are no date are refused
    FirstByte,        // the first byte in decimal
};

// What the reading of every version does with a query.
struct InReading {
    PayloadForm form;
    std::optional<wire::Component> firmware;  // reported as this firmware's version; else as the piece's text
    const char* failure;       // reported when the query failed, its repeat included
    bool gpsPart;              // the model without GPS has none: not asked, shown as absent
    const char* absent;        //   with this text
    bool absentWithModel;      //   shown so as soon as the model is known
};

// What the query asked alone (at the piece's turn in a download) reports.
struct Alone {
    PayloadForm form;
    const char* noAnswer;      // without an answer, or a payload refused
    const char* wrongAnswer;   // an answer other than "DAT"
    bool payloadStands;        // the payload's text stands whatever the device does after it
    bool openWhenAnswered;     // a fully answered query leaves the port open (the next wake-up closes it)
};

// The query that reads one piece's version.
struct VersionQuery {
    const char* word;
    uint32_t payloadLength;
    QueryTimeouts timeouts;
    WakeRule wake;                     // BestEffort: on with the port last recorded
    std::optional<InReading> reading;  // none: not part of the reading
    std::optional<Alone> alone;        // none: never asked alone
};

// The query sent as `word`; null for none.
const VersionQuery* VersionQueryFor(const char* word);

// What a reading of the versions reports, in the order it learns it.
class IVersionSink {
public:
    virtual ~IVersionSink() = default;
    virtual void DeviceModel(uint8_t model) = 0;  // 0 at the start; 1, 3 or 4 when "SWV" reports it
    // A firmware's version text, "0" when the device did not report it.
    virtual void DeviceVersion(wire::Component which, const std::string& text) = 0;
    virtual void ModelText(const std::string& text) = 0;
    // The text the reading itself shows for the piece `query` reads: the database's, and what the
    // model without GPS lacks.
    virtual void PieceText(const VersionQuery& query, const std::string& text) = 0;
};

// Every query of the reading, in order, with one repeat shared by all; true when the model's query
// succeeded (the device counts as connected). The port is closed after each query.
bool ReadDeviceVersions(serial::CSerialPort& port, IVersionSink& sink);

// One exchange of a query that is asked alone, without a repeat: the text it reports.
std::string AskVersion(serial::CSerialPort& port, const VersionQuery& query);

}  // namespace ostra::link
