#include "os/File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostra::os {

namespace {

constexpr mode_t NEW_FILE_MODE = 0644;
constexpr char NOT_REGULAR[] = "it is not a regular file";

int Fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const std::string& path, Sharing sharing)
{
    Close();
    m_why.clear();
    // Non-blocking so that a pipe without a writer is refused instead of waited on; it changes
    // nothing for the regular file kept.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        m_why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        m_why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_why = "not a regular file";
        ::close(fd);
        return false;
    }
    // flock is advisory: it turns away only programs that take the same lock. LOCK_NB makes a held
    // lock fail at once instead of waiting.
    if (sharing == Sharing::Exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_why = "another program holds it";
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

void ReadOnlyFile::Close()
{
    if (m_handle != INVALID)
        ::close(Fd(m_handle));  // releases the lock
    m_handle = INVALID;
}

uint64_t ReadOnlyFile::Size() const
{
    struct stat st {};
    if (m_handle == INVALID || ::fstat(Fd(m_handle), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

size_t ReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t count) const
{
    if (m_handle == INVALID)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    // pread may give less than asked, so the loop runs until count is reached, the file ends or an
    // error comes. What was read before an error is still returned.
    while (done < count) {
        const uint64_t at = offset + done;
        // off_t is signed, so a larger offset would turn negative in the cast below.
        if (at > static_cast<uint64_t>(INT64_MAX))
            break;
        const ssize_t n = ::pread(Fd(m_handle), out + done, count - done, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path)
{
    Close();
    m_why.clear();
    // Looked at before it is opened: opening a device or a pipe can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        m_why = NOT_REGULAR;
        return false;
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, NEW_FILE_MODE);
    if (fd < 0) {
        m_why = std::strerror(errno);
        return false;
    }
    // Replaced by something else between the look and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_why = NOT_REGULAR;
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

void AppendFile::Close()
{
    if (m_handle != INVALID)
        ::close(Fd(m_handle));
    m_handle = INVALID;
}

// On false, part of data may already be in the file; a Size taken before and CutTo can take it
// back.
bool AppendFile::Append(const void* data, size_t count) { return Write(data, count) == count; }

size_t AppendFile::Write(const void* data, size_t count)
{
    if (m_handle == INVALID)
        return 0;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t w = ::write(Fd(m_handle), p + done, count - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so a full disk is given as the reason.
        if (w <= 0) {
            m_why = w < 0 ? std::strerror(errno) : std::strerror(ENOSPC);
            break;
        }
        done += static_cast<size_t>(w);
    }
    return done;
}

bool AppendFile::Sync() { return Check(m_handle != INVALID && ::fsync(Fd(m_handle)) == 0); }

bool AppendFile::Size(uint64_t& size)
{
    struct stat st {};
    if (!Check(m_handle != INVALID && ::fstat(Fd(m_handle), &st) == 0))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool AppendFile::CutTo(uint64_t size)
{
    return Check(m_handle != INVALID && size <= static_cast<uint64_t>(INT64_MAX) &&
                 ::ftruncate(Fd(m_handle), static_cast<off_t>(size)) == 0);
}

// Waits without a limit until the lock is free, and starts again when a signal interrupts the
// wait.
bool AppendFile::Lock()
{
    while (m_handle != INVALID) {
        if (::flock(Fd(m_handle), LOCK_EX) == 0)
            return true;
        if (errno != EINTR)
            return Check(false);
    }
    return false;
}

void AppendFile::Unlock()
{
    if (m_handle != INVALID)
        ::flock(Fd(m_handle), LOCK_UN);
}

// Has to follow the failing call directly, since another call in between could overwrite errno.
// With a closed file no system call was made, so EBADF serves as the reason.
bool AppendFile::Check(bool ok)
{
    if (!ok)
        m_why = m_handle == INVALID ? std::strerror(EBADF) : std::strerror(errno);
    return ok;
}

}  // namespace ostra::os
