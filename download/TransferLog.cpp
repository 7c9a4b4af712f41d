/*
 * Formats each entry into a fixed stack buffer and appends it to the file, cutting longer text at
 * MAX_ENTRY bytes.
 */
#include "download/TransferLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace ostra::download {

namespace {
constexpr size_t MAX_ENTRY = 1024;
}

CTransferLog::CTransferLog(bool enabled, const std::string& path)
{
    if (enabled)
        m_file.Open(path);
}

void CTransferLog::Entry(const char* format, ...)
{
    if (!m_file.IsOpen())
        return;
    char text[MAX_ENTRY + 1];
    va_list args;
    va_start(args, format);
    const int len = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length before truncation: for 1500 the clamp appends 1024 bytes
    // instead of reading past the buffer.
    if (len > 0)
        m_file.Append(text, std::min<size_t>(static_cast<size_t>(len), MAX_ENTRY));
}

}  // namespace ostra::download
