#include "os/File.h"

#include <windows.h>

#include <algorithm>

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The same words as the POSIX build where the reasons are the same.
std::string Reason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "another program holds it";
    default:
        break;
    }
    char text[256] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                               sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(error) : s;
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const std::string& path, Sharing sharing)
{
    Close();
    m_why.clear();
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (sharing == Sharing::Exclusive)
        share = 0;
    else if (sharing == Sharing::ReadersOnly)
        share = FILE_SHARE_READ;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // A folder cannot be opened as a file at all.
        DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            m_why = "not a regular file";
        else
            m_why = Reason(error);
        return false;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        m_why = "not a regular file";
        ::CloseHandle(h);
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(h);
    return true;
}

void ReadOnlyFile::Close()
{
    if (m_handle != INVALID)
        ::CloseHandle(Handle(m_handle));
    m_handle = INVALID;
}

uint64_t ReadOnlyFile::Size() const
{
    LARGE_INTEGER size{};
    if (m_handle == INVALID || !::GetFileSizeEx(Handle(m_handle), &size) || size.QuadPart < 0)
        return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

size_t ReadOnlyFile::ReadAt(uint64_t offset, void* buffer, size_t count) const
{
    if (m_handle == INVALID)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at > static_cast<uint64_t>(INT64_MAX))
            break;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, MAXDWORD));
        DWORD n = 0;
        if (!::ReadFile(Handle(m_handle), out + done, want, &n, &where) || n == 0)
            break;
        done += n;
    }
    return done;
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path)
{
    Close();
    HANDLE h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(h);
    return true;
}

void AppendFile::Close()
{
    if (m_handle != INVALID)
        ::CloseHandle(Handle(m_handle));
    m_handle = INVALID;
}

bool AppendFile::Append(const void* data, size_t count)
{
    if (m_handle == INVALID)
        return false;
    const auto* p = static_cast<const unsigned char*>(data);
    while (count > 0) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(count, MAXDWORD));
        if (!::WriteFile(Handle(m_handle), p, want, &n, nullptr) || n == 0)
            return false;
        p += n;
        count -= n;
    }
    return true;
}

bool AppendFile::Sync() { return m_handle != INVALID && ::FlushFileBuffers(Handle(m_handle)); }
