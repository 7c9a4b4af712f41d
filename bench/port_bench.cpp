// The port layer against a pty whose far side echoes at once: one-byte round trips per second, and
// the CPU time that waiting on a silent line costs.
#include "serial/SerialPort.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace ostra;

namespace {

using Clock = std::chrono::steady_clock;

// RUSAGE_THREAD covers the calling thread alone, which keeps the echo thread's CPU time out of the
// figures.
double CpuSecondsOfThisThread()
{
    rusage ru{};
    ::getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Sends back every byte it receives until the stop pipe becomes readable.
void Echo(int master, int stopFd)
{
    for (;;) {
        // No time limit on the poll: the thread sleeps until the line or the stop pipe has
        // something, so it burns no CPU during the silent waits.
        pollfd fds[2] = {{master, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The stop pipe is looked at first, so a stop wins over bytes still waiting on the line.
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            unsigned char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                (void)!::write(master, buf, static_cast<size_t>(n));
        } else if (fds[0].revents) {
            // A hangup or error without data ends the thread; poll would otherwise report it again
            // at once and the loop would spin.
            return;
        }
    }
}

}  // namespace

int main()
{
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    const std::string path = ::ttyname(slave);
    int stopPipe[2];
    if (::pipe(stopPipe) != 0) {
        std::perror("pipe");
        return 1;
    }
    std::thread peer(Echo, master, stopPipe[0]);

    serial::CSerialPort port;
    if (port.Open(path, 115200) != serial::SP_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }

    // Round trips of one byte.
    long trips = 0, errors = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(2);
    while (Clock::now() < end) {
        const uint8_t out = static_cast<uint8_t>(trips);
        uint8_t in = 0;
        port.WriteByte(out);
        if (port.ReadByte(&in) != serial::SP_OK || in != out)
            ++errors;
        ++trips;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("one-byte round trips: %.0f per second (%.1f us each, %ld errors)\n", trips / secs,
                secs * 1e6 / static_cast<double>(trips), errors);

    // Waiting on a silent line (the echo side sends nothing unprompted).
    struct Wait {
        const char* name;
        uint32_t timeoutMs;
        uint32_t count;
    };
    const Wait waits[] = {{"ReadByteTimeout(1000)", 1000, 1}, {"ReadBytesTimeout(1000, 132 bytes)", 1000, 132}};
    for (const Wait& w : waits) {
        uint8_t buf[132];
        const double cpu0 = CpuSecondsOfThisThread();
        const auto w0 = Clock::now();
        const bool got = port.ReadBytesTimeout(w.timeoutMs, buf, w.count);
        const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        const double cpu = CpuSecondsOfThisThread() - cpu0;
        std::printf("silent-line wait, %s: %.0f ms wall, %.3f ms CPU per second of waiting%s\n", w.name,
                    wall * 1e3, cpu * 1e3 / wall, got ? " (unexpected byte)" : "");
    }

    port.Close();
    (void)!::write(stopPipe[1], "x", 1);
    peer.join();
    ::close(master);
    ::close(slave);
    return 0;
}
