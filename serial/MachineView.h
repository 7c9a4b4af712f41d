// What the machine shows of its serial ports and of what stands between a user and them: device
// nodes and their owners, the processes that hold them, the drivers bound to USB adapters, the udev
// rules, the claims in the lock folder. Only facts, read once; judging them is the doctor's work.
// One reader per platform; the Linux one reads through a root folder, so a tree of files laid out
// like /sys, /proc, /dev, /etc and /run stands in for a machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostra::serial {

namespace machine {

struct Process {
    long pid = 0;
    std::string name;  // its command name; empty when unknown
};

// One entry of a POSIX access control list (the named users and groups, the owning group's entry
// and the mask; the owner and others are the mode's).
struct AclEntry {
    enum class Tag { User, Group, GroupObj, Mask } tag;
    unsigned id = 0;  // user or group id for User and Group
    unsigned perm = 0;  // rwx bits, 4 2 1
};

struct FileNode {
    bool exists = false;
    unsigned mode = 0;  // type and permission bits as stat gives them
    unsigned uid = 0, gid = 0;
    std::string ownerName, groupName;  // the numbers when no name is known
    std::vector<AclEntry> acl;          // empty without an extended list
};

// The user the doctor speaks for.
struct Identity {
    unsigned uid = 0, gid = 0;
    std::string name;
    std::vector<unsigned> groups;        // the groups this session has (gid included)
    std::vector<unsigned> listedGroups;  // the groups the group file lists the user in (a new
                                         // membership counts only from the next login)
};

struct UsbInterface {
    std::string name;    // "1-2:1.0"
    std::string driver;  // bound driver; "usbfs" when a program claimed it; empty for none
};

struct UsbDevice {
    std::string name;  // "1-2", its place in the USB tree
    std::string vendor, product, serial;
    std::string powerControl;  // "on" or "auto"; empty when unknown
    std::vector<UsbInterface> interfaces;
    std::vector<Process> openers;  // processes holding its /dev/bus/usb node open
};

struct Port {
    std::string path;  // /dev/ttyUSB0, COM7
    std::string driver;
    std::string usbDevice;  // the USB device it belongs to ("1-2"); empty when not on USB
    std::string vendor, product, serial;
    FileNode node;
    // What udev recorded of the port, where its database is readable.
    bool udevKnown = false;
    bool udevUaccess = false;  // tagged for the seat's user
    bool udevModemIgnore = false;
    int latencyTimer = -1;  // ms; -1 when the driver has none
    std::string powerControl;
    std::vector<Process> openers;  // other processes with the port open
    Process claim;                 // a live process claiming it in the lock folder (pid 0: none)
    // Windows.
    std::string friendlyName, driverVersion, driverDate, driverProvider;
    bool openedElsewhere = false;  // the system refused to share it
};

struct RuleFile {
    std::string path;        // the file udev reads under the rule's name; empty when none
    bool effective = false;  // it is the project's rule (not an empty or masking copy)
};

struct LockFile {
    std::string path;
    long pid = 0;  // 0 when the file names none
    bool alive = false;
    std::string processName;
    unsigned ownerUid = 0;
};

struct LockFolder {
    std::string path;
    FileNode node;
    std::optional<bool> writable;  // known directly where the system tells (else from node)
};

struct View {
    enum class System { Linux, Windows } system = System::Linux;
    Identity user;
    std::vector<Port> ports;
    std::vector<UsbDevice> usbDevices;
    std::vector<Process> modemManagers;  // running ModemManager processes
    std::vector<Process> brailleDaemons;  // running brltty processes
    bool processesHidden = false;         // some processes' open files could not be read
    RuleFile rule;
    LockFolder lockFolder;
    std::vector<LockFile> lockFiles;
};

struct Source {
    std::string root;  // "" for the running system; else a tree standing in for "/"
    // The lock folder as the machine names it; empty for the one claims use (OSTRA_LOCK_DIR, or the
    // system's).
    std::string lockDir;
    std::optional<Identity> user;  // default: the user running this process
};

// The project's udev rule, by the name it is installed under.
constexpr char RULE_FILE_NAME[] = "60-ostra.rules";
// Kernel and process names the doctor looks for.
constexpr char MODEM_MANAGER[] = "ModemManager";
constexpr char BRAILLE_DAEMON[] = "brltty";
constexpr char USER_SPACE_DRIVER[] = "usbfs";

View Read(const Source& source = {});

}  // namespace machine

}  // namespace ostra::serial
