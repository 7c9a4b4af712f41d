// Starts the simulated device for a test and points the tool's port list at it.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/lib/ImageBuilder.h"
#include "tests/TestFiles.h"

extern char** environ;

namespace testsim {

// One ostra-devsim process; its pty path is known once it has started.
class DevSim {
public:
    explicit DevSim(const std::vector<std::string>& args = {}) { Start(args); }
    ~DevSim() { Stop(); }
    DevSim(const DevSim&) = delete;
    DevSim& operator=(const DevSim&) = delete;

    bool Start(const std::vector<std::string>& args)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        std::vector<std::string> argv_s{OSTRA_DEVSIM_PATH};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            port_ += c;
        out_ = fds[0];
        return !port_.empty();
    }

    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }
    // Simulated unplugging and plugging back in.
    void TogglePlugged() { ::kill(pid_, SIGUSR1); }
    // True while the process runs.
    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int status;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    const std::string& port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string port_;
};

// Sets OSTRA_PORTS for the life of the object.
class PortsEnv {
public:
    explicit PortsEnv(const std::string& ports) { ::setenv("OSTRA_PORTS", ports.c_str(), 1); }
    ~PortsEnv() { ::unsetenv("OSTRA_PORTS"); }
};

// A shell command's exit status (-1 when it did not exit) and its standard output.
struct CommandRun {
    int status = -1;
    std::string out;
};
inline CommandRun RunCommand(const std::string& cmd)
{
    CommandRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A container with every piece, small enough for quick runs, written to dir/image.bin; its path.
inline std::string SmallImage(const TempDir& dir)
{
    ostra::sim::ContainerOptions o;
    o.uiLength = 1000;
    o.dspLength = 600;
    o.gpsLength = 700;
    o.soundLength = 1024;
    o.dbLength = 12 + 2 * 128;
    o.dbStamp = 20160101;
    const std::string path = dir / "image.bin";
    return ostra::sim::WriteImageFile(path, ostra::sim::BuildContainer(o).bytes) ? path : std::string();
}

}  // namespace testsim
