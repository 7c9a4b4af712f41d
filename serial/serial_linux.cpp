// Linux serial ports: termios, ppoll() with deadlines, sysfs port discovery, the low-latency flag.
#include "serial/SerialLine.h"
#include "serial/SerialLinux.h"
#include "serial/SerialPosix.h"
#include "serial/Position.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Ns = int64_t;
constexpr Ns NS_PER_MS = 1000000;
constexpr Ns NS_PER_S = 1000000000;
constexpr int BITS_PER_BYTE_ON_WIRE = 10;  // start, eight data bits, stop
constexpr uint32_t FALLBACK_BAUD = 9600;
constexpr char SYS_CLASS_TTY[] = "/sys/class/tty";

Ns NowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Ns>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

timespec ToTimespec(Ns ns)
{
    if (ns < 0)
        ns = 0;
    return timespec{static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
}

Ns MsToNs(uint64_t ms) { return static_cast<Ns>(ms) * NS_PER_MS; }

// Waits for events on fd until the deadline; returns revents, 0 on time-out.
short PollUntil(int fd, short events, Ns deadline)
{
    for (;;) {
        const Ns left = deadline - NowNs();
        if (left <= 0)
            return 0;
        pollfd p{fd, events, 0};
        const timespec ts = ToTimespec(left);
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r > 0)
            return p.revents;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return POLLERR;
    }
}

void SleepUntil(Ns deadline)
{
    for (;;) {
        const Ns left = deadline - NowNs();
        if (left <= 0)
            return;
        const timespec ts = ToTimespec(left);
        ::nanosleep(&ts, nullptr);
    }
}

struct SpeedEntry {
    uint32_t baud;
    speed_t code;
};
constexpr SpeedEntry SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

const SpeedEntry* FindSpeed(uint32_t baud)
{
    for (const SpeedEntry& e : SPEEDS)
        if (e.baud == baud)
            return &e;
    return nullptr;
}

uint32_t BaudOf(speed_t code)
{
    for (const SpeedEntry& e : SPEEDS)
        if (e.code == code)
            return e.baud;
    return FALLBACK_BAUD;
}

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

