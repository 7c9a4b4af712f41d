// ostra station as its own process, started in a test's folder: its standard output and error in
// files of its tag ("out2.txt" for tag "2"), its locks in the folder's "locks".
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tests/TestFiles.h"

namespace testsim {

class StationProcess {
public:
    StationProcess(const TempDir& dir, const std::string& args, const std::string& tag = "") : m_dir(dir), m_tag(tag)
    {
        const std::string cmd = "cd '" + dir.path() + "' && OSTRA_LOCK_DIR='" + (dir / "locks") + "' exec '" +
                                OSTRA_CLI_PATH + "' station " + args + " >out" + tag + ".txt 2>err" + tag + ".txt";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;
    ~StationProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    pid_t Pid() const { return m_pid; }
    // The exit status, or -1 when it did not end within limit.
    int Wait(std::chrono::milliseconds limit)
    {
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit))
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return ReadText(m_dir / ("out" + m_tag + ".txt")); }
    std::string Err() const { return ReadText(m_dir / ("err" + m_tag + ".txt")); }

protected:
    const TempDir& m_dir;
    std::string m_tag;

private:
    pid_t m_pid = -1;
};

}  // namespace testsim
