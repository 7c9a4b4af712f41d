// The USB identity of a COM port from the ids Windows' device list gives, as real adapters show them.
#include "serial/DeviceIds.h"

#include <gtest/gtest.h>

using namespace ostra;

namespace {

struct Case {
    const char* what;
    const char* hardwareId;
    const char* instanceId;
    const char* vendor;
    const char* product;
    const char* serial;
};

const Case kCases[] = {
    // The chip vendor's own driver: its bus, ids joined by '+', the channel letter after the serial.
    {"FTDI on its vendor bus", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
     "0403", "6001", "A50285BI"},
    {"FTDI dual channel B", "FTDIBUS\\COMPORT&VID_0403&PID_6010", "FTDIBUS\\VID_0403+PID_6010+FT4ZQ1KXB\\0000",
     "0403", "6010", "FT4ZQ1KX"},
    {"FTDI on the plain USB bus", "USB\\VID_0403&PID_6015&REV_1000", "USB\\VID_0403&PID_6015\\DN05KLCE", "0403",
     "6015", "DN05KLCE"},
    {"CP210x, serial 0001", "USB\\VID_10C4&PID_EA60&REV_0100", "USB\\VID_10C4&PID_EA60\\0001", "10c4", "ea60",
     "0001"},
    // No serial number in the chip: Windows makes an instance id up from the hub port.
    {"CH340", "USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523\\5&2A3C1B4F&0&2", "1a86", "7523", ""},
    {"PL2303", "USB\\VID_067B&PID_2303&REV_0300", "USB\\VID_067B&PID_2303\\6&1B8E5F0&0&3", "067b", "2303", ""},
    {"CDC-ACM with a serial", "USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043\\75330303035351F0B0A1",
     "2341", "0043", "75330303035351F0B0A1"},
    // One interface of a composite device: its instance id is made up, the serial is the parent's.
    {"CDC-ACM interface of a composite device", "USB\\VID_2E8A&PID_000A&REV_0100&MI_00",
     "USB\\VID_2E8A&PID_000A&MI_00\\7&2A1B3C4D&0&0000", "2e8a", "000a", ""},
    {"lower-case ids", "usb\\vid_0403&pid_6001&rev_0600", "usb\\vid_0403&pid_6001\\A9Q1W2E3", "0403", "6001",
     "A9Q1W2E3"},
    {"Bluetooth serial port", "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&005d",
     "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&005D\\7&1D80EB8E&0&001A7DDA7113_C00000000", "", "",
     ""},
    {"COM1 on the mainboard", "ACPI\\PNP0501", "ACPI\\PNP0501\\0", "", "", ""},
    {"COM1 by its compatible id", "*PNP0501", "ACPI\\PNP0501\\1", "", "", ""},
    // Broken or cut-off ids give nothing rather than a guess.
    {"no ids at all", "", "", "", "", ""},
    {"vendor id cut short", "USB\\VID_04", "USB\\VID_04", "", "", ""},
    {"vendor id with a fifth digit", "USB\\VID_04031&PID_6001", "USB\\VID_04031&PID_6001\\X", "", "", ""},
    {"not hexadecimal", "USB\\VID_04G3&PID_6001", "USB\\VID_04G3&PID_6001\\X", "", "", ""},
    {"no product id", "USB\\VID_0403", "USB\\VID_0403\\X", "", "", ""},
    {"USB instance without a serial part", "USB\\VID_0403&PID_6001", "USB\\VID_0403&PID_6001", "0403", "6001", ""},
    {"vendor bus without a serial", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS\\VID_0403+PID_6001\\0000", "0403",
     "6001", ""},
};

TEST(SerialDeviceIds, RealWorldIds)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const serial::UsbIdentity usb = serial::ParseDeviceIds(c.hardwareId, c.instanceId);
        EXPECT_EQ(usb.vendor, c.vendor);
        EXPECT_EQ(usb.product, c.product);
        EXPECT_EQ(usb.serial, c.serial);
    }
}

}  // namespace
