#include "sim/devsim/Line.h"

#include "link/Link.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace ostra::sim {

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

timespec ToTimespec(Clock::duration d)
{
    if (d < Clock::duration::zero())
        d = Clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{time_t(ns / 1000000000), long(ns % 1000000000)};
}

// Wire time of n bytes at the link speed, 10 bits per byte.
Clock::duration WireTime(size_t n)
{
    return std::chrono::nanoseconds(int64_t(n) * 10 * 1000000000LL / wire::LINK_BAUD);
}

}  // namespace

Line::~Line()
{
    CloseFd(inotify_);
    CloseFd(signals_);
    CloseFd(slave_);
    CloseFd(master_);
}

bool Line::Open(bool pace, unsigned latencyMs, bool trackOpens, std::string& err)
{
    pace_ = pace;
    latency_ = std::chrono::milliseconds(latencyMs);
    byteTime_ = WireTime(1);

    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        err = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[256];
    if (::ttyname_r(slave_, name, sizeof name) != 0) {
        err = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    path_ = name;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    // A new terminal starts cooked; the port the tool finds should look like a plain serial line.
    termios t{};
    if (::tcgetattr(slave_, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, B4800);
        ::cfsetospeed(&t, B4800);
        ::tcsetattr(slave_, TCSANOW, &t);
    }

    if (trackOpens)
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 && ::inotify_add_watch(inotify_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0)
        CloseFd(inotify_);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals_ < 0) {
        err = std::string("cannot watch signals: ") + std::strerror(errno);
        return false;
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (pace_)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // sub-millisecond wire times need tight wake-ups
    return true;
}

// One wait for the pty, the tool's opens and closes, or a signal; handles whatever came.
void Line::PollOnce(Clock::time_point deadline)
{
    pollfd fds[3] = {{master_, POLLIN, 0}, {signals_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    nfds_t n = inotify_ >= 0 ? 3 : 2;
    timespec ts = ToTimespec(deadline - Clock::now());
    if (::ppoll(fds, n, &ts, nullptr) <= 0)
        return;
    if (fds[0].revents)
        ReadMaster();
    if (n == 3 && fds[2].revents)
        ReadInotify();
    if (fds[1].revents)
        ReadSignals();
}

void Line::Wait(Clock::time_point deadline)
{
    if (HasInput() || quit_ || unplugToggles_ > 0)
        return;
    PollOnce(deadline);
}

void Line::WaitUntil(Clock::time_point when)
{
    while (!quit_ && Clock::now() < when)
        PollOnce(when);
}

RxByte Line::Take()
{
    RxByte b = input_.front();
    input_.pop_front();
    return b;
}

bool Line::TakeUnplugToggle()
{
    if (unplugToggles_ == 0)
        return false;
    --unplugToggles_;
    return true;
}

unsigned Line::ToolBaud() const
{
    termios t{};
    if (::tcgetattr(master_, &t) != 0)
        return 0;
    switch (::cfgetospeed(&t)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

void Line::ReadMaster()
{
    uint8_t buf[4096];
    size_t first = input_.size();
    // Read as the bytes come in, before the tool can change speed again.
    const unsigned baud = ToolBaud();
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                // Cannot happen while the slave is held; a short pause keeps a broken pty from spinning.
                timespec ts{0, 5000000};
                ::nanosleep(&ts, nullptr);
            }
            break;
        }
        auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            Clock::time_point done = now;
            if (pace_) {
                rxFree_ = std::max(rxFree_, now) + byteTime_;
                done = rxFree_;
            }
            input_.push_back(RxByte{buf[i], now, done, 0, baud});
        }
    }
    // Opens and closes are queued as they happen, so after this every close that came before
    // these bytes were written is counted.
    if (inotify_ >= 0)
        ReadInotify();
    for (size_t i = first; i < input_.size(); ++i)
        input_[i].closes = closes_;
}

void Line::ReadInotify()
{
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(inotify_, buf, sizeof buf);
        if (n <= 0)
            return;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->mask & IN_OPEN) {
                ++opens_;
                lastOpenTime_ = Clock::now();
            }
            if (e->mask & IN_CLOSE) {
                ++closes_;
                // Identical events in a row are merged by the kernel; never count below zero.
                if (closes_ > opens_)
                    opens_ = closes_;
                lastCloseTime_ = Clock::now();
                // On a pty the exclusive flag outlives the tool's descriptor; a serial port's does not.
                if (!ToolHasPort())
                    ::ioctl(slave_, TIOCNXCL);
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
}

void Line::ReadSignals()
{
    signalfd_siginfo si;
    while (::read(signals_, &si, sizeof si) == ssize_t(sizeof si)) {
        if (si.ssi_signo == SIGUSR1)
            ++unplugToggles_;
        else
            quit_ = true;
    }
}

void Line::Send(const uint8_t* data, size_t len, Clock::time_point notBefore)
{
    auto start = std::max(Clock::now(), notBefore) + latency_;
    auto end = start;
    if (pace_) {
        start = std::max(start, txFree_);
        end = start + WireTime(len);
        txFree_ = end;
    }
    WaitUntil(end);
    if (quit_ || unplugToggles_ > 0)
        return;
    WriteAll(data, len);
}

void Line::SendUnpaced(uint8_t byte)
{
    ssize_t r;
    do
        r = ::write(master_, &byte, 1);
    while (r < 0 && errno == EINTR);
}

bool Line::WriteAll(const uint8_t* data, size_t len)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(100);
    size_t done = 0;
    while (done < len) {
        ssize_t r = ::write(master_, data + done, len - done);
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN)
            return false;
        // The tool's input queue is full: give it a moment, then drop the rest.
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        pollfd p{master_, POLLOUT, 0};
        timespec ts = ToTimespec(left);
        ::ppoll(&p, 1, &ts, nullptr);
    }
    return true;
}

}  // namespace ostra::sim
