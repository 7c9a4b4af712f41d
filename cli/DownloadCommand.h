// ostra download's options, shared by the one-device run and the run on every device.
#pragma once

#include <atomic>
#include <string>
#include <vector>

struct DownloadCommand {
    std::string image;
    std::vector<std::string> ports;
    bool recovery = false;
    bool log = false;
    bool json = false;
    bool each = false;
    bool dryRun = false;
    bool noDowngrade = false;
    int verbosity = 0;
    const std::atomic<bool>* stop = nullptr;
};

// --each: one session per device that announces itself; the exit status.
int DownloadEach(const DownloadCommand& cmd);
