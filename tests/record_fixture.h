// Record lines as the station writes them, for the tests that read a record back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/StationRecord.h"

using namespace ostra;

namespace recordtest {

// What one record line is built from. The first four values must be given; the defaults of the
// others describe a device without a USB serial number and without a failure.
struct Device {
    Device(std::string time, std::string position, std::string place, std::string result,
           download::FailureKind kind = download::FailureKind::None, std::string serial = "", double seconds = 0,
           std::string port = "/dev/ttyUSB0", std::string text = "no answer")
        : time(std::move(time)), position(std::move(position)), place(std::move(place)), result(std::move(result)),
          kind(kind), serial(std::move(serial)), seconds(seconds), port(std::move(port)), text(std::move(text))
    {
    }
    std::string time, position, place, result;
    download::FailureKind kind;
    std::string serial;
    double seconds;
    std::string port, text;
};

// The result a record's word names; Failed for any other word.
inline app::StationResult ResultNamed(const std::string& word)
{
    // Comparing with StationResultWord keeps the spelling of the words in one place, so a renamed
    // word needs no change here.
    for (app::StationResult r :
         {app::StationResult::Completed, app::StationResult::UpToDate, app::StationResult::Refused})
        if (word == app::StationResultWord(r))
            return r;
    return app::StationResult::Failed;
}

inline app::StationOutcome Outcome(const Device& d)
{
    app::StationOutcome o;
    o.time = d.time;
    o.port = d.port;
    // Vendor and product are filled in only together with a serial number, so an empty serial
    // leaves the whole USB identity unset.
    if (!d.serial.empty()) {
        o.usb.usbVendor = "0403";
        o.usb.usbProduct = "6001";
        o.usb.usbSerial = d.serial;
    }
    o.position = d.position;
    o.place = d.place;
    o.model = "M7";
    o.before.Of(download::Part::Ui) = 1;
    o.before.Of(download::Part::Dsp) = 1;
    o.result = ResultNamed(d.result);
    // Only a completed record has versions after the download and a list of sent parts. The other
    // results keep just the versions from before.
    if (d.result == "completed") {
        o.after = app::VersionNumbers{7, 42, std::nullopt, std::nullopt, std::nullopt};
        o.sent = {"UI", "DSP"};
    }
    // This depends on the kind and not on the result: a "failed" record with kind None carries no
    // failure details, and its text is dropped.
    if (d.kind != download::FailureKind::None)
        o.failure = {d.kind, "UI", 3, d.text};
    o.seconds = d.seconds;
    return o;
}

inline std::string Line(const Device& d)
{
    app::StationImage image;
    image.path = "/bench/image.bin";
    // A SHA-256 digest has 64 hex digits, so the made-up value has the right length.
    image.sha256 = std::string(64, 'a');
    return app::RecordLine(Outcome(d), image);
}

inline std::string Lines(const std::vector<Device>& devices)
{
    // Each record ends with a line break, the last one included, and no devices give an empty
    // text.
    std::string text;
    for (const Device& d : devices)
        text += Line(d) + "\n";
    return text;
}

}  // namespace recordtest
