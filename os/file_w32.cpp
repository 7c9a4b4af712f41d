#include "os/File.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace ostra::os {

namespace {

constexpr char NOT_REGULAR[] = "it is not a regular file";
// Windows locks bytes against reading too: the lock is a byte far past any record's end, so that
// readers of the file are never turned away.
constexpr DWORD LOCK_OFFSET_LOW = 0;
// Together with the low half this is byte 0x7FFFFFFF00000000, still within a signed 64-bit offset.
// Windows lets a range beyond the end of the file be locked.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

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
    // Other codes get the system's own text. No arguments are passed for its placeholders, hence
    // IGNORE_INSERTS. The trailing line break and full stop are cut so that the text fits inside a
    // message, and a code without a text becomes "error " and its number.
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
    // The share mode says what others may do while this handle is open, and Windows also checks it
    // against handles already open. That is why 0 fails when anyone has the file open, and
    // FILE_SHARE_READ alone fails when someone has it open for writing.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (sharing == Sharing::Exclusive)
        share = 0;
    else if (sharing == Sharing::ReadersOnly)
        share = FILE_SHARE_READ;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved first, because the attribute query below can replace the last error.
        DWORD error = ::GetLastError();
        // A folder cannot be opened as a file at all.
        DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            m_why = "not a regular file";
        else
            m_why = Reason(error);
        return false;
    }
    // CreateFileA opens pipes, consoles and serial ports as well, so the kind is checked on the
    // open handle.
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
        // On a handle opened for synchronous use this structure gives the read its offset, so the
        // position left by an earlier read does not matter. The offset goes in two halves:
        // 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        // ReadFile takes a 32-bit count, so a larger request is read in several pieces.
        DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, MAXDWORD));
        DWORD n = 0;
        // The end of the file can show as a failure or as 0 bytes; both end the loop with what was
        // read so far.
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
    m_why.clear();
    // A folder cannot be opened as a file at all, and a device is not opened to find out.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        m_why = NOT_REGULAR;
        return false;
    }
    // Write access, not only appending: a line that could not be written whole is cut back.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_why = Reason(::GetLastError());
        return false;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        m_why = NOT_REGULAR;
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

bool AppendFile::Append(const void* data, size_t count) { return Write(data, count) == count; }

size_t AppendFile::Write(const void* data, size_t count)
{
    if (m_handle == INVALID)
        return 0;
    // A zero distance from FILE_END puts the pointer at the present end, wherever CutTo or another
    // program left things. The move and the write are separate steps; Lock keeps other programs
    // that lock from appending between them.
    LARGE_INTEGER none{};
    if (!Check(::SetFilePointerEx(Handle(m_handle), none, nullptr, FILE_END)))
        return 0;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, MAXDWORD));
        if (!Check(::WriteFile(Handle(m_handle), p + done, want, &n, nullptr)))
            break;
        // A write that succeeds with 0 bytes leaves no error code, and the loop would never end
        // without this stop.
        if (n == 0) {
            m_why = Reason(ERROR_DISK_FULL);
            break;
        }
        done += n;
    }
    return done;
}

bool AppendFile::Sync() { return Check(m_handle != INVALID && ::FlushFileBuffers(Handle(m_handle))); }

bool AppendFile::Size(uint64_t& size)
{
    LARGE_INTEGER s{};
    if (!Check(m_handle != INVALID && ::GetFileSizeEx(Handle(m_handle), &s)))
        return false;
    size = static_cast<uint64_t>(s.QuadPart);
    return true;
}

bool AppendFile::CutTo(uint64_t size)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts at the current pointer, so the pointer has to be moved to size first. It
    // stays there afterwards, which does no harm as Write seeks to the end itself.
    return Check(m_handle != INVALID && size <= static_cast<uint64_t>(INT64_MAX) &&
                 ::SetFilePointerEx(Handle(m_handle), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(Handle(m_handle)));
}

bool AppendFile::Lock()
{
    OVERLAPPED where{};
    where.Offset = LOCK_OFFSET_LOW;
    where.OffsetHigh = LOCK_OFFSET_HIGH;
    // Without the fail-immediately flag the call waits until the byte is free.
    return Check(m_handle != INVALID && ::LockFileEx(Handle(m_handle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where));
}

void AppendFile::Unlock()
{
    // Unlocking has to name exactly the range that Lock took, the same offset and a length of 1.
    OVERLAPPED where{};
    where.Offset = LOCK_OFFSET_LOW;
    where.OffsetHigh = LOCK_OFFSET_HIGH;
    if (m_handle != INVALID)
        ::UnlockFileEx(Handle(m_handle), 0, 1, 0, &where);
}

// Has to come right after the failing call, before anything else changes the last error. For a
// closed file no call was made, so the reason is that of an invalid handle.
bool AppendFile::Check(bool ok)
{
    if (!ok)
        m_why = m_handle == INVALID ? Reason(ERROR_INVALID_HANDLE) : Reason(::GetLastError());
    return ok;
}

}  // namespace ostra::os
