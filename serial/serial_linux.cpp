// Linux's side of the serial backend: the port list and what a port is from sysfs, and the
// low-latency flag of USB adapters.
#include "serial/SerialLinux.h"
#include "serial/SerialPosix.h"
#include "serial/Position.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostra::serial {

namespace {

constexpr char SYS_CLASS_TTY[] = "/sys/class/tty";
constexpr char DEV_DIR[] = "/dev";

// USB adapters otherwise hold received bytes up to their latency timer (16 ms on common chips).
void RequestLowLatency(int fd)
{
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0)
        return;
    if (ss.flags & ASYNC_LOW_LATENCY)
        return;
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &ss);
}

bool IsSerialCore(const std::string& entryDir)
{
    auto linkBase = [](const std::string& path) {
        char buf[4096];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
        if (n <= 0)
            return std::string();
        buf[n] = '\0';
        const char* slash = std::strrchr(buf, '/');
        return std::string(slash ? slash + 1 : buf);
    };
    const std::string driver = linkBase(entryDir + "/device/driver");
    const std::string subsystem = linkBase(entryDir + "/device/subsystem");
    // Newer kernels put every serial-core port behind a "port" device of the serial-base bus.
    return driver == "serial8250" || driver == "port" || subsystem == "serial-base";
}

bool IsPlaceholderPort(const std::string& devPath)
{
    const int fd = ::open(devPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;  // cannot tell; FindPort passes over ports that fail to open
    serial_struct ss{};
    const bool placeholder = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type == PORT_UNKNOWN;
    ::close(fd);
    return placeholder;
}

// The flag is set at the protocol's speed and taken off again at the close unless the port had it.
class LowLatencyTuning final : public posix::LineTuning {
public:
    explicit LowLatencyTuning(int fd) : m_fd(fd)
    {
        serial_struct ss{};
        m_haveSerial = ::ioctl(m_fd, TIOCGSERIAL, &ss) == 0;
        m_lowLatency = m_haveSerial && (ss.flags & ASYNC_LOW_LATENCY);
    }

    void Configured() override { RequestLowLatency(m_fd); }

    void Restore() override
    {
        if (!m_haveSerial || m_lowLatency)
            return;
        serial_struct ss{};
        if (::ioctl(m_fd, TIOCGSERIAL, &ss) == 0 && (ss.flags & ASYNC_LOW_LATENCY)) {
            ss.flags &= ~ASYNC_LOW_LATENCY;
            (void)::ioctl(m_fd, TIOCSSERIAL, &ss);
        }
    }

private:
    int m_fd;
    bool m_haveSerial = false;
    bool m_lowLatency = false;
};

}  // namespace

namespace posix {

std::unique_ptr<LineTuning> TuneLine(int fd) { return std::make_unique<LowLatencyTuning>(fd); }

std::vector<std::string> SystemPorts()
{
    return linux_kernel::PortsFromSysfs(SYS_CLASS_TTY, DEV_DIR, IsPlaceholderPort);
}

PortDetails Describe(const std::string& port) { return linux_kernel::DescribeFromSysfs(SYS_CLASS_TTY, port); }

}  // namespace posix
namespace linux_kernel {

std::vector<std::string> PortsFromSysfs(const std::string& classTtyDir, const std::string& devDir,
                                        const std::function<bool(const std::string&)>& isPlaceholder)
{
    std::vector<std::string> ports;
    DIR* dir = ::opendir(classTtyDir.c_str());
    if (!dir)
        return ports;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string entry = classTtyDir + "/" + name;
        struct stat st{};
        // Virtual terminals, ptys and the console have no device behind them.
        if (::stat((entry + "/device").c_str(), &st) != 0)
            continue;
        const std::string devPath = devDir + "/" + name;
        if (IsSerialCore(entry) && isPlaceholder && isPlaceholder(devPath))
            continue;
        ports.push_back(devPath);
    }
    ::closedir(dir);
    std::sort(ports.begin(), ports.end(), PortNameLess);
    return ports;
}

namespace {

std::string ReadLine(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0)
        text.assign(buf, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string LinkName(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

}  // namespace

PortDetails DescribeFromSysfs(const std::string& classTtyDir, const std::string& port)
{
    PortDetails d;
    const size_t slash = port.find_last_of('/');
    const std::string entry = classTtyDir + "/" + (slash == std::string::npos ? port : port.substr(slash + 1));
    d.driver = LinkName(entry + "/device/driver");
    // A USB adapter's ids are a few levels above the tty's device: the interface, then the device.
    char real[PATH_MAX];
    if (!::realpath((entry + "/device").c_str(), real))
        return d;
    d.position = PositionFromSysfsPath(real);
    std::string dir = real;
    constexpr int USB_LEVELS = 4;
    for (int i = 0; i < USB_LEVELS && !dir.empty(); ++i) {
        const std::string vendor = ReadLine(dir + "/idVendor");
        if (!vendor.empty()) {
            d.usbVendor = vendor;
            d.usbProduct = ReadLine(dir + "/idProduct");
            d.usbSerial = ReadLine(dir + "/serial");
            break;
        }
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return d;
}

}  // namespace linux_kernel

}  // namespace ostra::serial
