// Ctrl-C and SIGTERM for the long commands: the first asks the work to stop at its next step, the
// second ends the process at once.
#pragma once

#include <atomic>

namespace ostra::cli {

// Installs the handlers; the flag is set by the first signal. With gentle 2 the second signal only
// sets SecondInterrupt() and the third ends the process.
const std::atomic<bool>& InstallInterruptHandlers(int gentle = 1);
const std::atomic<bool>& SecondInterrupt();
// True until the first signal: the "on" of work that runs until it is asked to end.
const std::atomic<bool>& Uninterrupted();
// The exit status for the signal that stopped the work last (130 for SIGINT, 143 for SIGTERM); 0 when
// none.
int InterruptExitStatus();

}  // namespace ostra::cli
