// Reading what the device holds: versions, model, database date and sound version.
#pragma once

#include <cstdint>
#include <string>

#include "serial/SerialPort.h"
#include "wire/Wire.h"

namespace ostra::link {

// A device version the device did not report.
constexpr char NO_DEVICE_VERSION[] = "0";

// What a reading of the versions reports, in the order it learns it.
class IVersionSink {
public:
    virtual ~IVersionSink() = default;
    virtual void DeviceModel(uint8_t model) = 0;  // 0 at the start; 1, 3 or 4 when "SWV" reports it
    // A component's version text, "0" when the device did not report it.
    virtual void DeviceVersion(wire::Component which, const std::string& text) = 0;
    virtual void ModelText(const std::string& text) = 0;
    virtual void GpsText(const std::string& text) = 0;
    virtual void DbText(const std::string& text) = 0;
};

// "SWV", "VDF", "VSF", "VBD" with one repeat shared by all four; true when "SWV" succeeded (the
// device counts as connected). The port is closed after each query.
bool ReadDeviceVersions(serial::CSerialPort& port, IVersionSink& sink);

// One "VBD" exchange: the decimal date or version, or "000000".
std::string QueryDbDate(serial::CSerialPort& port);
// One "VVR" exchange: the decimal sound version, "000" without an answer, "00" for a wrong one.
std::string QuerySoundVersion(serial::CSerialPort& port);

}  // namespace ostra::link
