// The machine as Linux shows it: sysfs for ports and USB devices, /proc for processes and what they
// hold open, /dev for the nodes, udev's rules and database, the lock folder. Every path is read
// under the source's root, so a tree of files can stand in for the machine.
#include "serial/MachineView.h"
#include "serial/SerialLinux.h"
#include "serial/SerialPosix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ostra::serial {

namespace machine {
namespace {

// Builds one snapshot of the serial ports, USB devices, modem rule, lock files and device holders.
// Read() constructs a Reader, whose constructor collects what later steps look up: account names,
// the user, open device nodes and the lock folder's path. Take() then fills in ports, USB devices,
// rule and lock files from those tables and moves the finished View out. The file helpers return
// an empty result for what can't be read, so a gap leaves fields empty or at their defaults while
// the rest goes on.
constexpr char CLASS_TTY[] = "/sys/class/tty";
constexpr char USB_DEVICES[] = "/sys/bus/usb/devices";
constexpr char PROC[] = "/proc";
constexpr char DEV[] = "/dev";
// Padded to three digits as the nodes are named: bus 1, device 12 gives /dev/bus/usb/001/012, the
// text a /proc link to that node shows.
constexpr char USB_NODE_FORMAT[] = "/dev/bus/usb/%03ld/%03ld";
constexpr char GROUP_FILE[] = "/etc/group";
constexpr char PASSWD_FILE[] = "/etc/passwd";
constexpr char UDEV_DATA[] = "/run/udev/data";
// udev reads a rule's name from the first of these folders that has it.
constexpr const char* RULE_DIRS[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                     "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
// Only the project's rule says this; an empty or /dev/null copy masks it.
constexpr char RULE_MARK[] = "ID_MM_DEVICE_IGNORE";
constexpr char UDEV_MODEM_IGNORE[] = "E:ID_MM_DEVICE_IGNORE=1";
constexpr char UDEV_UACCESS_TAG[] = "G:uaccess";
constexpr char UDEV_CURRENT_UACCESS_TAG[] = "Q:uaccess";
// Serial-core's "type" for a port with no UART behind it.
constexpr char NO_UART_TYPE[] = "0";
// The port's device folder itself and three parents above it.
constexpr int USB_LEVELS = 4;
constexpr size_t TEXT_MAX = 64 * 1024;
// Name, password and id: the id at index 2 can't be read from a shorter line.
constexpr size_t ACCOUNT_FIELDS_MIN = 3;

// The access list's extended attribute: a version word, then entries of tag, permissions and id,
// little-endian.
constexpr char ACL_ATTRIBUTE[] = "system.posix_acl_access";
constexpr uint32_t ACL_VERSION = 2;
constexpr size_t ACL_HEADER_SIZE = 4;
constexpr size_t ACL_ENTRY_SIZE = 8;
// Sizes ReadAcl's buffer at 4 + 8 * 1024 = 8196 bytes; a longer list makes getxattr fail and
// counts as no list.
constexpr size_t ACL_ENTRIES_MAX = 1024;
constexpr uint16_t ACL_TAG_USER = 0x02;
constexpr uint16_t ACL_TAG_GROUP_OBJ = 0x04;
constexpr uint16_t ACL_TAG_GROUP = 0x08;
constexpr uint16_t ACL_TAG_MASK = 0x10;

// A file that can't be opened and an empty one both give an empty string, so callers can't tell
// them apart. It reads on to the end of the file because sysfs and /proc don't report a usable
// size beforehand.
std::string ReadText(const std::string& path)
{
    std::string text;
    // O_NONBLOCK keeps the open from hanging, as it would on a FIFO without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // With full 4096-byte reads the text ends at 65536 bytes: the 17th block is read but
        // dropped.
        if (n <= 0 || text.size() >= TEXT_MAX)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Sysfs values end in a newline, and callers compare the result whole, so the line end and
// trailing blanks have to go. Without a newline, substr gets npos and keeps all the text.
std::string FirstLine(const std::string& path)
{
    std::string text = ReadText(path);
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating zero, so the length must come from its return value.
    return std::string(target, static_cast<size_t>(n));
}

// Without a slash, npos + 1 wraps to 0 and the whole string comes back.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting keeps snapshots of the same machine comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// An empty string fails, so the text of a missing file never passes as a number. The unsigned char
// matters because isdigit is undefined for negative values.
bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Works from the highest byte down: E8 03 00 00 becomes 0x3E8, or 1000. It needs no particular
// host byte order or alignment; bytes may be at most 4.
uint32_t Little(const unsigned char* p, size_t bytes)
{
    uint32_t v = 0;
    for (size_t i = bytes; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

std::vector<AclEntry> ReadAcl(const std::string& path)
{
    std::vector<AclEntry> acl;
    unsigned char buf[ACL_HEADER_SIZE + ACL_ENTRY_SIZE * ACL_ENTRIES_MAX];
    const ssize_t n = ::getxattr(path.c_str(), ACL_ATTRIBUTE, buf, sizeof buf);
    if (n < static_cast<ssize_t>(ACL_HEADER_SIZE) || Little(buf, ACL_HEADER_SIZE) != ACL_VERSION)
        return acl;
    // The bound asks for all 8 bytes of an entry, so a partial one at the end is left out.
    for (size_t at = ACL_HEADER_SIZE; at + ACL_ENTRY_SIZE <= static_cast<size_t>(n); at += ACL_ENTRY_SIZE) {
        // tag (16 bits), permissions (16 bits), id (32 bits)
        const uint16_t tag = static_cast<uint16_t>(Little(buf + at, sizeof(uint16_t)));
        // AclEntry takes the id before the permissions, though the bytes come the other way round.
        // 02 00 06 00 E8 03 00 00 is a user entry for uid 1000 with permissions 6, read and write.
        AclEntry e{AclEntry::Tag::User, Little(buf + at + 2 * sizeof(uint16_t), sizeof(uint32_t)),
                   Little(buf + at + sizeof(uint16_t), sizeof(uint16_t))};
        // Owner and other entries are skipped because the mode bits already carry them. The owning
        // group's entry is kept because, once a mask exists, the mode's group bits show the mask
        // and not the group's own rights.
        if (tag == ACL_TAG_USER)
            e.tag = AclEntry::Tag::User;
        else if (tag == ACL_TAG_GROUP)
            e.tag = AclEntry::Tag::Group;
        else if (tag == ACL_TAG_GROUP_OBJ)
            e.tag = AclEntry::Tag::GroupObj;
        else if (tag == ACL_TAG_MASK)
            e.tag = AclEntry::Tag::Mask;
        else
            continue;
        acl.push_back(e);
    }
    return acl;
}

// One line of /etc/passwd or /etc/group, split at ':'.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> f;
    size_t from = 0;
    for (size_t at; (at = line.find(':', from)) != std::string::npos; from = at + 1)
        f.push_back(line.substr(from, at - from));
    // The text after the last colon is a field even when empty, so "tty:x:5:" gives four fields
    // and positions stay reliable.
    f.push_back(line.substr(from));
    return f;
}

class Reader {
public:
    explicit Reader(const Source& source) : m_root(source.root)
    {
        LoadAccounts();
        m_view.user = source.user ? *source.user : ProcessUser();
        ListGroupsOf(m_view.user);
        ScanProcesses();
        m_view.lockFolder.path = source.lockDir.empty() ? posix::LockDir() : source.lockDir;
    }

    // Good for one call: it leaves m_view moved from.
    View Take()
    {
        ReadPorts();
        ReadUsbDevices();
        ReadRule();
        ReadLockFolder();
        return std::move(m_view);
    }

private:
    std::string At(const std::string& path) const { return m_root + path; }
    bool LiveSystem() const { return m_root.empty(); }

    void LoadAccounts()
    {
        auto load = [this](const char* file, std::map<unsigned, std::string>& names, bool groups) {
            const std::string text = ReadText(At(file));
            size_t from = 0;
            while (from < text.size()) {
                size_t end = text.find('\n', from);
                if (end == std::string::npos)
                    end = text.size();
                const std::vector<std::string> f = Fields(text.substr(from, end - from));
                from = end + 1;
                // Blank lines and lines without a numeric id are passed over.
                if (f.size() < ACCOUNT_FIELDS_MIN || !AllDigits(f[2]))
                    continue;
                const unsigned id = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10));
                // emplace keeps the first name when a later line repeats an id.
                names.emplace(id, f[0]);
                // A group line's fourth field is its member list: "dialout:x:20:user1,user2"
                // stores "user1,user2" under 20.
                if (groups && f.size() > ACCOUNT_FIELDS_MIN)
                    m_members[id] = f[3];
            }
        };
        load(PASSWD_FILE, m_users, false);
        load(GROUP_FILE, m_groups, true);
    }

    // The account file answers first. On the live system the C library is asked next, as it can
    // know accounts from other sources; an id nobody knows comes back as its digits.
    std::string UserName(unsigned uid) const
    {
        auto it = m_users.find(uid);
        if (it != m_users.end())
            return it->second;
        if (LiveSystem())
            if (const passwd* pw = ::getpwuid(uid))
                return pw->pw_name;
        return std::to_string(uid);
    }

    std::string GroupName(unsigned gid) const
    {
        auto it = m_groups.find(gid);
        if (it != m_groups.end())
            return it->second;
        if (LiveSystem())
            if (const group* gr = ::getgrgid(gid))
                return gr->gr_name;
        return std::to_string(gid);
    }

    Identity ProcessUser() const
    {
        Identity u;
        u.uid = ::getuid();
        u.gid = ::getgid();
        u.name = UserName(u.uid);
        // With size 0, getgroups only counts. If the second call fails, its -1 becomes an empty
        // list through max.
        const int count = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
        const int got = groups.empty() ? 0 : ::getgroups(count, groups.data());
        u.groups.assign(groups.begin(), groups.begin() + std::max(got, 0));
        // getgroups need not include the primary group, so it is added here and may appear twice.
        u.groups.push_back(u.gid);
        return u;
    }

    // The groups the group file names the user in, whether or not this session has them yet.
    void ListGroupsOf(Identity& u) const
    {
        // The primary group comes from the account itself; the group file need not name the user
        // in it.
        u.listedGroups = {u.gid};
        for (const auto& [gid, members] : m_members) {
            size_t from = 0;
            for (;;) {
                const size_t comma = members.find(',', from);
                // For the last name comma is npos, and substr clips the length to the end. Whole
                // names are compared, so "user1" doesn't match "user10".
                if (members.substr(from, comma - from) == u.name)
                    u.listedGroups.push_back(gid);
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        }
    }

    // stat follows links, so mode, owner and access list are the target's. When it fails, a
    // default FileNode comes back.
    FileNode Node(const std::string& path) const
    {
        FileNode n;
        struct stat st{};
        if (::stat(At(path).c_str(), &st) != 0)
            return n;
        n.exists = true;
        n.mode = st.st_mode;
        n.uid = st.st_uid;
        n.gid = st.st_gid;
        n.ownerName = UserName(n.uid);
        n.groupName = GroupName(n.gid);
        n.acl = ReadAcl(At(path));
        return n;
    }

    // Zero and negative pids are refused first: strtol gives 0 for an empty claim file, and kill
    // would take such values as process groups. EPERM counts as alive, since the process exists
    // but belongs to another user.
    bool Alive(long pid) const
    {
        if (pid <= 0)
            return false;
        struct stat st{};
        if (::stat(At(std::string(PROC) + "/" + std::to_string(pid)).c_str(), &st) == 0)
            return true;
        // Where /proc hides other users' processes, the kernel still tells.
        return LiveSystem() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    }

    // The kernel cuts comm to 15 characters, so a longer name would never compare equal to this
    // result.
    std::string ProcessName(long pid) const
    {
        return FirstLine(At(std::string(PROC) + "/" + std::to_string(pid) + "/comm"));
    }

    // Walks /proc once and files the holders by device node, so each port or USB device later
    // costs one lookup in OpenersOf.
    void ScanProcesses()
    {
        const long self = LiveSystem() ? static_cast<long>(::getpid()) : 0;
        for (const std::string& entry : ListDir(At(PROC))) {
            if (!AllDigits(entry))
                continue;
            const long pid = std::strtol(entry.c_str(), nullptr, 10);
            const Process p{pid, ProcessName(pid)};
            if (p.pid == self)
                continue;
            if (p.name == MODEM_MANAGER)
                m_view.modemManagers.push_back(p);
            if (p.name == BRAILLE_DAEMON)
                m_view.brailleDaemons.push_back(p);
            const std::string fdDir = At(std::string(PROC) + "/" + entry + "/fd");
            DIR* dir = ::opendir(fdDir.c_str());
            if (!dir) {
                // EACCES means holders may be missing from the snapshot. A process that ended
                // since the listing gives a different error and isn't counted as hidden.
                if (errno == EACCES)
                    m_view.processesHidden = true;
                continue;
            }
            while (const dirent* e = ::readdir(dir)) {
                // "." and ".." aren't links, so they give an empty target and fail the prefix
                // test. Targets are kept as stored, without the root, which is also how OpenersOf
                // is asked.
                const std::string target = LinkTarget(fdDir + "/" + e->d_name);
                if (target.rfind(DEV, 0) != 0)
                    continue;
                std::vector<Process>& holders = m_openers[target];
                // One process's descriptors are read in a row, so checking the last holder is
                // enough to list it once per node.
                if (holders.empty() || holders.back().pid != p.pid)
                    holders.push_back(p);
            }
            ::closedir(dir);
        }
    }

    std::vector<Process> OpenersOf(const std::string& node) const
    {
        auto it = m_openers.find(node);
        return it == m_openers.end() ? std::vector<Process>{} : it->second;
    }

    void ReadPorts()
    {
        const std::string classTty = At(CLASS_TTY);
        auto noUart = [&](const std::string& devPath) {
            return FirstLine(classTty + "/" + BaseName(devPath) + "/type") == NO_UART_TYPE;
        };
        for (const std::string& path : linux_kernel::PortsFromSysfs(classTty, DEV, noUart)) {
            Port port;
            port.path = path;
            const PortDetails d = linux_kernel::DescribeFromSysfs(classTty, path);
            port.driver = d.driver;
            port.vendor = d.usbVendor;
            port.product = d.usbProduct;
            port.serial = d.usbSerial;
            const std::string entry = classTty + "/" + BaseName(path);
            char real[PATH_MAX];
            if (::realpath((entry + "/device").c_str(), real)) {
                const std::string latency = FirstLine(std::string(real) + "/latency_timer");
                if (AllDigits(latency))
                    port.latencyTimer = std::atoi(latency.c_str());
                std::string dir = real;
                for (int i = 0; i < USB_LEVELS && !dir.empty(); ++i, dir = dir.substr(0, dir.find_last_of('/'))) {
                    if (!FirstLine(dir + "/idVendor").empty()) {
                        port.usbDevice = BaseName(dir);
                        port.powerControl = FirstLine(dir + "/power/control");
                        break;
                    }
                }
            }
            port.node = Node(path);
            const std::string numbers = FirstLine(entry + "/dev");
            if (!numbers.empty()) {
                const std::string record = ReadText(At(std::string(UDEV_DATA) + "/c" + numbers));
                port.udevKnown = !record.empty();
                auto hasLine = [&](const char* line) {
                    const std::string l = line;
                    for (size_t at = record.find(l); at != std::string::npos; at = record.find(l, at + 1))
                        if ((at == 0 || record[at - 1] == '\n') &&
                            (at + l.size() == record.size() || record[at + l.size()] == '\n'))
                            return true;
                    return false;
                };
                port.udevUaccess = hasLine(UDEV_UACCESS_TAG) || hasLine(UDEV_CURRENT_UACCESS_TAG);
                port.udevModemIgnore = hasLine(UDEV_MODEM_IGNORE);
            }
            port.openers = OpenersOf(path);
            const long claimer =
                std::strtol(ReadText(posix::ClaimFilePath(path, At(m_view.lockFolder.path))).c_str(), nullptr, 10);
            if (Alive(claimer))
                port.claim = {claimer, ProcessName(claimer)};
            m_view.ports.push_back(std::move(port));
        }
    }

    void ReadUsbDevices()
    {
        const std::string devices = At(USB_DEVICES);
        const std::vector<std::string> names = ListDir(devices);
        for (const std::string& name : names) {
            const std::string dir = devices + "/" + name;
            // A colon marks an interface, such as 1-2:1.0; those are gathered under their device
            // below.
            if (name.find(':') != std::string::npos || FirstLine(dir + "/idVendor").empty())
                continue;
            UsbDevice dev;
            dev.name = name;
            dev.vendor = FirstLine(dir + "/idVendor");
            dev.product = FirstLine(dir + "/idProduct");
            dev.serial = FirstLine(dir + "/serial");
            dev.powerControl = FirstLine(dir + "/power/control");
            // The added colon keeps 1-2 from taking the interfaces of 1-21 or 1-2.1. An interface
            // with no driver link gets an empty driver name.
            for (const std::string& other : names)
                if (other.rfind(name + ":", 0) == 0)
                    dev.interfaces.push_back({other, BaseName(LinkTarget(devices + "/" + other + "/driver"))});
            const std::string bus = FirstLine(dir + "/busnum"), number = FirstLine(dir + "/devnum");
            if (AllDigits(bus) && AllDigits(number)) {
                char node[sizeof USB_NODE_FORMAT + 16];
                std::snprintf(node, sizeof node, USB_NODE_FORMAT, std::atol(bus.c_str()), std::atol(number.c_str()));
                dev.openers = OpenersOf(node);
            }
            m_view.usbDevices.push_back(std::move(dev));
        }
    }

    void ReadRule()
    {
        for (const char* dir : RULE_DIRS) {
            const std::string path = std::string(dir) + "/" + RULE_FILE_NAME;
            struct stat st{};
            // lstat lets even a dangling link count as found, so an entry in an earlier folder
            // hides the later ones.
            if (::lstat(At(path).c_str(), &st) != 0)
                continue;
            m_view.rule.path = path;
            m_view.rule.effective = ReadText(At(path)).find(RULE_MARK) != std::string::npos;
            return;
        }
    }

    void ReadLockFolder()
    {
        LockFolder& folder = m_view.lockFolder;
        folder.node = Node(folder.path);
        const std::string prefix = posix::CLAIM_FILE_PREFIX;
        for (const std::string& name : ListDir(At(folder.path))) {
            // A claim being made is a temporary file, the name with ".pid" after it.
            if (name.rfind(prefix, 0) != 0 || name.find('.', prefix.size()) != std::string::npos)
                continue;
            LockFile lock;
            lock.path = folder.path + "/" + name;
            struct stat st{};
            if (::lstat(At(lock.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            lock.ownerUid = st.st_uid;
            lock.pid = std::strtol(ReadText(At(lock.path)).c_str(), nullptr, 10);
            lock.alive = Alive(lock.pid);
            if (lock.alive)
                lock.processName = ProcessName(lock.pid);
            m_view.lockFiles.push_back(std::move(lock));
        }
    }

    std::string m_root;
    View m_view;
    std::map<unsigned, std::string> m_users, m_groups;
    std::map<unsigned, std::string> m_members;  // gid -> its members, as the group file lists them
    std::map<std::string, std::vector<Process>> m_openers;  // device node -> processes holding it
};

}  // namespace

View Read(const Source& source)
{
    Reader reader(source);
    View view = reader.Take();
    view.system = View::System::Linux;
    return view;
}

}  // namespace machine

}  // namespace ostra::serial
