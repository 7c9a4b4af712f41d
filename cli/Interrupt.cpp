#include "cli/Interrupt.h"

#include <csignal>
#include <cstdlib>

namespace {

constexpr int SIGNAL_EXIT_BASE = 128;

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};

extern "C" void OnSignal(int sig)
{
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, sig))
        std::_Exit(SIGNAL_EXIT_BASE + sig);
    g_stop = true;
}

}  // namespace

const std::atomic<bool>& InstallInterruptHandlers()
{
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    return g_stop;
}

int InterruptExitStatus()
{
    const int sig = g_signal.load();
    return sig ? SIGNAL_EXIT_BASE + sig : 0;
}
