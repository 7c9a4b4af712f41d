// What Windows' device list tells of a COM port: its entry in the Ports class, found by the
// "PortName" value of its device key. Wine keeps that list empty; the port is then still listed
// (from the registry's serial map) with nothing known of it.
#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <vector>

#include "serial/DeviceIds.h"
#include "serial/SerialW32.h"

namespace serial_w32 {
namespace {

constexpr char PORT_NAME_VALUE[] = "PortName";
constexpr DWORD TEXT_MAX = 1024;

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
        const serial_ids::UsbIdentity usb = serial_ids::ParseDeviceIds(Property(set, dev, SPDRP_HARDWAREID), instance);
        d.usbVendor = usb.vendor;
        d.usbProduct = usb.product;
        d.usbSerial = usb.serial;
        break;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return d;
}

}  // namespace serial_w32
