// ostra ports [--json]: the serial ports, what the system tells of each, and whether a device
// announced itself there (every port listened to at the same time).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Discovery.h"
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Json.h"

namespace ostra::cli {

namespace {

// The word for a port's state, used in both the JSON and the text form. NotThere leaves the switch
// and shares the final return with any value outside the enum.
const char* KindWord(serial::ScanNote::Kind kind)
{
    switch (kind) {
    case serial::ScanNote::Kind::Answered:
        return "device";
    case serial::ScanNote::Kind::Silent:
        return "no device";
    case serial::ScanNote::Kind::InUse:
        return "in use";
    case serial::ScanNote::Kind::NotThere:
        break;
    }
    return "cannot be opened";
}

}  // namespace

int CmdPorts(int argc, char** argv)
{
    Args args;
    std::string error;
    const bool parsed = ParseArgs(argc, argv, {}, false, args, error);
    const bool asJson = args.Has("--json");
    if (!parsed)
        return UsageError("ports", error, HELP_PORTS, asJson);
    if (args.Has("--help")) {
        std::fputs(HELP_PORTS, stdout);
        return 0;
    }
    if (!args.positional.empty())
        return UsageError("ports", "unexpected argument '" + args.positional.front() + "'", HELP_PORTS, asJson);
    const std::vector<std::string> ports = app::UniquePorts(serial::ListSerialPorts());
    // All ports are probed before the first row is printed, so the rows appear together once the
    // probing ends.
    const std::vector<serial::ScanNote> notes = app::ProbePorts(ports);
    json::Value list = json::Value::array();
    for (const serial::ScanNote& n : notes) {
        // What the system knows of the port is looked up separately from the probe, so a port that
        // is in use or silent is still described.
        const serial::PortDetails d = serial::PlatformSerialDriver().Describe(n.port);
        const bool device = n.kind == serial::ScanNote::Kind::Answered;
        if (asJson) {
            json::Value port{{"port", n.port},
                             {"position", json::TextOrNull(d.position)},
                             {"driver", d.driver},
                             {"usbVendor", d.usbVendor},
                             {"usbProduct", d.usbProduct},
                             {"usbSerial", d.usbSerial}};
            // Only the Windows device list knows a port's friendly name.
            if (!d.friendlyName.empty())
                port["friendlyName"] = d.friendlyName;
            port["device"] = device;
            port["state"] = KindWord(n.kind);
            // Passed on as it is; the text form below treats 0 as "no process known" and then
            // prints just "in use".
            port["holder"] = n.holder;
            list.push_back(std::move(port));
            // The JSON form collects its entries and prints once after the loop, so the text row
            // must be skipped here.
            continue;
        }
        std::string usb;
        // The vendor decides whether there is a USB part at all, and the serial number is added
        // only if there is one: " usb V:P serial S", or " usb V:P" without it.
        if (!d.usbVendor.empty())
            usb = " usb " + d.usbVendor + ":" + d.usbProduct + (d.usbSerial.empty() ? "" : " serial " + d.usbSerial);
        std::string state = KindWord(n.kind);
        if (n.kind == serial::ScanNote::Kind::InUse && n.holder)
            state += " by process " + std::to_string(n.holder);
        const std::string name = d.friendlyName.empty() ? "" : " \"" + d.friendlyName + "\"";
        const std::string position = d.position.empty() ? "-" : d.position;
        // The joined driver text is a temporary that lives until this statement ends. Storing its
        // c_str() in a variable first would leave a dangling pointer.
        std::printf("%-20s %-16s %-12s %s%s%s\n", n.port.c_str(), state.c_str(), position.c_str(),
                    d.driver.empty() ? "" : ("driver " + d.driver).c_str(), usb.c_str(), name.c_str());
    }
    // Printed even when no port was found, with an empty list, so the output is always a complete
    // object.
    if (asJson)
        std::printf("%s\n", json::Spaced({{"ports", list}}).c_str());
    // Finding no port, or no device on any of them, is a valid answer and not a failure; only the
    // usage errors above return something else.
    return 0;
}

}  // namespace ostra::cli
