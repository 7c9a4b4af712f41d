// The doctor on machines made of files: a tree laid out like /sys, /proc, /dev, /etc and /run, read
// by the Linux reader and judged. One good machine; each case breaks one thing in it and names the
// checks that must then differ from ok. Every other check must stay ok.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "app/Doctor.h"
#include "tests/image_support.h"

using namespace ostra;

using imagetest::TempDir;
namespace fs = std::filesystem;

namespace {

// Warnings don't count, and an empty list has no problem.
bool HasProblem(const std::vector<app::DoctorCheck>& checks)
{
    return std::any_of(checks.begin(), checks.end(),
                       [](const app::DoctorCheck& c) { return c.status == app::CheckStatus::Problem; });
}

// The device, its interface and its port are nested folders, as in sysfs. The entries under
// /sys/class and /sys/bus are links into them, so a case can take away a link and leave the device
// itself in place.
constexpr char USB_DEVICE[] = "/sys/devices/pci0000:00/usb1/1-2";
constexpr char USB_INTERFACE[] = "/sys/devices/pci0000:00/usb1/1-2/1-2:1.0";
constexpr char USB_PORT[] = "/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0";
constexpr char UART[] = "/sys/devices/platform/serial8250";
// Keeps the user's ids apart from those of the files: if the files belong to 1000, the user is
// 2000. The owner's bits then never apply by accident, and access has to come from the group.
constexpr unsigned OTHER_ID_OFFSET = 1000;
// Group ids of root are never advised; running as root, the nodes are given this group instead.
constexpr unsigned DIALOUT_GID = 20;

// The good machine: an FTDI adapter on ttyUSB0 driven by ftdi_sio, a UART on ttyS1 and a serial-core
// placeholder on ttyS0; nodes rw for the group "dialout", which the user "ana" is in; the project's
// rule installed and applied; a shell holding a pty; an empty sticky lock folder.
struct Fixture {
    // Must stay above root, which is set from it: members are initialised in the order of their
    // declaration.
    TempDir dir;
    std::string root = dir.path();
    // Without root, a process can't give files to another user, so the tree belongs to whoever
    // runs the tests and the invented user is the stranger.
    unsigned fileUid = ::getuid(), fileGid = ::getgid() == 0 ? DIALOUT_GID : ::getgid();
    serial::machine::Identity user;

