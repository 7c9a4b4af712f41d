// Positions from the paths the systems give, as real machines show them, and the patterns that
// select them.
#include "serial/Position.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#endif

using namespace ostra;

namespace {

// The interface folder decides: in "1-1.3:1.1" the part before the colon is the chain of ports,
// and the number after the last dot is the interface. Interface 0 gives the chain alone, whatever
// the configuration, so "1-5:2.0" becomes "1-5"; another interface keeps its suffix, or the two
// ports of a dual adapter would share one position. A name that is only partly right, such as
// "1-2:1.", gives an empty position and not the part that could be read.
TEST(PositionFromSysfs, Table)
{
    const struct {
        const char* what;
        const char* path;
        const char* position;
    } cases[] = {
        {"adapter in a root port", "/sys/devices/pci0000:00/0000:00:03.0/usb1/1-2/1-2:1.0/ttyUSB0", "1-2"},
        {"behind a hub", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/ttyUSB3", "1-1.3"},
        {"hub of hubs", "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.4/3-2.4.1/3-2.4.1:1.0/ttyUSB0", "3-2.4.1"},
        {"two-digit bus and ports", "/sys/devices/pci0000:00/0000:00:1d.0/usb12/12-10/12-10.11/12-10.11:1.0/ttyUSB9",
         "12-10.11"},
        // cdc-acm puts a "tty" folder between the interface and the port.
        {"cdc-acm", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/tty/ttyACM0", "1-4"},
        // Each port of a multi-port adapter has an interface of its own; the first gives the bare chain.
        {"dual adapter, first port", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/ttyUSB1", "1-1.3"},
        {"dual adapter, second port", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.1/ttyUSB2",
         "1-1.3:1.1"},
        {"quad adapter, fourth port", "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.3/ttyUSB7", "2-1:1.3"},
        {"second configuration, first interface", "/sys/devices/pci0000:00/usb1/1-5/1-5:2.0/ttyUSB0", "1-5"},
        // A PCI address has colons and dots too, but no bus-port name before them.
        {"8250 on the platform bus", "/sys/devices/platform/serial8250/tty/ttyS0", ""},
        {"8250 on a PCI card", "/sys/devices/pci0000:00/0000:00:1e.0/0000:05:00.0/tty/ttyS4", ""},
        {"serial-core port device", "/sys/devices/pnp0/00:04/00:04:0/00:04:0.0/tty/ttyS0", ""},
        {"pseudo-terminal", "/sys/devices/virtual/tty/ptmx", ""},
        {"empty", "", ""},
        {"interface without a number", "/sys/devices/usb1/1-2/1-2:1./ttyUSB0", ""},
        {"not a bus-port name", "/sys/devices/usb1/1-/1-:1.0/ttyUSB0", ""},
    };
    // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_EQ(serial::PositionFromSysfsPath(c.path), c.position) << c.what;
}

// A path counts when at least one numbered USB(n) follows the USBROOT, so a root hub alone has no
// position. Paths that do not count are passed over for a later one in the list. The result is in
// capitals, which gives one port one spelling. A final USBMI(0) is dropped and a higher number
// kept, as with the interfaces under Linux; USBMI anywhere but at the end spoils the path.
TEST(PositionFromLocationPaths, Table)
{
    using Paths = std::vector<std::string>;
    const struct {
        const char* what;
        Paths paths;
        const char* position;
    } cases[] = {
        {"adapter behind a hub", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)"},
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)"},
        {"root port", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(7)"}, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(7)"},
        {"hub of hubs", {"PCIROOT(0)#PCI(0801)#PCI(0000)#USBROOT(0)#USB(1)#USB(4)#USB(2)"},
         "PCIROOT(0)#PCI(0801)#PCI(0000)#USBROOT(0)#USB(1)#USB(4)#USB(2)"},
        // Windows lists an ACPI path as well, sometimes first.
        {"ACPI path first", {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)",
                             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
        {"first interface of a composite adapter", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)"},
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
        {"second interface of a composite adapter", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(1)#USBMI(1)"},
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(1)#USBMI(1)"},
        {"lower case", {"pciroot(0)#pci(1400)#usbroot(0)#usb(3)"}, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
        {"COM1 on the mainboard", {"ACPI(_SB_)#ACPI(PCI0)#ACPI(LPC_)#ACPI(UAR1)"}, ""},
        {"PCI serial card", {"PCIROOT(0)#PCI(1C04)#PCI(0000)"}, ""},
        {"root hub alone", {"PCIROOT(0)#PCI(1400)#USBROOT(0)"}, ""},
        {"port without a number", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB()"}, ""},
        {"something after the interface", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(1)#USB(2)"}, ""},
        {"empty segment", {"PCIROOT(0)##USBROOT(0)#USB(3)"}, ""},
        {"none", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial::PositionFromLocationPaths(c.paths), c.position) << c.what;
}

// A pattern has to cover the whole text, so "1-1.3" does not select "1-1.30" and "*USB(3)" does
// not select a port further down the same chain. A star also takes dots and colons, and may take
// nothing. In "a*b*c" on "axxbyyc" the stars take "xx" and "yy". A "]" right after the opening
// bracket is a member of the set, and a bracket that is not closed stands for itself.
const struct PatternCase {
    // Backslashes are doubled for C++: "1-\\*" is the pattern 1-\*, which matches a real star
    // only.
    const char* pattern;
    const char* text;
    bool match;
} kPatterns[] = {
    {"1-1.3", "1-1.3", true},
    {"1-1.3", "1-1.30", false},
    {"1-1.*", "1-1.3", true},
    {"1-1.*", "1-1.3:1.1", true},
    {"1-1.?", "1-1.3", true},
    {"1-1.?", "1-1.12", false},
    {"*:1.1", "1-1.3:1.1", true},
    {"*", "", true},
    {"?", "", false},
    {"1-1.[1-3]", "1-1.2", true},
    {"1-1.[1-3]", "1-1.4", false},
    {"1-1.[!1-3]", "1-1.4", true},
    {"1-1.[!1-3]", "1-1.1", false},
    {"1-1.[]3]", "1-1.]", true},
    {"1-[", "1-[", true},
    {"1-\\*", "1-*", true},
    {"1-\\*", "1-1", false},
    {"*USB(3)#USB(2)", "PCIROOT(0)#USB(3)#USB(2)", true},
    {"*USB(3)", "PCIROOT(0)#USB(3)#USB(2)", false},
    {"a*b*c", "axxbyyc", true},
    {"a*b*c", "axxbyy", false},
    {"**1", "1-1", true},
};

// The table is matched with letter case significant, which is what the last argument false asks
// for and what fnmatch does with flags 0. A new row must therefore hold for both matchers, or the
// test fails off Windows.
TEST(PositionPattern, ShellStyle)
{
    for (const PatternCase& c : kPatterns) {
        EXPECT_EQ(serial::PositionPatternMatches(c.pattern, c.text, false), c.match) << c.pattern << " on " << c.text;
#ifndef _WIN32
        // The same answers as the system's own matcher, which Linux uses.
        EXPECT_EQ(::fnmatch(c.pattern, c.text, 0) == 0, c.match) << c.pattern << " on " << c.text;
#endif
    }
    EXPECT_TRUE(serial::PositionPatternMatches("*usb(3)", "PCIROOT(0)#USBROOT(0)#USB(3)", true));
    EXPECT_FALSE(serial::PositionPatternMatches("*usb(3)", "PCIROOT(0)#USBROOT(0)#USB(3)", false));
    // Ignoring letter case applies inside a bracket range as well: "B" falls within a to c.
    EXPECT_TRUE(serial::PositionPatternMatches("[a-c]", "B", true));
}

// No patterns at all select every port, even one without a position. Once there is a pattern, one
// match is enough, but an empty position is refused before matching: the table above has "*"
// matching an empty text, so the matcher alone would let such a port through.
TEST(PositionPattern, Selection)
{
    EXPECT_TRUE(serial::PositionSelected({}, ""));
    EXPECT_TRUE(serial::PositionSelected({}, "1-2"));
    EXPECT_FALSE(serial::PositionSelected({"*"}, "")) << "a port off USB has no position to match";
    EXPECT_TRUE(serial::PositionSelected({"1-3", "1-2"}, "1-2"));
    // The dot in "1-2.*" has to be there, so the pattern selects what hangs below port 1-2 and not
    // the port itself.
    EXPECT_FALSE(serial::PositionSelected({"1-3", "1-2.*"}, "1-2"));
}

}  // namespace
