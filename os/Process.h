// Running another program to its end, with a time limit, and the host's name: one implementation per
// platform.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostra::os {

struct ProcessRun {
    enum class End { Exited, Signalled, TimedOut, NotStarted };
    End end = End::NotStarted;
    int code = 0;     // the exit status, or the signal
    std::string why;  // NotStarted: the reason
};

// Runs words[0] (looked up on PATH when it names no folder) with the rest as its arguments, without a
// shell: the station's environment plus `extraEnv`, `input` on its standard input, its standard output
// and error on this process's standard error. Past `limitMs` it is killed (on POSIX its whole process
// group) and the run counts as TimedOut. Blocks the calling thread until it has ended.
ProcessRun RunProcess(const std::vector<std::string>& words,
                      const std::vector<std::pair<std::string, std::string>>& extraEnv, const std::string& input,
                      uint32_t limitMs);

// The computer's name on the network, or "" when the system does not tell.
std::string HostName();

}  // namespace ostra::os