// A read or write error that means the port is gone rather than busy.
bool IsHangUpError(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

enum class Drain { Emptied, Stuck, Gone };

// Waits until the driver's output queue is empty or its wire time (with the write time-out's margin)
// has passed. No event reports an emptied queue, so the waits are sized by the line speed rather
// than spun.
Drain DrainOutput(int fd)
{
    int queued = 0;
    auto query = [&] {
        if (::ioctl(fd, TIOCOUTQ, &queued) == 0)
            return queued <= 0 ? Drain::Emptied : Drain::Stuck;
        return IsHangUpError(errno) ? Drain::Gone : Drain::Emptied;
    };
    Drain state = query();
    if (state != Drain::Stuck)
        return state;
    termios t{};
    const uint32_t baud = ::tcgetattr(fd, &t) == 0 ? BaudOf(cfgetospeed(&t)) : FALLBACK_BAUD;
    const Ns deadline =
        NowNs() + MsToNs(static_cast<uint64_t>(queued) * WRITE_TOTAL_MULTIPLIER_MS + WRITE_TOTAL_CONSTANT_MS);
    for (;;) {
        Ns wire = static_cast<Ns>(queued) * BITS_PER_BYTE_ON_WIRE * NS_PER_S / baud;
        wire = std::max<Ns>(wire, NS_PER_MS);
        const Ns now = NowNs();
        if (now >= deadline)
            return Drain::Stuck;
        SleepUntil(std::min(now + wire, deadline));
        state = query();
        if (state != Drain::Stuck)
            return state;
    }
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

class LinuxSerialLine final : public ISerialLine {
public:
    // The port's settings as found are kept, to be put back at the close: a scan must leave a
    // console, a modem or another device's port as it was.
    explicit LinuxSerialLine(int fd) : m_fd(fd)
    {
        m_haveTermios = ::tcgetattr(m_fd, &m_termios) == 0;
        serial_struct ss{};
        m_haveSerial = ::ioctl(m_fd, TIOCGSERIAL, &ss) == 0;
        m_lowLatency = m_haveSerial && (ss.flags & ASYNC_LOW_LATENCY);
    }
    LinuxSerialLine(const LinuxSerialLine&) = delete;
    LinuxSerialLine& operator=(const LinuxSerialLine&) = delete;

    ~LinuxSerialLine() override
    {
        if (!m_hungUp) {
            (void)::tcflush(m_fd, TCIFLUSH);
            // close() itself waits up to the driver's closing time (30 s) for output that cannot go.
            if (DrainOutput(m_fd) == Drain::Stuck)
                (void)::tcflush(m_fd, TCOFLUSH);
            Restore();
        }
        (void)::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);  // also releases the flock
    }

    bool Configure(uint32_t baud) override
    {
        const SpeedEntry* speed = FindSpeed(baud);
        termios t{};
        if (!speed || ::tcgetattr(m_fd, &t) != 0)
            return false;
        const speed_t code = speed->code;
        // Raw mode clears software flow control too: it would eat 0x11 and 0x13 from binary data.
        // Hardware flow control and the modem lines stay as the port had them.
        ::cfmakeraw(&t);
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        // VMIN 1 makes an empty non-blocking read report EAGAIN, so a read of 0 means a hung-up line.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (::cfsetispeed(&t, code) != 0 || ::cfsetospeed(&t, code) != 0)
            return false;
        if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
            return false;
        termios check{};
        if (::tcgetattr(m_fd, &check) != 0 || cfgetospeed(&check) != code)
            return false;
        m_configured = true;
        RequestLowLatency(m_fd);
        // The kernel's queues are larger than PORT_QUEUE_SIZE; nothing to set.
        return true;
    }

    uint32_t Read(uint8_t* buffer, uint32_t count) override
    {
        if (m_hungUp)
            return 0;
        const Ns totalDeadline =
            NowNs() + MsToNs(static_cast<uint64_t>(count) * READ_TOTAL_MULTIPLIER_MS + READ_TOTAL_CONSTANT_MS);
        uint32_t got = 0;
        Ns lastByte = 0;
        while (got < count) {
            Ns deadline = totalDeadline;
            if (got > 0)
                deadline = std::min(deadline, lastByte + MsToNs(READ_INTERVAL_MS));
            const short ev = PollUntil(m_fd, POLLIN, deadline);
            if (ev == 0)
                break;
            if (ev & POLLIN) {
                const ssize_t n = ::read(m_fd, buffer + got, count - got);
                if (n > 0) {
                    got += static_cast<uint32_t>(n);
                    lastByte = NowNs();
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                // With VMIN 1 a read of 0 is the driver's end of file: the line hung up.
                if ((n == 0 && m_configured) || (n < 0 && IsHangUpError(errno)))
                    m_hungUp = true;
            } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
                m_hungUp = true;
            }
            break;
        }
        // A line that failed without hanging up is waited out like a silent one, so callers' retry
        // loops do not spin; a hung-up one ends its exchange at once.
        if (got == 0 && !m_hungUp)
            SleepUntil(totalDeadline);
        return got;
    }

    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        if (m_hungUp)
            return 0;
        const Ns deadline =
            NowNs() + MsToNs(static_cast<uint64_t>(count) * WRITE_TOTAL_MULTIPLIER_MS + WRITE_TOTAL_CONSTANT_MS);
        uint32_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(m_fd, buffer + done, count - done);
            if (n > 0) {
                done += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                m_hungUp = IsHangUpError(errno);
                break;
            }
            const short ev = PollUntil(m_fd, POLLOUT, deadline);
            if (ev & (POLLHUP | POLLERR | POLLNVAL))
                m_hungUp = true;
            if (ev == 0 || m_hungUp)
                break;
        }
        return done;
    }

    void Purge() override
    {
        // A flush of output right after a write can drop that write (bytes already handed on but not
        // yet taken by the far side are discarded on a pty, and a purge of both directions on Windows loses a
        // queued ACK the same way). Let our own output go first and discard output only when it is
        // stuck.
        if (m_hungUp)
            return;
        switch (DrainOutput(m_fd)) {
        case Drain::Emptied: (void)::tcflush(m_fd, TCIFLUSH); break;
        case Drain::Stuck: (void)::tcflush(m_fd, TCIOFLUSH); break;
        case Drain::Gone: m_hungUp = true; break;
        }
    }

    bool HungUp() const override { return m_hungUp; }

