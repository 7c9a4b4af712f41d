// The doctor: what on this machine stops a download, judged from what the machine shows (see
// serial/MachineView.h). Each finding says what was seen and the one step that mends it.
#pragma once

#include <string>
#include <vector>

#include "serial/MachineView.h"

namespace ostra::app {

enum class CheckStatus { Ok, Warning, Problem };

struct DoctorCheck {
    std::string check;  // "access", "holder", ... (see Diagnose)
    std::string about;  // the port, USB device or file it is about; empty for the machine
    CheckStatus status = CheckStatus::Ok;
    std::string saw;
    std::string mend;  // empty when there is nothing to do
};

// The adapters the project's udev rule names, with the kernel driver each should have.
struct KnownAdapter {
    const char* vendor;
    const char* product;
    const char* driver;
};
const std::vector<KnownAdapter>& KnownAdapters();

// Checks, in this order: "ports"; per port "access", "holder", "driver" (Windows), "latency",
// "autosuspend"; per adapter of ours on USB "driver" (Linux); "rule" and "modemmanager" (Linux);
// "lock-folder"; per claim whose owner has ended "stale-claim".
std::vector<DoctorCheck> Diagnose(const serial::machine::View& view);

const char* StatusWord(CheckStatus status);

}  // namespace ostra::app