    Fixture()
    {
        user.uid = fileUid + OTHER_ID_OFFSET;
        user.gid = fileGid + OTHER_ID_OFFSET;
        user.name = "ana";
        // The second group is the one that opens the nodes; LeaveUserOutOfDialout takes it away.
        user.groups = {user.gid, fileGid};

        Write(std::string(USB_DEVICE) + "/idVendor", "0403\n");
        Write(std::string(USB_DEVICE) + "/idProduct", "6001\n");
        Write(std::string(USB_DEVICE) + "/serial", "A50285BI\n");
        // Bus 1 and device 2 make the node /dev/bus/usb/001/002, the one brltty holds in a case
        // below.
        Write(std::string(USB_DEVICE) + "/busnum", "1\n");
        Write(std::string(USB_DEVICE) + "/devnum", "2\n");
        Write(std::string(USB_DEVICE) + "/power/control", "on\n");
        // The driver is named twice: here for the USB interface, and below for the serial port on
        // it. The case with another driver has to change both.
        Link(std::string(USB_INTERFACE) + "/driver", "/sys/bus/usb/drivers/ftdi_sio");
        Write(std::string(USB_PORT) + "/latency_timer", "1\n");
        Link(std::string(USB_PORT) + "/driver", "/sys/bus/usb-serial/drivers/ftdi_sio");
        // The device number leads to udev's record of the node: 188:0 belongs to the file c188:0
        // in /run/udev/data.
        Write(std::string(USB_PORT) + "/tty/ttyUSB0/dev", "188:0\n");
        Link(std::string(USB_PORT) + "/tty/ttyUSB0/device", USB_PORT);
        Link("/sys/class/tty/ttyUSB0", std::string(USB_PORT) + "/tty/ttyUSB0");
        Link("/sys/bus/usb/devices/1-2", USB_DEVICE);
        Link("/sys/bus/usb/devices/1-2:1.0", USB_INTERFACE);
        // The root hub: on USB, but no adapter of ours.
        Write("/sys/devices/pci0000:00/usb1/idVendor", "1d6b\n");
        Write("/sys/devices/pci0000:00/usb1/idProduct", "0002\n");
        Link("/sys/bus/usb/devices/usb1", "/sys/devices/pci0000:00/usb1");

        Link(std::string(UART) + "/driver", "/sys/bus/platform/drivers/serial8250");
        for (const char* tty : {"ttyS0", "ttyS1"}) {
            const std::string dir = std::string(UART) + "/tty/" + tty;
            // The pointer is compared with a std::string so that the characters are compared, not
            // the addresses. Type 0 makes ttyS0 the placeholder, which must not be listed as a
            // port.
            Write(dir + "/type", tty == std::string("ttyS0") ? "0\n" : "4\n");
            Write(dir + "/dev", tty == std::string("ttyS0") ? "4:64\n" : "4:65\n");
            Link(dir + "/device", UART);
            Link(std::string("/sys/class/tty/") + tty, dir);
        }
        // A virtual terminal has no device: no port.
        Write("/sys/class/tty/tty1/dev", "4:1\n");

        // The nodes are ordinary files; what matters is their mode, owner and group. 0660 gives
        // others nothing, so a user outside the group is shut out.
        Node("/dev/ttyUSB0", 0660);
        Node("/dev/ttyS0", 0660);
        Node("/dev/ttyS1", 0660);
        Write("/etc/passwd", "owner:x:" + std::to_string(fileUid) + ":" + std::to_string(fileGid) +
                                 "::/:/bin/sh\nana:x:" + std::to_string(user.uid) + ":" + std::to_string(user.gid) +
                                 "::/home/ana:/bin/sh\n");
        // The file names nobody in dialout, yet the user's session has the group. Access must be
        // judged by the session, which is what matters to the kernel.
        Groups("");
        // The marks that show the rule was applied to this node. Cases rewrite or remove this
        // record to make a rule that is installed but not yet in effect, or a machine without
        // udev.
        Write("/run/udev/data/c188:0", "E:ID_MM_DEVICE_IGNORE=1\nG:uaccess\nQ:uaccess\n");
        Write("/usr/lib/udev/rules.d/60-ostra.rules",
              imagetest::ReadText(OSTRA_SOURCE_DIR "/packaging/udev/60-ostra.rules"));
        // A process with open files, none of them a port, so the holder checks have something to
        // pass over.
        Process(100, "bash", {"/dev/pts/0", "/dev/null"});
        fs::create_directories(root + "/run/lock");
        // The sticky bit lets everyone create files here but keeps users from removing each
        // other's. The two cases of a stale claim depend on it.
        Chmod("/run/lock", 01777);
    }

