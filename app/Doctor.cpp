/*
 * Judges a snapshot of the machine and turns it into a list of findings, each with the command or
 * step that mends it. Diagnose builds a Doctor over the view, and Run calls the checks one after
 * another, each appending to a shared list, so the order of calls is the order of the findings.
 * The helpers above the class work out permissions and wording from the view alone. Nothing here
 * runs a command or changes the machine; the mends are only text.
 */
#include "app/Doctor.h"

#include <algorithm>

namespace ostra::app {

using serial::machine::AclEntry;
using serial::machine::FileNode;
using serial::machine::Identity;
using serial::machine::Process;
using serial::machine::View;

namespace {

// Permission bits of a single rwx triple: read is 4, write 2, search or execute 1. Opening a port
// needs 4 + 2.
constexpr unsigned READ_WRITE = 06;
// Creating a file in a folder takes both write and search on it, 2 + 1.
constexpr unsigned WRITE_SEARCH = 03;
constexpr unsigned PERM_BITS = 07;
// Shifts that bring a triple down to the low three bits: 0640 >> 6 ends in 6 for the owner, 0640
// >> 3 ends in 4 for the group.
constexpr unsigned OWNER_SHIFT = 6;
constexpr unsigned GROUP_SHIFT = 3;
constexpr unsigned ROOT_ID = 0;
constexpr unsigned STICKY_BIT = 01000;
constexpr unsigned TYPE_MASK = 0170000;
constexpr unsigned CHAR_DEVICE = 0020000;
constexpr unsigned DIRECTORY = 0040000;
// FTDI chips hold received bytes for this long at most when low latency is on.
constexpr int LOW_LATENCY_MS = 1;

constexpr char RULE_SOURCE[] = "packaging/udev/60-ostra.rules";
// Reloading only makes udev read its rules again; the trigger replays the add event, so ports that
// are already present get them too.
constexpr char UDEV_RELOAD[] =
    "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=tty --action=add";
// These folders end in a slash because device names are appended to them directly.
constexpr char USB_SERIAL_DEVICES[] = "/sys/bus/usb-serial/devices/";
constexpr char USB_DEVICES[] = "/sys/bus/usb/devices/";
constexpr char USB_DRIVERS[] = "/sys/bus/usb/drivers/";

// The ids are compared as text, so the view has to spell them the same way, as four lower-case hex
// digits: "10C4" would not match "10c4".
const std::vector<KnownAdapter> ADAPTERS = {
    {"0403", "6001", "ftdi_sio"}, {"0403", "6010", "ftdi_sio"}, {"0403", "6011", "ftdi_sio"},
    {"0403", "6014", "ftdi_sio"}, {"0403", "6015", "ftdi_sio"}, {"10c4", "ea60", "cp210x"},
    {"10c4", "ea70", "cp210x"},   {"1a86", "7523", "ch341"},    {"1a86", "55d4", "ch341"},
    {"067b", "2303", "pl2303"},   {"067b", "23a3", "pl2303"},
};

// Returns a pointer into the constant table, or null for an adapter that is not in it. Callers use
// the null to leave foreign adapters out of the advice about the rule and the drivers.
const KnownAdapter* FindAdapter(const std::string& vendor, const std::string& product)
{
    for (const KnownAdapter& a : ADAPTERS)
        if (vendor == a.vendor && product == a.product)
            return &a;
    return nullptr;
}

bool Contains(const std::vector<unsigned>& list, unsigned id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Writes a mode the way ls does: 0020660 gives "crw-rw----". The outer loop takes shifts 6, 3 and
// 0, the inner one tests bits 4, 2 and 1 of each triple.
std::string ModeText(unsigned mode)
{
    std::string text;
    const unsigned type = mode & TYPE_MASK;
    text += type == CHAR_DEVICE ? 'c' : type == DIRECTORY ? 'd' : '-';
    const char* letters = "rwx";
    for (int shift = OWNER_SHIFT; shift >= 0; shift -= GROUP_SHIFT)
        for (int bit = 0; bit < 3; ++bit)
            text += (mode >> shift) & (4u >> bit) ? letters[bit] : '-';
    // The sticky bit shares the last place with the search bit of others: 0041777 ends in "t",
    // 0041776 in "T".
    if (mode & STICKY_BIT)
        text.back() = text.back() == 'x' ? 't' : 'T';
    return text;
}

// The plus sign marks a node with an access list, where the nine letters do not tell the whole
// story.
std::string NodeText(const FileNode& n)
{
    return ModeText(n.mode) + (n.acl.empty() ? "" : "+") + " " + n.ownerName + " " + n.groupName;
}

// How a user comes to the access asked for, or why not, as POSIX decides it.
struct Access {
    // Denied is the starting value, so a path through Decide that grants nothing needs no
    // assignment.
    enum class Way { Root, Owner, AclUser, Group, AclGroup, Others, Denied } way = Way::Denied;
    bool Allowed() const { return way != Way::Denied; }
};

// The first class that fits the user decides, and a refusal there is final. With mode 0460 the
// owner asking for 06 is denied, since 4 lacks the write bit, although the group's 6 would do.
Access Decide(const FileNode& n, const Identity& u, unsigned want)
{
    Access a;
    // Every wanted bit has to be there: 04 does not grant 06.
    auto grants = [want](unsigned perm) { return (perm & want) == want; };
    if (u.uid == ROOT_ID) {
        a.way = Access::Way::Root;
        return a;
    }
    if (u.uid == n.uid) {
        a.way = grants(n.mode >> OWNER_SHIFT) ? Access::Way::Owner : Access::Way::Denied;
        return a;
    }
    // The mask limits named users and all group entries, but neither the owner nor others. Without
    // a mask entry all three bits pass.
    unsigned mask = PERM_BITS;
    for (const AclEntry& e : n.acl)
        if (e.tag == AclEntry::Tag::Mask)
            mask = e.perm;
    // An entry naming the user comes before any group and also ends the search: perm 06 under mask
    // 04 leaves 04, so read and write is denied.
    for (const AclEntry& e : n.acl)
        if (e.tag == AclEntry::Tag::User && e.id == u.uid) {
            a.way = grants(e.perm & mask) ? Access::Way::AclUser : Access::Way::Denied;
            return a;
        }
    // Remembers membership even when the group grants nothing, because a member may not fall back
    // on the bits for others. With mode 0606 a member of the group is denied while a stranger gets
    // in.
    bool inAGroup = false;
    if (Contains(u.groups, n.gid)) {
        inAGroup = true;
        unsigned perm = n.mode >> GROUP_SHIFT;
        // On a node with an access list the group bits of the mode hold the mask, so the group's
        // own permission has to come from its entry.
        for (const AclEntry& e : n.acl)
            if (e.tag == AclEntry::Tag::GroupObj)
                perm = e.perm & mask;
        if (grants(perm)) {
            a.way = Access::Way::Group;
            return a;
        }
    }
    // Unlike the user entry, a group entry that refuses does not end the search; a later group of
    // the user may still grant.
    for (const AclEntry& e : n.acl)
        if (e.tag == AclEntry::Tag::Group && Contains(u.groups, e.id)) {
            inAGroup = true;
            if (grants(e.perm & mask)) {
                a.way = Access::Way::AclGroup;
                return a;
            }
        }
    // The mode needs no shift here: the wanted bits lie in the low triple, which is the one for
    // others.
    if (!inAGroup && grants(n.mode))
        a.way = Access::Way::Others;
    return a;
}

// Tells whether joining the node's group is a way in worth advising. Group root is ruled out, so
// the mend never tells a user to join it. Mode 0660 with another group passes, 0640 does not.
bool GroupMayReadWrite(const FileNode& n)
{
    unsigned perm = n.mode >> GROUP_SHIFT;
    for (const AclEntry& e : n.acl)
        if (e.tag == AclEntry::Tag::GroupObj)
            perm = e.perm;
    return n.gid != ROOT_ID && (perm & READ_WRITE) == READ_WRITE;
}

std::string ProcessText(const Process& p)
{
    return "process " + std::to_string(p.pid) + (p.name.empty() ? "" : " (" + p.name + ")");
}

std::string ProcessesText(const std::vector<Process>& list)
{
    std::string text;
    for (const Process& p : list)
        text += (text.empty() ? "" : ", ") + ProcessText(p);
    return text;
}

std::string RuleInstall()
{
    return std::string("sudo cp ") + RULE_SOURCE + " /etc/udev/rules.d/ && " + UDEV_RELOAD +
           " (the rule is in ostra's sources; its package installs it)";
}

// Holds the view by reference, so the view has to outlive it. Each check reads the view and
// reports through Add, apart from those that have nothing to say and return without a finding.
class Doctor {
public:
    explicit Doctor(const View& view) : m_view(view) {}

    std::vector<DoctorCheck> Run()
    {
        // Any system other than Linux takes the Windows driver check and skips the checks on node
        // access, USB drivers, udev and ModemManager.
        const bool onLinux = m_view.system == View::System::Linux;
        CheckPortList();
        for (const serial::machine::Port& p : m_view.ports) {
            if (onLinux)
                CheckAccess(p);
            CheckHolder(p);
            if (!onLinux)
                CheckWindowsDriver(p);
            CheckLatency(p);
            CheckAutosuspend(p);
        }
        if (onLinux) {
            for (const serial::machine::UsbDevice& d : m_view.usbDevices)
                CheckUsbDriver(d);
            CheckRule();
            CheckModemManager();
        }
        CheckLockFolder();
        for (const serial::machine::LockFile& f : m_view.lockFiles)
            CheckStaleClaim(f);
        // Moves the list out, so Run serves once per object.
        return std::move(m_checks);
    }

private:
    void Add(const char* check, const std::string& about, CheckStatus status, std::string saw, std::string mend = {})
    {
        m_checks.push_back({check, about, status, std::move(saw), std::move(mend)});
    }

    void CheckPortList()
    {
        // An empty list ends only this check; the USB driver check may still explain why no port
        // appeared.
        if (m_view.ports.empty()) {
            Add("ports", {}, CheckStatus::Warning, "the system lists no serial port",
                "plug the adapter in, then run the doctor again");
            return;
        }
        std::string names;
        for (const serial::machine::Port& p : m_view.ports)
            names += (names.empty() ? "" : ", ") + p.path;
        Add("ports", {}, CheckStatus::Ok,
            std::to_string(m_view.ports.size()) + (m_view.ports.size() == 1 ? " port: " : " ports: ") + names);
    }

    // Gives exactly one finding per port. Access that is granted returns from the switch with its
    // reason; a denial leaves it and goes through the likely causes, where the first match picks
    // the mend.
    void CheckAccess(const serial::machine::Port& p)
    {
        const Identity& u = m_view.user;
        // Ports on USB are the cable's; a denied built-in port rarely matters.
        const CheckStatus denied = p.usbDevice.empty() ? CheckStatus::Warning : CheckStatus::Problem;
        if (!p.node.exists) {
            // Replaying the add event is offered because it lets udev process the port again.
            Add("access", p.path, denied, "no device node " + p.path, UDEV_RELOAD);
            return;
        }
        const std::string node = NodeText(p.node);
        const Access a = Decide(p.node, u, READ_WRITE);
        switch (a.way) {
        case Access::Way::Root:
            Add("access", p.path, CheckStatus::Ok, node + "; you may open it (as root)");
            return;
        case Access::Way::Owner:
            Add("access", p.path, CheckStatus::Ok, node + "; you may open it (as its owner)");
            return;
        case Access::Way::AclUser:
            Add("access", p.path, CheckStatus::Ok, node + "; you may open it (an access list names you: uaccess)");
            return;
        case Access::Way::Group:
            Add("access", p.path, CheckStatus::Ok,
                node + "; you may open it (as a member of " + p.node.groupName + ")");
            return;
        case Access::Way::AclGroup:
            Add("access", p.path, CheckStatus::Ok, node + "; you may open it (an access list names a group of yours)");
            return;
        case Access::Way::Others:
            Add("access", p.path, CheckStatus::Ok, node + "; anyone may open it");
            return;
        case Access::Way::Denied:
            break;
        }
        const std::string& group = p.node.groupName;
        // Decides both the wording and whether group membership can be offered as a mend.
        const bool groupWay = GroupMayReadWrite(p.node);
        std::string saw = node + "; " + u.name + (groupWay ? " is not in " + group : " is not its owner") +
                          " and may not open it";
        const bool known = FindAdapter(p.vendor, p.product) != nullptr;
        if (p.udevKnown && p.udevUaccess)
            saw += "; udev tagged it uaccess, which gives it only to the user of the local session";
        // A running session keeps the groups it started with. When the account's listed groups
        // hold the node's group and access still fails, a fresh login is the cheapest step, so
        // this is tried before any change to rules or accounts.
        if (groupWay && Contains(u.listedGroups, p.node.gid)) {
            Add("access", p.path, denied, node + "; " + u.name + " was added to " + group + " after this session began",
                "log out and in again (or run: newgrp " + group + ")");
        } else if (known && !m_view.rule.effective) {
            // For an adapter the rule covers, installing the rule is preferred to usermod or
            // chmod.
            Add("access", p.path, denied, saw + "; the project's udev rule is not installed", RuleInstall());
        } else if (known && p.udevKnown && !p.udevUaccess) {
            // Needs udev's record of the port; without one, the missing tag would not show that
            // the rule was never applied.
            Add("access", p.path, denied, saw + "; the udev rule has not been applied to it since it was installed",
                std::string(UDEV_RELOAD) + " (or plug the adapter in again)");
        } else if (groupWay) {
            Add("access", p.path, denied, saw,
                "sudo usermod -aG " + group + " " + u.name + ", then log out and in again");
        } else {
            // Reached when neither the rule nor a group helps, for example an adapter outside the
            // table with a root-owned node of mode 0600.
            Add("access", p.path, denied, saw,
                "sudo chmod 0666 " + p.path + " (lasts until the port goes away; udev rules make it lasting)");
        }
    }

    // Goes from the most exact evidence to the vaguest and stops at the first: processes seen with
    // the port open, then a claim in the lock folder, then the bare fact that it is in use. Only
    // the first two have a process id to put in the mend.
    void CheckHolder(const serial::machine::Port& p)
    {
        if (!p.openers.empty()) {
            const Process& first = p.openers.front();
            Add("holder", p.path, CheckStatus::Problem, "open in " + ProcessesText(p.openers),
                "close that program, or end it: kill " + std::to_string(first.pid));
            return;
        }
        // A pid of zero stands for no claim.
        if (p.claim.pid) {
            Add("holder", p.path, CheckStatus::Problem,
                "claimed by " + ProcessText(p.claim) + " in " + m_view.lockFolder.path,
                "let it finish, or end it: kill " + std::to_string(p.claim.pid));
            return;
        }
        if (p.openedElsewhere) {
            Add("holder", p.path, CheckStatus::Problem, "another program has it open",
                "close the program that uses " + p.path + " (a terminal, a modem or a synchronisation tool)");
            return;
        }
        std::string saw = "no other process has it open";
        // With other users' processes hidden, finding no opener is weaker evidence, so the text
        // says so while the status stays Ok.
        if (m_view.processesHidden)
            saw += " (other users' processes cannot be seen; run the doctor with sudo to see them)";
        Add("holder", p.path, CheckStatus::Ok, saw);
    }

    void CheckWindowsDriver(const serial::machine::Port& p)
    {
        if (p.driver.empty()) {
            Add("driver", p.path, CheckStatus::Warning, "Windows tells nothing of its driver",
                "Device Manager, Ports (COM & LPT): open the port and check its driver");
            return;
        }
        std::string saw = "driver " + p.driver;
        if (!p.driverVersion.empty())
            saw += " version " + p.driverVersion;
        // Provider and date share one pair of brackets. The comma appears only when both are
        // known, and the brackets go when neither is.
        std::string more = p.driverProvider;
        if (!p.driverDate.empty())
            more += (more.empty() ? "" : ", ") + p.driverDate;
        if (!more.empty())
            saw += " (" + more + ")";
        if (!p.vendor.empty())
            saw += ", usb " + p.vendor + ":" + p.product;
        if (!p.friendlyName.empty())
            saw += ", \"" + p.friendlyName + "\"";
        Add("driver", p.path, CheckStatus::Ok, saw);
    }

    void CheckLatency(const serial::machine::Port& p)
    {
        // A negative value means there is no latency reading, so the port gets no finding at all.
        if (p.latencyTimer < 0)
            return;
        const std::string saw = "latency timer " + std::to_string(p.latencyTimer) + " ms";
        // A timer of 1 ms passes; one of 16 ms is a warning.
        if (p.latencyTimer <= LOW_LATENCY_MS) {
            Add("latency", p.path, CheckStatus::Ok, saw);
            return;
        }
        // Takes the last part of the path: "/dev/ttyUSB0" gives "ttyUSB0". Without a slash,
        // find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole name.
        const std::string name = p.path.substr(p.path.find_last_of('/') + 1);
        Add("latency", p.path, CheckStatus::Warning,
            saw + ": the adapter holds each answer that long, which slows every packet",
            "echo 1 | sudo tee " + std::string(USB_SERIAL_DEVICES) + name +
                "/latency_timer (until the adapter is plugged in again)");
    }

    void CheckAutosuspend(const serial::machine::Port& p)
    {
        // Empty when there is no power setting to judge, so nothing is reported.
        if (p.powerControl.empty())
            return;
        // Only "auto" lets the kernel suspend the device; any other value counts as staying on.
        if (p.powerControl != "auto") {
            Add("autosuspend", p.path, CheckStatus::Ok, "USB device " + p.usbDevice + " stays on (power/control " +
                                                            p.powerControl + ")");
            return;
        }
        Add("autosuspend", p.path, CheckStatus::Warning,
            "USB device " + p.usbDevice + " may be suspended when idle (power/control auto)",
            "echo on | sudo tee " + std::string(USB_DEVICES) + p.usbDevice + "/power/control");
    }

    // Reports at most one finding per adapter: the first interface with a wrong driver, or Ok once
    // the loop has met none. USB devices outside the table are passed over in silence.
    void CheckUsbDriver(const serial::machine::UsbDevice& d)
    {
        const KnownAdapter* a = FindAdapter(d.vendor, d.product);
        if (!a)
            return;
        const std::string what = "USB adapter " + d.vendor + ":" + d.product;
        for (const serial::machine::UsbInterface& i : d.interfaces) {
            if (i.driver == a->driver)
                continue;
            // Tested ahead of the other mismatches because here the mend is to stop a program, and
            // loading or rebinding a driver would not do that.
            if (i.driver == serial::machine::USER_SPACE_DRIVER) {
                // A copy, since the list may be replaced below by the braille daemons.
                std::vector<Process> takers = d.openers;
                // Either a running braille daemon or an opener of that name selects the brltty
                // mend.
                bool braille = !m_view.brailleDaemons.empty();
                for (const Process& p : takers)
                    braille = braille || p.name == serial::machine::BRAILLE_DAEMON;
                // With no opener seen, the braille daemons are named as the likely takers; if
                // there are none either, the text names nobody.
                if (takers.empty())
                    takers = m_view.brailleDaemons;
                std::string saw = what + ": a program took interface " + i.name + " from " + a->driver;
                if (!takers.empty())
                    saw += ": " + ProcessesText(takers);
                Add("driver", d.name, CheckStatus::Problem, saw,
                    braille ? "sudo systemctl mask --now brltty-udev.service brltty.service (or remove brltty when "
                              "no braille display is used), then plug the adapter in again"
                            : "close that program, then plug the adapter in again");
            } else if (i.driver.empty()) {
                Add("driver", d.name, CheckStatus::Problem, what + ": no driver bound to interface " + i.name,
                    "sudo modprobe " + std::string(a->driver) + ", then plug the adapter in again");
            } else {
                // An interface has one driver at a time, so the mend unbinds the present one
                // before it binds the expected one. Both steps write the interface's name, not the
                // device's.
                Add("driver", d.name, CheckStatus::Problem,
                    what + ": interface " + i.name + " is bound to " + i.driver + ", not " + a->driver,
                    "echo -n " + i.name + " | sudo tee " + USB_DRIVERS + i.driver + "/unbind && echo -n " + i.name +
                        " | sudo tee " + USB_DRIVERS + a->driver + "/bind");
            }
            // Further interfaces are left out; running the doctor again after the mend shows
            // whether another is wrong.
            return;
        }
        Add("driver", d.name, CheckStatus::Ok, what + ": driven by " + a->driver);
    }

    void CheckRule()
    {
        // Three states: an effective rule, a path without effect, which means another file stands
        // in the rule's place, and no path at all. The second has to be removed, the third
        // installed.
        const serial::machine::RuleFile& r = m_view.rule;
        if (r.effective)
            Add("rule", {}, CheckStatus::Ok, "the project's udev rule is installed: " + r.path);
        else if (!r.path.empty())
            Add("rule", {}, CheckStatus::Warning, r.path + " masks the project's udev rule (it is not the rule)",
                "sudo rm " + r.path + ", then " + UDEV_RELOAD);
        else
            Add("rule", {}, CheckStatus::Warning,
                "the project's udev rule is not installed (it lets the logged-in user open the adapters and "
                "keeps ModemManager off them)",
                RuleInstall());
    }

    void CheckModemManager()
    {
        if (m_view.modemManagers.empty()) {
            Add("modemmanager", {}, CheckStatus::Ok, "ModemManager is not running");
            return;
        }
        const std::string running = "ModemManager is running (" + ProcessesText(m_view.modemManagers) + ")";
        // udev's record of each port says whether ModemManager was told to pass it by.
        std::vector<std::string> exposed;
        // Collects our adapters that ModemManager was not told to ignore. With the rule in effect,
        // a port without a udev record is skipped, as nothing shows the rule missed it; without
        // the rule, the same port counts as exposed.
        for (const serial::machine::Port& p : m_view.ports)
            if (FindAdapter(p.vendor, p.product) && (m_view.rule.effective ? p.udevKnown : true) &&
                !p.udevModemIgnore)
                exposed.push_back(p.path);
        if (m_view.rule.effective && exposed.empty()) {
            Add("modemmanager", {}, CheckStatus::Ok, running + "; the udev rule tells it to pass our adapters by");
            return;
        }
        // The case of an empty list has returned above, so front() has an element here.
        if (m_view.rule.effective) {
            Add("modemmanager", {}, CheckStatus::Warning,
                running + "; the udev rule has not been applied to " + exposed.front() + " since it was installed",
                std::string(UDEV_RELOAD) + " (or plug the adapter in again)");
            return;
        }
        bool allIgnored = !m_view.ports.empty() && exposed.empty();
        if (allIgnored) {
            Add("modemmanager", {}, CheckStatus::Ok, running + "; udev tells it to pass our adapters by");
            return;
        }
        Add("modemmanager", {}, CheckStatus::Warning,
            running + " without the project's udev rule: it may open a new adapter and send it modem commands",
            RuleInstall());
    }

    void CheckLockFolder()
    {
        const serial::machine::LockFolder& f = m_view.lockFolder;
        const std::string consequence = ": claims of ports are not kept, so two programs may share a port";
        bool writable = false;
        // A direct answer on writability, when the view has one, is taken before anything is
        // worked out from the node, even before asking whether the folder exists.
        if (f.writable) {
            writable = *f.writable;
        } else if (!f.node.exists) {
            Add("lock-folder", f.path, CheckStatus::Warning, "does not exist" + consequence,
                "sudo mkdir -p " + f.path + " && sudo chmod 1777 " + f.path +
                    ", or set OSTRA_LOCK_DIR to a folder of yours");
            return;
        } else {
            // Uses the same decision as for ports, but with write and search: a folder of mode
            // 0755 owned by root refuses an ordinary user, since 5 lacks the write bit.
            writable = Decide(f.node, m_view.user, WRITE_SEARCH).Allowed();
        }
        // A mode of zero is left out of the text, as it would only show as dashes.
        const std::string shown = f.node.exists && f.node.mode ? " (" + NodeText(f.node) + ")" : "";
        if (writable) {
            Add("lock-folder", f.path, CheckStatus::Ok, "takes claims" + shown);
            return;
        }
        const std::string who = m_view.user.name.empty() ? "you" : m_view.user.name;
        Add("lock-folder", f.path, CheckStatus::Warning, who + " may not write in it" + shown + consequence,
            m_view.system == View::System::Linux
                ? "sudo chmod 1777 " + f.path + ", or set OSTRA_LOCK_DIR to a folder of yours"
                : std::string("set OSTRA_LOCK_DIR to a folder of yours"));
    }

    void CheckStaleClaim(const serial::machine::LockFile& f)
    {
        // A claim whose owner still runs is in order here; CheckHolder deals with claims on the
        // ports themselves.
        if (f.alive)
            return;
        const std::string owner = f.pid ? "names process " + std::to_string(f.pid) + ", which has ended"
                                        : "names no process";
        // In a sticky folder only a file's owner may remove it, and ostra takes a dead claim over by
        // removing it.
        const serial::machine::LockFolder& folder = m_view.lockFolder;
        const Identity& u = m_view.user;
        // Besides the file's owner, the folder's owner and root may remove it. In a folder of mode
        // 1777 owned by root, a claim left by uid 1001 is a Problem for uid 1000 but only a
        // Warning for 1001.
        if ((folder.node.mode & STICKY_BIT) && f.ownerUid != u.uid && u.uid != ROOT_ID && folder.node.uid != u.uid) {
            Add("stale-claim", f.path, CheckStatus::Problem,
                owner + "; another user left it, so ostra cannot take the port over",
                "sudo rm " + f.path);
            return;
        }
        // The user can remove the file without sudo in this case, so the mend is a plain rm.
        Add("stale-claim", f.path, CheckStatus::Warning,
            owner + "; ostra takes it over, other programs may not", "rm " + f.path);
    }

    const View& m_view;
    std::vector<DoctorCheck> m_checks;
};

}  // namespace

const std::vector<KnownAdapter>& KnownAdapters() { return ADAPTERS; }

// The temporary Doctor lives until Run has returned, and the findings are moved out of it, so
// nothing refers to the view afterwards.
std::vector<DoctorCheck> Diagnose(const View& view) { return Doctor(view).Run(); }

const char* StatusWord(CheckStatus status)
{
    switch (status) {
    case CheckStatus::Ok:
        return "ok";
    case CheckStatus::Warning:
        return "warning";
    case CheckStatus::Problem:
        break;
    }
    // Problem leaves the switch to end here, which also gives a value outside the enumeration the
    // gravest word.
    return "problem";
}

}  // namespace ostra::app