private:
    // Output has gone (or was discarded) by now, so the old settings apply to nothing of ours.
    void Restore()
    {
        if (m_haveSerial && !m_lowLatency) {
            serial_struct ss{};
            if (::ioctl(m_fd, TIOCGSERIAL, &ss) == 0 && (ss.flags & ASYNC_LOW_LATENCY)) {
                ss.flags &= ~ASYNC_LOW_LATENCY;
                (void)::ioctl(m_fd, TIOCSSERIAL, &ss);
            }
        }
        if (m_haveTermios)
            (void)::tcsetattr(m_fd, TCSANOW, &m_termios);
    }

    int m_fd;
    termios m_termios{};
    bool m_haveTermios = false;
    bool m_haveSerial = false;
    bool m_lowLatency = false;
    bool m_configured = false;
    bool m_hungUp = false;
};

class LinuxSerialDriver final : public ISerialDriver {
public:
    std::unique_ptr<ISerialLine> Open(const std::string& path) override
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // flock stops other programs that honour it (and, unlike TIOCEXCL, also privileged ones).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return nullptr;
        }
        // Protocol bytes never go into a file, a FIFO or /dev/null given as a port.
        if (!::isatty(fd)) {
            ::close(fd);
            return nullptr;
        }
        (void)::ioctl(fd, TIOCEXCL);
        return std::make_unique<LinuxSerialLine>(fd);
    }

    std::string NotAPort(const std::string& path) override
    {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0)
            return {};
        if (S_ISDIR(st.st_mode))
            return "a directory";
        if (S_ISREG(st.st_mode))
            return "a regular file";
        if (S_ISFIFO(st.st_mode))
            return "a FIFO";
        if (S_ISSOCK(st.st_mode))
            return "a socket";
        if (S_ISBLK(st.st_mode))
            return "a block device";
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return {};
        const bool terminal = ::isatty(fd);
        ::close(fd);
        return terminal ? std::string() : "a device that is not a serial port";
    }

    std::vector<std::string> SystemPorts() override
    {
        return serial_linux::PortsFromSysfs(SYS_CLASS_TTY, "/dev", IsPlaceholderPort);
    }

    bool Present(const std::string& name) override { return ::access(name.c_str(), F_OK) == 0; }

    PortDetails Describe(const std::string& name) override
    {
        return serial_linux::DescribeFromSysfs(SYS_CLASS_TTY, name);
    }

    std::string ClaimKey(const std::string& name) override { return serial_posix::ClaimKey(name); }

    std::string NodeIdentity(const std::string& name) override
    {
        struct stat st{};
        if (::stat(name.c_str(), &st) != 0)
            return {};
        // devpts gives a reused number the same inode: its change time tells the new node apart.
        return std::to_string(st.st_rdev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) +
               "." + std::to_string(st.st_ctim.tv_nsec);
    }
    long ProcessId() override { return static_cast<long>(::getpid()); }
    long ClaimHolder(const std::string& key) override { return serial_posix::ClaimHolder(key); }
    bool Claim(const std::string& key, long& holder) override { return serial_posix::Claim(key, holder); }
    void ReleaseClaim(const std::string& key) override { serial_posix::ReleaseClaim(key); }
};

}  // namespace

namespace serial_linux {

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

}  // namespace serial_linux

ISerialDriver& PlatformSerialDriver()
{
    static LinuxSerialDriver driver;
    return driver;
}
