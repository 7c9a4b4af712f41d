// POSIX serial ports: termios, poll() with deadlines, sysfs port discovery.
#include "serial/SerialBackend.h"
#include "serial/SerialPort.h"

#include <algorithm>
#include <cerrno>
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

namespace serial_backend {
namespace {

using Ns = int64_t;
constexpr Ns NS_PER_MS = 1000000;

Ns NowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Ns>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec ToTimespec(Ns ns)
{
    if (ns < 0)
        ns = 0;
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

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
    return 9600;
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

// Waits until the driver's output queue is empty or its wire time (with the write time-out's margin)
// has passed; true when it emptied. No event reports an emptied queue, so the waits are sized by the
// line speed rather than spun.
bool DrainOutput(int fd)
{
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
        return true;
    termios t{};
    const uint32_t baud = ::tcgetattr(fd, &t) == 0 ? BaudOf(cfgetospeed(&t)) : 9600;
    const Ns deadline =
        NowNs() + (static_cast<Ns>(queued) * WRITE_TOTAL_MULTIPLIER_MS + WRITE_TOTAL_CONSTANT_MS) * NS_PER_MS;
    for (;;) {
        // Ten bits a byte on the wire.
        Ns wire = static_cast<Ns>(queued) * 10 * 1000000000 / baud;
        wire = std::max<Ns>(wire, NS_PER_MS);
        const Ns now = NowNs();
        if (now >= deadline)
            return false;
        SleepUntil(std::min(now + wire, deadline));
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return true;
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

}  // namespace

int OpenExclusive(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return INVALID;
    // flock stops other programs that honour it (and, unlike TIOCEXCL, also privileged ones).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return INVALID;
    }
    if (::isatty(fd))
        (void)::ioctl(fd, TIOCEXCL);
    return fd;
}

bool Configure(int fd, uint32_t baud)
{
    const SpeedEntry* speed = FindSpeed(baud);
    termios t{};
    if (!speed || ::tcgetattr(fd, &t) != 0)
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
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    termios check{};
    if (::tcgetattr(fd, &check) != 0 || cfgetospeed(&check) != code)
        return false;
    RequestLowLatency(fd);
    // The kernel's queues are larger than the 4096 bytes asked for; nothing to set.
    return true;
}

uint32_t Read(int fd, uint8_t* buffer, uint32_t count)
{
    const Ns start = NowNs();
    const Ns totalDeadline =
        start + (static_cast<Ns>(count) * READ_TOTAL_MULTIPLIER_MS + READ_TOTAL_CONSTANT_MS) * NS_PER_MS;
    uint32_t got = 0;
    Ns lastByte = 0;
    while (got < count) {
        Ns deadline = totalDeadline;
        if (got > 0)
            deadline = std::min(deadline, lastByte + static_cast<Ns>(READ_INTERVAL_MS) * NS_PER_MS);
        const short ev = PollUntil(fd, POLLIN, deadline);
        if (ev == 0)
            break;
        if (ev & POLLIN) {
            const ssize_t n = ::read(fd, buffer + got, count - got);
            if (n > 0) {
                got += static_cast<uint32_t>(n);
                lastByte = NowNs();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
        }
        break;  // hung up: POLLHUP or POLLERR without data, a read of 0, EIO
    }
    // A vanished port (or a read of nothing) answers at once; waiting out the read, as a silent line
    // would, keeps callers' retry loops from spinning.
    if (got == 0)
        SleepUntil(totalDeadline);
    return got;
}

uint32_t Write(int fd, const uint8_t* buffer, uint32_t count)
{
    const Ns deadline =
        NowNs() + (static_cast<Ns>(count) * WRITE_TOTAL_MULTIPLIER_MS + WRITE_TOTAL_CONSTANT_MS) * NS_PER_MS;
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, buffer + done, count - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        const short ev = PollUntil(fd, POLLOUT, deadline);
        if (ev == 0 || (ev & (POLLHUP | POLLERR | POLLNVAL)))
            break;
    }
    return done;
}

void Purge(int fd)
{
    // A flush of output right after a write can drop that write (bytes already handed on but not yet
    // taken by the far side are discarded on a pty, and the original platform's purge loses a queued
    // ACK the same way). Let our own output go first and discard output only when it is stuck.
    if (DrainOutput(fd))
        (void)::tcflush(fd, TCIFLUSH);
    else
        (void)::tcflush(fd, TCIOFLUSH);
}

void Close(int fd)
{
    (void)::tcflush(fd, TCIFLUSH);
    // close() itself waits up to the driver's closing time (30 s) for output that cannot go.
    if (!DrainOutput(fd))
        (void)::tcflush(fd, TCOFLUSH);
    (void)::ioctl(fd, TIOCNXCL);
    ::close(fd);  // also releases the flock
}

void WaitMs(uint32_t ms)
{
    SleepUntil(NowNs() + static_cast<Ns>(ms) * NS_PER_MS);
}

bool PortNameLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && a[ie] == '0')
                ++ie;
            while (je < b.size() && b[je] == '0')
                ++je;
            size_t iend = ie, jend = je;
            while (iend < a.size() && digit(a[iend]))
                ++iend;
            while (jend < b.size() && digit(b[jend]))
                ++jend;
            if (iend - ie != jend - je)
                return iend - ie < jend - je;
            const int c = a.compare(ie, iend - ie, b, je, jend - je);
            if (c != 0)
                return c < 0;
            i = iend;
            j = jend;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    return a < b;  // equal by value (leading zeros): plain text decides, so the order stays total
}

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

std::vector<std::string> SystemPorts()
{
    return PortsFromSysfs("/sys/class/tty", "/dev", IsPlaceholderPort);
}

}  // namespace serial_backend
