#include "os/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostra::os {

namespace {

// While pidfd_open is missing (kernels before 5.3), how often the child is looked at.
constexpr uint32_t WAIT_STEP_MS = 10;
constexpr int FIRST_FREE_FD = 3;

// An exit with status 3 gives Exited and 3; a death by SIGKILL gives Signalled and 9.
ProcessRun Ended(int status)
{
    ProcessRun r;
    if (WIFSIGNALED(status)) {
        r.end = ProcessRun::End::Signalled;
        r.code = WTERMSIG(status);
    } else {
        r.end = ProcessRun::End::Exited;
        r.code = WEXITSTATUS(status);
    }
    return r;
}

// The end field is left at its default, which is NotStarted.
ProcessRun NotStarted(const std::string& why)
{
    ProcessRun r;
    r.why = why;
    return r;
}

// True once the child has ended within the limit; it is not reaped.
bool EndsWithin(pid_t pid, uint32_t limitMs)
{
#ifdef SYS_pidfd_open
    // The descriptor turns readable when the child ends, so poll can wait for that with a limit.
    // Where the call fails, the loop further down takes over.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int n;
        do
            n = ::poll(&p, 1, static_cast<int>(limitMs));
        while (n < 0 && errno == EINTR);
        ::close(fd);
        return n > 0;
    }
#endif
    siginfo_t info{};
    for (uint32_t waited = 0;; waited += WAIT_STEP_MS) {
        // With WNOHANG, waitid also returns 0 while the child still runs and then reports no pid.
        // Clearing the field before each look tells the two apart.
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        // Tested after the look, so even a limit of 0 looks once. A limit of 25 looks at 0, 10, 20
        // and 30 ms.
        if (waited >= limitMs)
            return false;
        ::usleep(WAIT_STEP_MS * 1000);
    }
}

// Pairs the init and destroy calls, so that each way out of RunProcess frees both objects.
struct SpawnParts {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnParts()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnParts()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

ProcessRun RunProcess(const std::vector<std::string>& words,
                      const std::vector<std::pair<std::string, std::string>>& extraEnv, const std::string& input,
                      uint32_t limitMs)
{
    if (words.empty())
        return NotStarted("no command");
    // Its standard input from a file, not a pipe: a program that never reads it cannot block us.
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::tmpfile(), &std::fclose);
    // The child's descriptor shares this file's offset, so after the flush it is rewound;
    // otherwise the child would start reading at the end.
    if (!in || std::fwrite(input.data(), 1, input.size(), in.get()) != input.size() || std::fflush(in.get()) != 0 ||
        ::lseek(fileno(in.get()), 0, SEEK_SET) != 0)
        return NotStarted("its standard input could not be written");

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // "PATH=/bin" gives "PATH". An inherited entry whose name is in extraEnv is dropped, so
        // that the child does not see the name twice.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : extraEnv)
            replaced = replaced || k == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [k, v] : extraEnv)
        env.push_back(k + "=" + v);
    // These hold pointers into the strings of env and args, so neither vector may change until the
    // spawn is done.
    std::vector<char*> envp, argv;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = words;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnParts parts;
    posix_spawn_file_actions_adddup2(&parts.actions, fileno(in.get()), STDIN_FILENO);
    // The child's output joins standard error, which keeps this process's standard output free of
    // it.
    posix_spawn_file_actions_adddup2(&parts.actions, STDERR_FILENO, STDOUT_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Serial ports and the board's sockets stay ours.
    posix_spawn_file_actions_addclosefrom_np(&parts.actions, FIRST_FREE_FD);
#endif
    // A group of its own: the terminal's Ctrl-C is ours to handle, and a time-out kills what it started.
    sigset_t none, defaults;
    // A blocked or ignored signal would be passed on to the new program, so it starts with nothing
    // blocked and the default action for these three.
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&parts.attr, &none);
    posix_spawnattr_setsigdefault(&parts.attr, &defaults);
    // Group 0 means a new group numbered like the child's pid, which the kill of -pid relies on.
    posix_spawnattr_setpgroup(&parts.attr, 0);
    posix_spawnattr_setflags(&parts.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &parts.actions, &parts.attr, argv.data(), envp.data());
    // posix_spawnp returns the error number itself, so rc is used and not errno.
    if (rc != 0)
        return NotStarted(std::strerror(rc));

    const bool ended = EndsWithin(pid, limitMs);
    if (!ended)
        ::kill(-pid, SIGKILL);
    int status = 0;
    // Reaps the child in both cases; after a time-out this also waits until the kill has taken
    // effect.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        ProcessRun r;
        r.end = ProcessRun::End::TimedOut;
        return r;
    }
    return Ended(status);
}

std::string HostName()
{
    // The last byte is kept out of the call and stays zero, since a name cut short may come
    // without a terminator.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

}  // namespace ostra::os
