#include "cli/Interrupt.h"

#include <csignal>
#include <cstdlib>

namespace ostra::cli {

namespace {

constexpr int SIGNAL_EXIT_BASE = 128;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_again{false};
std::atomic<bool> g_on{true};
std::atomic<int> g_signal{0};
std::atomic<int> g_count{0};
std::atomic<int> g_gentle{1};

extern "C" void OnSignal(int sig)
{
    const int n = g_count.fetch_add(1) + 1;
    if (n > g_gentle.load())
        std::_Exit(SIGNAL_EXIT_BASE + sig);
    g_signal = sig;
    if (n == 1)
        g_on = false;
    (n == 1 ? g_stop : g_again) = true;
}

}  // namespace

const std::atomic<bool>& InstallInterruptHandlers(int gentle)
{
    // Stored before the handlers are installed, so that even the first signal is measured against
    // this limit.
    g_gentle = gentle;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    return g_stop;
}

const std::atomic<bool>& SecondInterrupt() { return g_again; }

const std::atomic<bool>& Uninterrupted() { return g_on; }

int InterruptExitStatus()
{
    const int sig = g_signal.load();
    return sig ? SIGNAL_EXIT_BASE + sig : 0;
}

}  // namespace ostra::cli
