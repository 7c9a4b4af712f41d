// Linux: the kernel's uevents on a netlink socket, or udev's own (sent after its rules have set the
// node's owner and mode) where udevd runs. Both are read with poll() and deadlines.
#include "serial/PortEvents.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#ifdef OSTRA_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace ostra::serial {

namespace {

constexpr int KERNEL_EVENTS_GROUP = 1;
constexpr size_t UEVENT_BUFFER = 8192;
// Room for a burst of events (a hub with four adapters) while nobody reads.
constexpr int RECEIVE_BUFFER = 256 * 1024;
constexpr char TTY_SUBSYSTEM[] = "tty";
// Present while udevd runs.
constexpr char UDEV_CONTROL[] = "/run/udev/control";
constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_S = 1000000000;

int64_t NowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

// Waits for fd to be readable until the deadline; false on time-out or error.
bool ReadableBy(int fd, int64_t deadline)
{
    for (;;) {
        const int64_t left = deadline - NowNs();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const timespec ts{static_cast<time_t>(left / NS_PER_S), static_cast<long>(left % NS_PER_S)};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r > 0)
            return (p.revents & POLLIN) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

class KernelPortEvents final : public IPortEvents {
public:
    explicit KernelPortEvents(int fd) : m_fd(fd) {}
    ~KernelPortEvents() override { ::close(m_fd); }
    KernelPortEvents(const KernelPortEvents&) = delete;
    KernelPortEvents& operator=(const KernelPortEvents&) = delete;

    bool Wait(uint32_t timeoutMs) override
    {
        const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * NS_PER_MS;
        while (ReadableBy(m_fd, deadline))
            if (Drain())
                return true;
        return false;
    }
    const char* Source() const override { return "kernel"; }

private:
    // Reads every waiting message; whether one was a port's.
    bool Drain()
    {
        bool changed = false;
        std::vector<char> buf(UEVENT_BUFFER);
        for (;;) {
            sockaddr_nl from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) {
                // An overflow lost events: the list must be read again to be sure.
                if (errno == ENOBUFS)
                    changed = true;
                if (errno == EINTR || errno == ENOBUFS)
                    continue;
                return changed;
            }
            // Only the kernel's word counts, not a process's on the same group.
            if (from.nl_pid == 0 && linux_kernel::UeventChangesPorts(std::string(buf.data(), static_cast<size_t>(n))))
                changed = true;
        }
    }

    int m_fd;
};

std::unique_ptr<IPortEvents> OpenKernelEvents()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return nullptr;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &RECEIVE_BUFFER, sizeof RECEIVE_BUFFER);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = KERNEL_EVENTS_GROUP;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<KernelPortEvents>(fd);
}

#ifdef OSTRA_HAVE_LIBUDEV
class UdevPortEvents final : public IPortEvents {
public:
    UdevPortEvents(udev* u, udev_monitor* m) : m_udev(u), m_monitor(m) {}
    ~UdevPortEvents() override
    {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    UdevPortEvents(const UdevPortEvents&) = delete;
    UdevPortEvents& operator=(const UdevPortEvents&) = delete;

    bool Wait(uint32_t timeoutMs) override
    {
        const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * NS_PER_MS;
        const int fd = udev_monitor_get_fd(m_monitor);
        while (ReadableBy(fd, deadline)) {
            bool changed = false;
            // The monitor's socket is non-blocking: null once every waiting message is read.
            while (udev_device* d = udev_monitor_receive_device(m_monitor)) {
                const char* action = udev_device_get_action(d);
                if (action && (!std::strcmp(action, "add") || !std::strcmp(action, "remove")))
                    changed = true;
                udev_device_unref(d);
            }
            if (changed)
                return true;
        }
        return false;
    }
    const char* Source() const override { return "udev"; }

private:
    udev* m_udev;
    udev_monitor* m_monitor;
};

std::unique_ptr<IPortEvents> OpenUdevEvents()
{
    if (::access(UDEV_CONTROL, F_OK) != 0)
        return nullptr;
    udev* u = udev_new();
    if (!u)
        return nullptr;
    udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
    if (!m || udev_monitor_filter_add_match_subsystem_devtype(m, TTY_SUBSYSTEM, nullptr) < 0 ||
        udev_monitor_enable_receiving(m) < 0) {
        if (m)
            udev_monitor_unref(m);
        udev_unref(u);
        return nullptr;
    }
    return std::make_unique<UdevPortEvents>(u, m);
}
#endif

}  // namespace

namespace linux_kernel {

bool UeventChangesPorts(const std::string& message)
{
    // "ACTION@DEVPATH" then NUL-separated KEY=VALUE lines; libudev's own messages start otherwise.
    std::string action, subsystem;
    bool header = true;
    for (size_t from = 0; from < message.size();) {
        size_t end = message.find('\0', from);
        if (end == std::string::npos)
            end = message.size();
        const std::string field = message.substr(from, end - from);
        if (header && field.find('@') == std::string::npos)
            return false;
        header = false;
        if (field.rfind("ACTION=", 0) == 0)
            action = field.substr(std::strlen("ACTION="));
        else if (field.rfind("SUBSYSTEM=", 0) == 0)
            subsystem = field.substr(std::strlen("SUBSYSTEM="));
        from = end + 1;
    }
    return subsystem == TTY_SUBSYSTEM && (action == "add" || action == "remove");
}

}  // namespace linux_kernel
std::unique_ptr<IPortEvents> OpenPortEvents()
{
    const char* forced = std::getenv(PORT_EVENTS_ENV);
    if (forced && std::strcmp(forced, "polling") == 0)
        return std::make_unique<CPollingPortEvents>();
#ifdef OSTRA_HAVE_LIBUDEV
    // Where udevd runs, its word comes after the rules gave the node its group: opened at once, it
    // would still refuse a user who may open it a moment later.
    if (auto events = OpenUdevEvents())
        return events;
#endif
    if (auto events = OpenKernelEvents())
        return events;
    return std::make_unique<CPollingPortEvents>();
}

}  // namespace ostra::serial
