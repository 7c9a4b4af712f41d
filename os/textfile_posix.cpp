#include "os/TextFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostra::os {

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // less the process's umask
constexpr size_t READ_CHUNK = 4096;

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may take fewer bytes than asked: if 4096 of 10000 are accepted, the next pass
        // sends 5904 from offset 4096.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool WriteInPlace(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes);
    // Closing comes first so that it also happens after a failed write; it can itself report a
    // late write error.
    return ::close(fd) == 0 && ok;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[READ_CHUNK];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    return text;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    struct stat st {};
    // lstat looks at a link itself; stat would report its target, and the rename below would then
    // replace the link.
    bool exists = ::lstat(path.c_str(), &st) == 0;
    // A link keeps pointing where the user made it point: write through it.
    if (exists && !S_ISREG(st.st_mode))
        return WriteInPlace(path, bytes);

    // Beside the file, so that the rename stays inside one file system.
    static std::atomic<unsigned> serial{0};
    // Process id and counter keep concurrent writers on different names; O_EXCL refuses a name
    // already taken.
    std::string temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(++serial) + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0)
        return WriteInPlace(path, bytes);  // a folder we may not add files to
    // The umask has trimmed the new file's mode, so the old permission bits are set explicitly
    // before the swap.
    bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && WriteAll(fd, bytes);
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

void CreateIfAbsent(const std::string& path)
{
    // Without O_TRUNC an existing file keeps its contents.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, NEW_FILE_MODE);
    if (fd >= 0)
        ::close(fd);
}

std::optional<std::string> CurrentDirectory(size_t maxChars)
{
    std::vector<char> buf(maxChars == 0 ? 1 : maxChars);
    if (!::getcwd(buf.data(), buf.size()))
        return std::nullopt;
    return std::string(buf.data());
}

}  // namespace ostra::os