    // Creates the folders on the way and replaces the text of a file that exists, so a case can
    // overwrite what the constructor wrote.
    void Write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(root + path).parent_path());
        imagetest::WriteText(root + path, text);
    }
    void Link(const std::string& path, const std::string& target)
    {
        fs::create_directories(fs::path(root + path).parent_path());
        // create_symlink fails if the path exists, so an old link goes first. remove takes the
        // link itself and not its target, which lets a case point a driver elsewhere.
        fs::remove(root + path);
        // Targets inside the tree stay inside it; others (a device node) are kept as they are.
        fs::create_symlink(target.rfind("/sys/", 0) == 0 ? root + target : target, root + path);
    }
    // Links are removed without being followed, and a path that doesn't exist is no error.
    void Remove(const std::string& path) { fs::remove_all(root + path); }
    // A failed ASSERT leaves just this function: the test is marked as failed but goes on.
    void Chmod(const std::string& path, unsigned mode) { ASSERT_EQ(::chmod((root + path).c_str(), mode), 0); }
    void Node(const std::string& path, unsigned mode)
    {
        Write(path, "");
        // The groups differ when the tests run with group 0, where fileGid is 20. That change of
        // group needs root's rights, so it isn't tried otherwise.
        if (::getgid() != fileGid) {
            ASSERT_EQ(::chown((root + path).c_str(), fileUid, fileGid), 0);
        }
        Chmod(path, mode);
    }
    // The group file; dialoutMembers lists who the file says is in "dialout".
    void Groups(const std::string& dialoutMembers)
    {
        // Rewrites the whole file, so each call replaces the earlier members. It doesn't touch the
        // groups of the user's session.
        Write("/etc/group", "dialout:x:" + std::to_string(fileGid) + ":" + dialoutMembers + "\nana:x:" +
                                std::to_string(user.gid) + ":\n");
    }
    // The position in the list is the descriptor number: {"/dev/null", "/dev/ttyUSB0"} gives fd/0
    // and fd/1. With an empty list the process still exists, with an empty fd folder.
    void Process(long pid, const std::string& name, const std::vector<std::string>& open)
    {
        const std::string dir = "/proc/" + std::to_string(pid);
        Write(dir + "/comm", name + "\n");
        fs::create_directories(root + dir + "/fd");
        for (size_t fd = 0; fd < open.size(); ++fd)
            Link(dir + "/fd/" + std::to_string(fd), open[fd]);
    }
    // Changes the session and not /etc/group, so a case can make the two disagree.
    void LeaveUserOutOfDialout() { user.groups = {user.gid}; }

    // Reads the tree at the moment of the call, so a case must make its changes first.
    std::vector<app::DoctorCheck> Diagnose()
    {
        serial::machine::Source source;
        source.root = root;
        source.lockDir = "/run/lock";
        source.user = user;
        return app::Diagnose(serial::machine::Read(source));
    }
};

struct Expected {
    const char* check;
    // Together with the name of the check this is the key by which a result is found.
    const char* about;  // "" for the machine as a whole
    app::CheckStatus status;
    // Looked for as a part of the joined text, so the wording around it may change freely.
    const char* words;  // in what it saw or in the mend
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    // Whatever isn't listed must be ok, so an empty list says that the change does no harm.
    std::vector<Expected> expected;
};

std::string Describe(const app::DoctorCheck& c)
{
    return std::string(app::StatusWord(c.status)) + " " + c.check + " " + c.about + ": " + c.saw + " -> " + c.mend;
}

