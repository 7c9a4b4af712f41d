#include "serial/DeviceIds.h"

#include <algorithm>
#include <cctype>

namespace ostra::serial {

namespace {

constexpr size_t ID_DIGITS = 4;
constexpr char VENDOR_TAG[] = "VID_";
constexpr char PRODUCT_TAG[] = "PID_";
constexpr char USB_BUS[] = "USB\\";
// The vendor's own driver for its adapters puts them on a bus of its own, with the ids joined by
// '+' and the channel letter (A, B, ...) appended to the chip's serial number.
constexpr char VENDOR_BUS[] = "FTDIBUS\\";
constexpr char VENDOR_BUS_SEPARATOR = '+';
constexpr size_t VENDOR_BUS_SERIAL_FIELD = 2;
// Windows makes up an instance id, with '&' in it, for a device that has no serial number.
constexpr char MADE_UP_MARK = '&';

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return Upper(s).rfind(prefix, 0) == 0; }

// The four hex digits after tag, lower case, when they are there.
std::string IdAfter(const std::string& id, const char* tag)
{
    const std::string upper = Upper(id);
    const std::string t = tag;
    for (size_t at = upper.find(t); at != std::string::npos; at = upper.find(t, at + 1)) {
        // Only a tag that starts a field: not the "PID_" inside "xVID_".
        if (at > 0 && std::isalnum(static_cast<unsigned char>(upper[at - 1])))
            continue;
        const size_t from = at + t.size();
        if (from + ID_DIGITS > id.size())
            break;
        std::string digits = id.substr(from, ID_DIGITS);
        if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); }))
            continue;
        if (from + ID_DIGITS < id.size() && std::isxdigit(static_cast<unsigned char>(id[from + ID_DIGITS])))
            continue;
        std::transform(digits.begin(), digits.end(), digits.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return digits;
    }
    return {};
}

std::string Field(const std::string& s, char separator, size_t index)
{
    size_t from = 0;
    for (size_t i = 0; i < index; ++i) {
        from = s.find(separator, from);
        if (from == std::string::npos)
            return {};
        ++from;
    }
    return s.substr(from, s.find(separator, from) - from);
}

std::string SerialOf(const std::string& instanceId)
{
    if (StartsWith(instanceId, USB_BUS)) {
        const size_t slash = instanceId.rfind('\\');
        std::string last = instanceId.substr(slash + 1);
        if (slash < std::string(USB_BUS).size() || last.find(MADE_UP_MARK) != std::string::npos)
            return {};
        return last;
    }
    if (StartsWith(instanceId, VENDOR_BUS)) {
        const std::string ids = Field(instanceId.substr(std::string(VENDOR_BUS).size()), '\\', 0);
        std::string serial = Field(ids, VENDOR_BUS_SEPARATOR, VENDOR_BUS_SERIAL_FIELD);
        if (serial.size() < 2 || serial.find(MADE_UP_MARK) != std::string::npos)
            return {};
        serial.pop_back();  // the channel letter
        return serial;
    }
    return {};
}

}  // namespace

UsbIdentity ParseDeviceIds(const std::string& hardwareId, const std::string& instanceId)
{
    UsbIdentity usb;
    const bool onUsb = StartsWith(hardwareId, USB_BUS) || StartsWith(hardwareId, VENDOR_BUS) ||
                       StartsWith(instanceId, USB_BUS) || StartsWith(instanceId, VENDOR_BUS);
    if (!onUsb)
        return usb;
    for (const std::string* id : {&hardwareId, &instanceId}) {
        std::string vendor = IdAfter(*id, VENDOR_TAG), product = IdAfter(*id, PRODUCT_TAG);
        if (!vendor.empty() && !product.empty()) {
            usb.vendor = vendor;
            usb.product = product;
            break;
        }
    }
    if (!usb.vendor.empty())
        usb.serial = SerialOf(instanceId);
    return usb;
}

}  // namespace ostra::serial
