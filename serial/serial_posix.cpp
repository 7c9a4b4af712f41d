// Serial ports on any Unix: termios, ppoll() with deadlines, settings saved and put back. The port
// list and the system's own tuning of a line come from the platform's file (serial_linux.cpp, ...).
#include "serial/SerialLine.h"
#include "serial/SerialPosix.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ostra::serial {

namespace {

using Ns = int64_t;
constexpr Ns NS_PER_MS = 1000000;
constexpr Ns NS_PER_S = 1000000000;
constexpr int BITS_PER_BYTE_ON_WIRE = 10;  // start, eight data bits, stop
constexpr uint32_t FALLBACK_BAUD = 9600;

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
// POSIX names the speeds up to 38400; the faster ones are each system's own.
constexpr SpeedEntry SPEEDS[] = {
    {50, B50},     {75, B75},     {110, B110},   {134, B134},     {150, B150},     {200, B200},
    {300, B300},   {600, B600},   {1200, B1200}, {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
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

class PosixSerialLine final : public ISerialLine {
public:
    // The port's settings as found are kept, to be put back at the close: a scan must leave a
    // console, a modem or another device's port as it was.
    explicit PosixSerialLine(int fd) : m_fd(fd), m_tuning(posix::TuneLine(fd))
    {
        m_haveTermios = ::tcgetattr(m_fd, &m_termios) == 0;
    }
    PosixSerialLine(const PosixSerialLine&) = delete;
    PosixSerialLine& operator=(const PosixSerialLine&) = delete;

    ~PosixSerialLine() override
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
        if (m_tuning)
            m_tuning->Configured();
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
        if (m_tuning)
            m_tuning->Restore();
        if (m_haveTermios)
            (void)::tcsetattr(m_fd, TCSANOW, &m_termios);
    }

    int m_fd;
    std::unique_ptr<posix::LineTuning> m_tuning;
    termios m_termios{};
    bool m_haveTermios = false;
    bool m_configured = false;
    bool m_hungUp = false;
};

class PosixSerialDriver final : public ISerialDriver {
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
        return std::make_unique<PosixSerialLine>(fd);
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

    std::vector<std::string> SystemPorts() override { return posix::SystemPorts(); }

    bool Present(const std::string& name) override { return ::access(name.c_str(), F_OK) == 0; }

    PortDetails Describe(const std::string& name) override { return posix::Describe(name); }

    std::string ClaimKey(const std::string& name) override { return posix::ClaimKey(name); }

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
    long ClaimHolder(const std::string& key) override { return posix::ClaimHolder(key); }
    bool Claim(const std::string& key, long& holder) override { return posix::Claim(key, holder); }
    void ReleaseClaim(const std::string& key) override { posix::ReleaseClaim(key); }
};

}  // namespace

ISerialDriver& PlatformSerialDriver()
{
    static PosixSerialDriver driver;
    return driver;
}

}  // namespace ostra::serial
