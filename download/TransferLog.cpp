#include "download/TransferLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr size_t MAX_ENTRY = 1024;
}

CTransferLog::CTransferLog(bool enabled, const std::string& path)
{
    if (enabled)
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

CTransferLog::~CTransferLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CTransferLog::Entry(const char* format, ...)
{
    if (m_fd < 0)
        return;
    char text[MAX_ENTRY + 1];
    va_list args;
    va_start(args, format);
    int len = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len <= 0)
        return;
    size_t left = std::min<size_t>(static_cast<size_t>(len), MAX_ENTRY);
    const char* p = text;
    while (left > 0) {
        ssize_t w = ::write(m_fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        left -= static_cast<size_t>(w);
    }
}
