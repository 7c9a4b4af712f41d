// Claims of serial ports shared by every program on the system: a lock file "LCK..<key>" in the
// lock directory, holding the owner's process id as ten right-aligned digits and a newline. It is
// made by linking a finished temporary file, so it appears whole or not at all. The key is the
// device's number, so that programs naming one device by two paths meet on one file.
#include "serial/SerialPosix.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ostra::serial {

namespace posix {

namespace {

constexpr char DEFAULT_LOCK_DIR[] = "/run/lock";
constexpr char LOCK_DIR_ENV[] = "OSTRA_LOCK_DIR";
constexpr char DEV_PREFIX[] = "/dev/";
constexpr char CHAR_DEVICE_KEY[] = "char-";
constexpr size_t PID_TEXT_MAX = 32;
// Another program may take over the same stale claim at the same moment; a few rounds settle it.
constexpr int TAKEOVER_ATTEMPTS = 3;

bool Alive(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The process id in a lock file; 0 when there is none or it cannot be read.
long ReadHolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[PID_TEXT_MAX + 1] = {};
    const ssize_t n = ::read(fd, text, PID_TEXT_MAX);
    ::close(fd);
    if (n <= 0)
        return 0;
    return std::strtol(text, nullptr, 10);
}

}  // namespace

std::string LockDir()
{
    const char* dir = std::getenv(LOCK_DIR_ENV);
    return dir && *dir ? dir : DEFAULT_LOCK_DIR;
}

std::string ClaimKey(const std::string& port)
{
    std::string path = port;
    if (char* real = ::realpath(port.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return CHAR_DEVICE_KEY + std::to_string(major(st.st_rdev)) + "-" + std::to_string(minor(st.st_rdev));
    return path;
}

std::string ClaimFilePath(const std::string& key, const std::string& lockDir)
{
    std::string name = key;
    if (name.rfind(DEV_PREFIX, 0) == 0)
        name = name.substr(sizeof DEV_PREFIX - 1);
    for (char& c : name)
        if (c == '/')
            c = '_';
    return (lockDir.empty() ? LockDir() : lockDir) + "/" + CLAIM_FILE_PREFIX + name;
}

long ClaimHolder(const std::string& key, const std::string& lockDir)
{
    const long pid = ReadHolder(ClaimFilePath(key, lockDir));
    return pid != ::getpid() && Alive(pid) ? pid : 0;
}

bool Claim(const std::string& key, long& holder, const std::string& lockDir)
{
    holder = 0;
    const std::string path = ClaimFilePath(key, lockDir);
    const std::string temp = path + "." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return true;  // no lock directory we may write: claims are not kept on this system
    char text[PID_TEXT_MAX];
    const int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    const bool written = ::write(fd, text, static_cast<size_t>(len)) == len;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return true;
    }
    bool claimed = false;
    for (int i = 0; i < TAKEOVER_ATTEMPTS && !claimed; ++i) {
        if (::link(temp.c_str(), path.c_str()) == 0) {
            claimed = true;
            break;
        }
        if (errno != EEXIST) {
            claimed = true;  // the directory takes no links: claims are not kept on this system
            break;
        }
        const long pid = ReadHolder(path);
        if (pid == ::getpid()) {
            claimed = true;
            break;
        }
        if (Alive(pid)) {
            holder = pid;
            break;
        }
        // A dead process's claim, or one without a readable owner (claims appear whole): take it over.
        ::unlink(path.c_str());
    }
    ::unlink(temp.c_str());
    return claimed;
}

void ReleaseClaim(const std::string& key, const std::string& lockDir)
{
    const std::string path = ClaimFilePath(key, lockDir);
    if (ReadHolder(path) == ::getpid())
        ::unlink(path.c_str());
}

}  // namespace posix

}  // namespace ostra::serial
