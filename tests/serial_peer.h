// Pseudo-terminals with a scripted far side, for the port and link tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace serialtest {

using Clock = std::chrono::steady_clock;

inline long MsSince(Clock::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The tool opens path(); the test plays the device on master(). The test keeps its own slave
// descriptor open so that the master never sees a hang-up while the tool has the port closed.
class Pty {
public:
    explicit Pty(bool raw = true)
    {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            master_ = slave_ = -1;
            return;
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        if (raw) {
            termios t{};
            ::tcgetattr(slave_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
        path_ = ::ttyname(slave_);
    }
    ~Pty()
    {
        CloseMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The device going away, as when a cable is pulled.
    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    bool ok() const { return master_ >= 0 && !path_.empty(); }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& path() const { return path_; }
    termios Settings() const
    {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Once `expect` has been received (after the previous step's match; empty: at once), wait delayMs and
// send `send`.
struct Step {
    std::string expect;
    std::string send;
    int delayMs = 0;
};

// Plays a script on the master side, optionally repeats `periodic` every periodMs, and records every
// byte it receives. With deafMs it starts listening only after that long, so the line fills up.
class Peer {
public:
    Peer(int master, std::vector<Step> script, std::string periodic = {}, int periodMs = 0, int deafMs = 0)
        : master_(master), script_(std::move(script)), periodic_(std::move(periodic)), periodMs_(periodMs),
          deafMs_(deafMs)
    {
        if (::pipe(stopPipe_) != 0)
            std::abort();
        thread_ = std::thread([this] { Run(); });
    }
    ~Peer() { Stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void Stop()
    {
        if (thread_.joinable()) {
            const char c = 0;
            (void)!::write(stopPipe_[1], &c, 1);
            thread_.join();
            ::close(stopPipe_[0]);
            ::close(stopPipe_[1]);
        }
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return received_;
    }
    // Waits until at least n bytes came, then (settleMs) for stragglers; returns all received.
    std::string WaitReceived(size_t n, int timeoutMs = 1000, int settleMs = 0)
    {
        {
            std::unique_lock<std::mutex> g(mutex_);
            cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= n; });
        }
        if (settleMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        return Received();
    }

private:
    void Send(const std::string& bytes)
    {
        // Non-blocking: a full queue (nobody reading the port) drops the bytes, as a line would.
        if (!bytes.empty())
            (void)!::write(master_, bytes.data(), bytes.size());
    }

    void Run()
    {
        if (deafMs_ > 0) {
            pollfd stop{stopPipe_[0], POLLIN, 0};
            if (::poll(&stop, 1, deafMs_) != 0)
                return;
        }
        size_t step = 0;
        size_t matchPos = 0;
        std::optional<Clock::time_point> stepDue;
        Clock::time_point nextPeriodic = Clock::now();
        for (;;) {
            const Clock::time_point now = Clock::now();
            // Advance the script as far as it can go now.
            while (step < script_.size()) {
                if (!stepDue) {
                    const std::string& want = script_[step].expect;
                    std::lock_guard<std::mutex> g(mutex_);
                    const size_t at = want.empty() ? matchPos : received_.find(want, matchPos);
                    if (at == std::string::npos)
                        break;
                    matchPos = at + want.size();
                    stepDue = now + std::chrono::milliseconds(script_[step].delayMs);
                }
                if (Clock::now() < *stepDue)
                    break;
                Send(script_[step].send);
                stepDue.reset();
                ++step;
            }
            if (periodMs_ > 0 && now >= nextPeriodic) {
                Send(periodic_);
                nextPeriodic = now + std::chrono::milliseconds(periodMs_);
            }
            int timeout = -1;
            auto consider = [&](Clock::time_point t) {
                const long ms = std::max<long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count() + 1);
                if (timeout < 0 || ms < timeout)
                    timeout = static_cast<int>(ms);
            };
            if (stepDue)
                consider(*stepDue);
            if (periodMs_ > 0)
                consider(nextPeriodic);
            pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0)
                continue;
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLIN) {
                char buf[4096];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard<std::mutex> g(mutex_);
                    received_.append(buf, static_cast<size_t>(n));
                    cv_.notify_all();
                }
            } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                return;  // the test's own slave descriptor is gone; nothing more to hear
            }
        }
    }

    int master_;
    std::vector<Step> script_;
    std::string periodic_;
    int periodMs_;
    int deafMs_;
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string received_;
    std::thread thread_;
};

// Sets or clears OSTRA_PORTS for the life of the object.
class PortsEnv {
public:
    explicit PortsEnv(const std::string& ports) { ::setenv("OSTRA_PORTS", ports.c_str(), 1); }
    ~PortsEnv() { ::unsetenv("OSTRA_PORTS"); }
    PortsEnv(const PortsEnv&) = delete;
    PortsEnv& operator=(const PortsEnv&) = delete;
};

inline std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace serialtest
