// What Windows' device list tells of a COM port: its entry in the Ports class, found by the
// "PortName" value of its device key. Wine keeps that list empty; the port is then still listed
// (from the registry's serial map) with nothing known of it.
#include <windows.h>

#include <initguid.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <vector>

#include "serial/DeviceIds.h"
#include "serial/Position.h"
#include "serial/SerialW32.h"

namespace ostra::serial {

namespace w32 {
namespace {

constexpr char PORT_NAME_VALUE[] = "PortName";
constexpr DWORD TEXT_MAX = 1024;
// A port's device may have no location of its own (the vendor's driver puts COM ports on a bus of its
// own): its parents are asked, up to the USB device, a few levels up.
constexpr int LOCATION_LEVELS = 3;

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property)
{
    // Multi-strings (the hardware ids) keep their first string.
    std::vector<char> buf(TEXT_MAX + 2, 0);
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyA(set, &dev, property, &type, reinterpret_cast<BYTE*>(buf.data()),
                                             TEXT_MAX, nullptr))
        return {};
    if (type != REG_SZ && type != REG_MULTI_SZ)
        return {};
    return buf.data();
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& dev)
{
    HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    char text[TEXT_MAX + 1] = {};
    DWORD type = 0, size = TEXT_MAX;
    const bool ok = ::RegQueryValueExA(key, PORT_NAME_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ;
    ::RegCloseKey(key);
    return ok ? std::string(text) : std::string();
}

// Every string of a multi-string property; empty when the device has none.
std::vector<std::string> Strings(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property)
{
    std::vector<char> buf(TEXT_MAX + 2, 0);
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyA(set, &dev, property, &type, reinterpret_cast<BYTE*>(buf.data()),
                                             TEXT_MAX, nullptr) ||
        type != REG_MULTI_SZ)
        return {};
    std::vector<std::string> strings;
    for (const char* at = buf.data(); *at && at < buf.data() + TEXT_MAX; at += strings.back().size() + 1)
        strings.emplace_back(at);
    return strings;
}

std::string PositionOf(HDEVINFO set, SP_DEVINFO_DATA& dev)
{
    std::string position = PositionFromLocationPaths(Strings(set, dev, SPDRP_LOCATION_PATHS));
    DEVINST node = dev.DevInst;
    for (int level = 0; position.empty() && level < LOCATION_LEVELS; ++level) {
        DEVINST parent = 0;
        char id[MAX_DEVICE_ID_LEN + 1] = {};
        if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS ||
            ::CM_Get_Device_IDA(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            break;
        node = parent;
        HDEVINFO one = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
        if (one == INVALID_HANDLE_VALUE)
            break;
        SP_DEVINFO_DATA up{};
        up.cbSize = sizeof up;
        if (::SetupDiOpenDeviceInfoA(one, id, nullptr, 0, &up))
            position = PositionFromLocationPaths(Strings(one, up, SPDRP_LOCATION_PATHS));
        ::SetupDiDestroyDeviceInfoList(one);
    }
    return position;
}

}  // namespace

PortDetails DescribePort(const std::string& name)
{
    PortDetails d;
    HDEVINFO set = ::SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return d;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        if (::lstrcmpiA(PortNameOf(set, dev).c_str(), name.c_str()) != 0)
            continue;
        d.friendlyName = Property(set, dev, SPDRP_FRIENDLYNAME);
        d.driver = Property(set, dev, SPDRP_SERVICE);
        char instance[TEXT_MAX + 1] = {};
        if (!::SetupDiGetDeviceInstanceIdA(set, &dev, instance, TEXT_MAX, nullptr))
            instance[0] = 0;
        const UsbIdentity usb = ParseDeviceIds(Property(set, dev, SPDRP_HARDWAREID), instance);
        d.usbVendor = usb.vendor;
        d.usbProduct = usb.product;
        d.usbSerial = usb.serial;
        d.position = PositionOf(set, dev);
        break;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return d;
}

}  // namespace w32

}  // namespace ostra::serial
