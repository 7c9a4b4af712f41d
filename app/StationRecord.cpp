#include "app/StationRecord.h"

#include <nlohmann/json.hpp>

#include "image/ImageFormat.h"

namespace {

using json = nlohmann::ordered_json;

json Versions(const VersionNumbers& v)
{
    auto number = [](const std::optional<long long>& n) { return n ? json(*n) : json(nullptr); };
    return {{"ui", number(v.ui)}, {"dsp", number(v.dsp)}, {"gps", number(v.gps)},
            {"sound", number(v.sound)}, {"db", number(v.db)}};
}

json Usb(const PortDetails& d)
{
    if (d.usbVendor.empty() && d.usbProduct.empty() && d.usbSerial.empty())
        return nullptr;
    return {{"vendor", d.usbVendor}, {"product", d.usbProduct}, {"serial", d.usbSerial}};
}

json FailureObject(const Failure& f)
{
    if (f.kind == FailureKind::None)
        return nullptr;
    return {{"component", f.component.empty() ? json(nullptr) : json(f.component)},
            {"packet", f.packet ? json(*f.packet) : json(nullptr)},
            {"kind", FailureKindName(f.kind)},
            {"text", f.text}};
}

}  // namespace

std::string RecordLine(const StationOutcome& o, const StationImage& image)
{
    // Keys in the record's documented order.
    json line;
    line["time"] = o.time;
    line["port"] = o.port;
    line["usb"] = Usb(o.usb);
    line["position"] = o.position.empty() ? json(nullptr) : json(o.position);
    line["place"] = o.place.empty() ? json(nullptr) : json(o.place);
    line["model"] = o.model;
    line["before"] = Versions(o.before);
    line["after"] = o.after ? Versions(*o.after) : json(nullptr);
    line["result"] = o.result;
    line["failure"] = FailureObject(o.failure);
    line["sent"] = o.sent;
    line["seconds"] = o.seconds;
    line["image"] = {{"path", image.path}, {"sha256", image.sha256}};
    // Texts from a device or a file name need not be UTF-8; they must not end the station.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool CStationRecord::Open(const std::string& path, std::string& why)
{
    if (m_file.Open(path))
        return true;
    why = "it cannot be opened for appending";
    return false;
}

bool CStationRecord::Append(const std::string& line)
{
    const std::string whole = line + "\n";
    return m_file.Append(whole.data(), whole.size()) && m_file.Sync();
}
