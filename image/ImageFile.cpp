#include "image/ImageFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CImageFile::~CImageFile() { Close(); }

bool CImageFile::Open(const std::string& path)
{
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_pos = 0;
    return true;
}

void CImageFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);  // releases the lock
        m_fd = -1;
    }
    m_pos = 0;
}

uint64_t CImageFile::GetLength() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

int64_t CImageFile::Seek(int64_t offset, From from)
{
    if (m_fd < 0)
        return -1;
    int64_t base = 0;
    if (from == From::Current)
        base = m_pos;
    else if (from == From::End)
        base = static_cast<int64_t>(GetLength());
    int64_t target = base + offset;
    if (target < 0)
        return -1;
    m_pos = target;
    return m_pos;
}

size_t CImageFile::Read(void* buffer, size_t count)
{
    if (m_fd < 0 || count == 0)
        return 0;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < count) {
        ssize_t n = ::pread(m_fd, out + done, count - done, m_pos + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    m_pos += static_cast<int64_t>(done);
    return done;
}
