// The system drops a file lock when its holder ends, however it ends, so a dead holder's claim
// frees itself. The holder's process id follows as text, outside the locked byte, for others to read.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/SerialW32.h"

namespace ostra::serial {

namespace w32 {
namespace {

constexpr char LOCK_DIR_ENV[] = "OSTRA_LOCK_DIR";
constexpr char LOCK_PREFIX[] = "ostra-LCK..";
// "\\.\" and "\\?\" name a device the same way.
constexpr char DEVICE_PREFIXES[][5] = {"\\\\.\\", "\\\\?\\"};
// Windows refuses reads of a range another handle has locked exclusively, so the id starts well
// past byte 0.
constexpr DWORD PID_AT = 16;
constexpr size_t PID_TEXT_MAX = 31;

HANDLE OpenClaimFile(const std::string& name)
{
    std::string dir;
    const char* env = std::getenv(LOCK_DIR_ENV);
    if (env && *env) {
        dir = env;
    } else {
        char buf[MAX_PATH + 1] = {};
        DWORD n = ::GetTempPathA(sizeof buf, buf);
        // On a too-small buffer the call returns the size it needs, above MAX_PATH; that and a
        // failure (0) both leave dir empty.
        dir.assign(buf, n <= MAX_PATH ? n : 0);
    }
    if (dir.empty())
        return INVALID_HANDLE_VALUE;
    if (dir.back() != '\\' && dir.back() != '/')
        dir += '\\';
    std::string file = name;
    std::replace_if(file.begin(), file.end(), [](char c) { return c == '\\' || c == '/' || c == ':'; }, '_');
    // Full sharing lets several processes open one claim file at once; the byte lock alone decides
    // who holds the port, so a leftover file claims nothing.
    return ::CreateFileA((dir + LOCK_PREFIX + file).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool LockFirstByte(HANDLE h)
{
    OVERLAPPED at{};
    // Fails at once instead of waiting when another handle holds the byte, even a handle of this
    // same process.
    return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void UnlockFirstByte(HANDLE h)
{
    OVERLAPPED at{};
    ::UnlockFileEx(h, 0, 1, 0, &at);
}

long ReadHolder(HANDLE h)
{
    char text[PID_TEXT_MAX + 1] = {};
    OVERLAPPED at{};
    at.Offset = PID_AT;
    DWORD n = 0;
    if (!::ReadFile(h, text, PID_TEXT_MAX, &n, &at))
        return 0;
    // strtol skips the padding blanks and stops at the newline; text without a number gives 0.
    return std::strtol(text, nullptr, 10);
}

}  // namespace

std::string PortKey(const std::string& name)
{
    std::string key = name;
    for (const char* prefix : DEVICE_PREFIXES)
        if (key.rfind(prefix, 0) == 0)
            key.erase(0, std::strlen(prefix));
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

long PortClaims::Holder(const std::string& port)
{
    const std::string name = PortKey(port);
    std::lock_guard<std::mutex> g(m_mutex);
    // Checked before the file, since a second handle would collide with this process's own lock.
    if (m_held.count(name))
        return 0;
    HANDLE h = OpenClaimFile(name);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    long holder = 0;
    // A lock that succeeds proves nobody holds the port, so it is undone at once.
    if (LockFirstByte(h))
        UnlockFirstByte(h);
    else
        holder = ReadHolder(h);
    ::CloseHandle(h);
    return holder == long(::GetCurrentProcessId()) ? 0 : holder;
}

bool PortClaims::Claim(const std::string& port, long& holder)
{
    const std::string name = PortKey(port);
    std::lock_guard<std::mutex> g(m_mutex);
    holder = 0;
    // Claims are not counted: claiming twice still takes one Release to give the port up.
    if (m_held.count(name))
        return true;
    HANDLE h = OpenClaimFile(name);
    if (h == INVALID_HANDLE_VALUE)
        return true;  // no folder we may write: claims are not kept on this system
    if (!LockFirstByte(h)) {
        // May stay 0 when the id cannot be read; the false result alone means refused.
        holder = ReadHolder(h);
        ::CloseHandle(h);
        return false;
    }
    char text[PID_TEXT_MAX + 1];
    // Ten padded digits and a newline are always 11 bytes, so 4321 fully overwrites an earlier
    // 1234567890.
    int n = std::snprintf(text, sizeof text, "%10lu\n", ::GetCurrentProcessId());
    OVERLAPPED at{};
    at.Offset = PID_AT;
    DWORD written = 0;
    ::WriteFile(h, text, DWORD(n), &written, &at);
    // The handle must stay open, because closing it would drop the lock and with it the claim.
    m_held[name] = h;
    return true;
}

void PortClaims::Release(const std::string& port)
{
    const std::string name = PortKey(port);
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_held.find(name);
    if (it == m_held.end())
        return;
    // The file itself stays on disk for the next claimant; a port not in the table never gets
    // here.
    UnlockFirstByte(it->second);
    ::CloseHandle(it->second);
    m_held.erase(it);
}

}  // namespace w32

}  // namespace ostra::serial