// The access list of the user's session on a seat: the owner, the named user, the group, the mask, others.
bool GiveAccessList(const std::string& path, unsigned uid)
{
    // The layout the kernel reads: version 2 in four bytes, then eight bytes for each entry, 44 in
    // all with the five below.
    std::vector<uint8_t> bytes = {2, 0, 0, 0};
    // Writes tag, permissions and id with the lowest byte first, whatever the byte order of the
    // machine. A uid of 2000, 0x7d0, becomes d0 07 00 00.
    auto entry = [&bytes](uint16_t tag, uint16_t perm, uint32_t id) {
        for (int i = 0; i < 2; ++i)
            bytes.push_back(uint8_t(tag >> (8 * i)));
        for (int i = 0; i < 2; ++i)
            bytes.push_back(uint8_t(perm >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(id >> (8 * i)));
    };
    // The id for entries that name nobody in particular.
    const uint32_t none = 0xffffffff;
    // The kernel wants the entries in this order of tags. Permission 6 is read and write. The
    // mask, tag 0x10, is required once a user is named, and it limits that user and the group; 6
    // lets both through.
    entry(0x01, 6, none);
    entry(0x02, 6, uid);
    entry(0x04, 6, none);
    entry(0x10, 6, none);
    entry(0x20, 0, none);
    // False where the file system keeps no access lists; the caller then skips its test.
    return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

}  // namespace

TEST(Doctor, GoodMachineHasEveryCheckOk)
{
    Fixture f;
    const std::vector<app::DoctorCheck> checks = f.Diagnose();
    std::vector<std::string> seen;
    for (const app::DoctorCheck& c : checks) {
        EXPECT_EQ(c.status, app::CheckStatus::Ok) << Describe(c);
        EXPECT_TRUE(c.mend.empty()) << Describe(c);
        seen.push_back(c.check + " " + c.about);
    }
    // Fixes the order as well as the set of checks. Checks of the whole machine have an empty
    // subject, hence the space at the end. The placeholder, the virtual terminal and the root hub
    // must not show up, and the built-in port gets no latency or autosuspend check.
    const std::vector<std::string> expected = {
        "ports ",           "access /dev/ttyS1",      "holder /dev/ttyS1", "access /dev/ttyUSB0",
        "holder /dev/ttyUSB0", "latency /dev/ttyUSB0", "autosuspend /dev/ttyUSB0", "driver 1-2",
        "rule ",            "modemmanager ",          "lock-folder /run/lock"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(checks.front().saw, "2 ports: /dev/ttyS1, /dev/ttyUSB0");
    EXPECT_FALSE(HasProblem(checks));
}

TEST(Doctor, EachFaultOfTheMachineIsFoundWithItsMend)
{
    using S = app::CheckStatus;
    // The same fault is a problem on the USB port and a warning on the built-in one, so the cases
    // that take away the group expect both.
    const std::vector<Case> cases = {
        {"user not in the port's group",
         [](Fixture& f) { f.LeaveUserOutOfDialout(); },
         {{"access", "/dev/ttyUSB0", S::Problem, "sudo usermod -aG dialout ana"},
          // A built-in port: only a warning.
          {"access", "/dev/ttyS1", S::Warning, "ana is not in dialout"}}},
        {"added to the group after the session began",
         [](Fixture& f) {
             // The session lacks the group but the file now lists the user, so the advice must be
             // a new login and not another usermod.
             f.LeaveUserOutOfDialout();
             f.Groups("root,ana");
         },
         {{"access", "/dev/ttyUSB0", S::Problem, "log out and in again"},
          {"access", "/dev/ttyS1", S::Warning, "newgrp dialout"}}},
        {"rule not installed, user not in the group",
         [](Fixture& f) {
             f.LeaveUserOutOfDialout();
             f.Remove("/usr/lib/udev/rules.d/60-ostra.rules");
             f.Remove("/run/udev/data");
         },
         {{"access", "/dev/ttyUSB0", S::Problem, "60-ostra.rules /etc/udev/rules.d/"},
          {"access", "/dev/ttyS1", S::Warning, "usermod -aG dialout ana"},
          {"rule", "", S::Warning, "not installed"}}},
        {"rule installed after the adapter appeared",
         [](Fixture& f) {
             f.LeaveUserOutOfDialout();
             // The rule file is still there, so the rule check stays ok. What is missing is its
             // effect on this node, and the mend is to run udev again.
             f.Write("/run/udev/data/c188:0", "E:ID_VENDOR_ID=0403\n");
         },
         {{"access", "/dev/ttyUSB0", S::Problem, "udevadm trigger --subsystem-match=tty"},
          {"access", "/dev/ttyS1", S::Warning, "usermod"}}},
        {"a masking copy of the rule in /etc",
         [](Fixture& f) { f.Write("/etc/udev/rules.d/60-ostra.rules", ""); },
         {{"rule", "", S::Warning, "sudo rm /etc/udev/rules.d/60-ostra.rules"}}},
        {"node only for its owner (no udev)",
         [](Fixture& f) {
             // The user isn't the owner, so being in the group no longer helps. With udev's
             // records gone as well, the mend is a plain chmod.
             f.Chmod("/dev/ttyUSB0", 0600);
             f.Remove("/run/udev/data");
         },
         {{"access", "/dev/ttyUSB0", S::Problem, "sudo chmod 0666 /dev/ttyUSB0"}}},
        {"port held open by a terminal program",
         [](Fixture& f) {
             f.Process(200, "minicom", {"/dev/null", "/dev/ttyUSB0"});
         },
         {{"holder", "/dev/ttyUSB0", S::Problem, "process 200 (minicom)"}}},
        {"port claimed by a live ostra",
         [](Fixture& f) {
             // This process holds nothing open, so the claim file alone must lead to it. It has to
             // exist, or the claim would count as stale.
             f.Process(300, "ostra", {});
             f.Write("/run/lock/LCK..ttyUSB0", "       300\n");
         },
         {{"holder", "/dev/ttyUSB0", S::Problem, "kill 300"}}},
        {"ModemManager without the rule",
         [](Fixture& f) {
             f.Process(400, "ModemManager", {});
             f.Remove("/usr/lib/udev/rules.d/60-ostra.rules");
             // Keeps the access mark but drops the one that tells ModemManager to leave the port
             // alone.
             f.Write("/run/udev/data/c188:0", "G:uaccess\n");
         },
         {{"modemmanager", "", S::Warning, "process 400 (ModemManager)"}, {"rule", "", S::Warning, "udevadm"}}},
        {"ModemManager with the rule applied", [](Fixture& f) { f.Process(400, "ModemManager", {}); }, {}},
        {"brltty took the adapter from its driver",
         [](Fixture& f) {
             f.Link(std::string(USB_INTERFACE) + "/driver", "/sys/bus/usb/drivers/usbfs");
             // The port vanishes along with its driver, so its own checks go too. What remains to
             // report is the adapter, on the USB bus.
             f.Remove("/sys/class/tty/ttyUSB0");
             f.Process(500, "brltty", {"/dev/bus/usb/001/002"});
         },
         {{"driver", "1-2", S::Problem, "systemctl mask --now brltty"}}},
        {"another driver bound to the adapter",
         [](Fixture& f) {
             f.Link(std::string(USB_INTERFACE) + "/driver", "/sys/bus/usb/drivers/usbserial_generic");
             f.Link(std::string(USB_PORT) + "/driver", "/sys/bus/usb-serial/drivers/generic");
         },
         {{"driver", "1-2", S::Problem, "/sys/bus/usb/drivers/usbserial_generic/unbind"}}},
        {"latency timer at 16 ms",
         [](Fixture& f) { f.Write(std::string(USB_PORT) + "/latency_timer", "16\n"); },
         {{"latency", "/dev/ttyUSB0", S::Warning,
           "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"}}},
        {"USB autosuspend on the adapter",
         [](Fixture& f) { f.Write(std::string(USB_DEVICE) + "/power/control", "auto\n"); },
         {{"autosuspend", "/dev/ttyUSB0", S::Warning, "echo on | sudo tee /sys/bus/usb/devices/1-2/power/control"}}},
        {"lock folder not writable",
         [](Fixture& f) { f.Chmod("/run/lock", 0755); },
         {{"lock-folder", "/run/lock", S::Warning, "ana may not write in it"}}},
        {"no lock folder",
         [](Fixture& f) { f.Remove("/run/lock"); },
         {{"lock-folder", "/run/lock", S::Warning, "does not exist"}}},
        {"stale claim of the user's own",
         [](Fixture& f) {
             // The user now owns the claim file and may remove it even in a sticky folder, so this
             // is a warning. In the next case the file is someone else's, and the same claim is a
             // problem. No process 999 exists in the tree.
             f.user.uid = f.fileUid;
             f.Write("/run/lock/LCK..ttyUSB1", "       999\n");
         },
         {{"stale-claim", "/run/lock/LCK..ttyUSB1", S::Warning, "process 999, which has ended"}}},
        {"stale claim another user left in the sticky folder",
         [](Fixture& f) { f.Write("/run/lock/LCK..ttyUSB1", "       999\n"); },
         {{"stale-claim", "/run/lock/LCK..ttyUSB1", S::Problem, "sudo rm /run/lock/LCK..ttyUSB1"}}},
        {"no serial port at all",
         [](Fixture& f) {
             f.Remove("/sys/class/tty");
             // The adapter has to go as well, or it would still be on the bus without a port.
             f.Remove("/sys/bus/usb/devices/1-2");
         },
         {{"ports", "", S::Warning, "no serial port"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so the changes don't add up.
        Fixture f;
        c.change(f);
        const std::vector<app::DoctorCheck> checks = f.Diagnose();
        std::set<std::string> matched;
        bool problem = false;
        for (const Expected& e : c.expected) {
            const std::string key = std::string(e.check) + " " + e.about;
            // The overall verdict follows from the list: one expected problem is enough, while
            // warnings leave it false.
            problem = problem || e.status == app::CheckStatus::Problem;
            bool found = false;
            for (const app::DoctorCheck& got : checks)
                if (got.check == e.check && got.about == e.about) {
                    found = true;
                    EXPECT_EQ(got.status, e.status) << Describe(got);
                    EXPECT_NE((got.saw + " -> " + got.mend).find(e.words), std::string::npos)
                        << Describe(got) << "\nexpected words: " << e.words;
                    // Whatever is reported must also say how to mend it.
                    EXPECT_FALSE(got.mend.empty()) << Describe(got);
                }
            EXPECT_TRUE(found) << "no check " << key;
            matched.insert(key);
        }
        // The second pass catches side effects: a check the case didn't name must not have
        // changed.
        for (const app::DoctorCheck& got : checks)
            if (!matched.count(got.check + " " + got.about)) {
                EXPECT_EQ(got.status, app::CheckStatus::Ok) << Describe(got);
            }
        EXPECT_EQ(HasProblem(checks), problem);
    }
}

// The seat's user comes to the port through udev's access list, not through a group.
TEST(Doctor, AccessListOfTheSeatUserOpensThePort)
{
    Fixture f;
    // With mode 0660 and no group, the access list is the one way left to the port.
    f.LeaveUserOutOfDialout();
    if (!GiveAccessList(f.root + "/dev/ttyUSB0", f.user.uid))
        GTEST_SKIP() << "this file system keeps no access lists";
    for (const app::DoctorCheck& c : f.Diagnose())
        if (c.about == "/dev/ttyUSB0" && c.check == "access") {
            EXPECT_EQ(c.status, app::CheckStatus::Ok) << Describe(c);
            EXPECT_NE(c.saw.find("an access list names you"), std::string::npos) << Describe(c);
        }
}

// The doctor knows the adapters by the rule the project ships: the two lists must not drift apart.
TEST(Doctor, KnowsExactlyTheAdaptersOfTheShippedRule)
{
    std::istringstream rule(imagetest::ReadText(OSTRA_SOURCE_DIR "/packaging/udev/60-ostra.rules"));
    std::set<std::string> inRule, known;
    const std::string vendorKey = "ATTRS{idVendor}==\"", productKey = "ATTRS{idProduct}==\"";
    for (std::string line; std::getline(rule, line);) {
        const size_t v = line.find(vendorKey), p = line.find(productKey);
        // Skips comments and lines that don't name both a vendor and a product.
        if (line.rfind("#", 0) == 0 || v == std::string::npos || p == std::string::npos)
            continue;
        // USB ids have four hex digits, so four characters after each key are enough: 0403 and
        // 6001 give "0403:6001".
        inRule.insert(line.substr(v + vendorKey.size(), 4) + ":" + line.substr(p + productKey.size(), 4));
    }
    for (const app::KnownAdapter& a : app::KnownAdapters())
        known.insert(std::string(a.vendor) + ":" + a.product);
    // Two empty sets would be equal, so without this check a change in how the rule is written
    // could go unnoticed.
    EXPECT_FALSE(inRule.empty());
    EXPECT_EQ(inRule, known);
}
