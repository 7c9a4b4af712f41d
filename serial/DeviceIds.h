// The USB identity in the device ids of Windows' device list, kept free of the system so that it
// can be tested anywhere.
#pragma once

#include <string>

namespace ostra::serial {

struct UsbIdentity {
    std::string vendor, product;  // four lower-case hexadecimal digits each; empty when not USB
    std::string serial;           // the device's own serial number; empty when it has none
};

// hardwareId: the first of the device's hardware ids ("USB\VID_0403&PID_6001&REV_0600");
// instanceId: its instance id ("USB\VID_0403&PID_6001\A50285BI").
UsbIdentity ParseDeviceIds(const std::string& hardwareId, const std::string& instanceId);

}  // namespace ostra::serial
