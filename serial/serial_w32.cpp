// Serial ports on Windows: the communications functions do the completion rules themselves once
// the time-outs are set.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "serial/SerialLine.h"
#include "serial/SerialPort.h"

namespace {

const char DEVICE_PREFIX[] = "\\\\.\\";
const char SERIALCOMM_KEY[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD REGISTRY_TEXT = 260;  // a value's name and its data
// Claims: a file "ostra-LCK..<name>" in the temporary folder (or OSTRA_LOCK_DIR) whose first byte
// the holder keeps locked; the system drops the lock when the holder ends, however it ends. The
// holder's process id follows as text, outside the locked byte, for others to read.
constexpr char LOCK_DIR_ENV[] = "OSTRA_LOCK_DIR";
constexpr char LOCK_PREFIX[] = "ostra-LCK..";
constexpr DWORD PID_AT = 16;
constexpr size_t PID_TEXT_MAX = 31;

class Win32Line : public ISerialLine {
public:
    explicit Win32Line(HANDLE h) : m_h(h)
    {
        // The driver then ends reads and writes by the completion rules.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = READ_INTERVAL_MS;
        t.ReadTotalTimeoutMultiplier = READ_TOTAL_MULTIPLIER_MS;
        t.ReadTotalTimeoutConstant = READ_TOTAL_CONSTANT_MS;
        t.WriteTotalTimeoutMultiplier = WRITE_TOTAL_MULTIPLIER_MS;
        t.WriteTotalTimeoutConstant = WRITE_TOTAL_CONSTANT_MS;
        ::SetCommTimeouts(m_h, &t);
        ::SetupComm(m_h, PORT_QUEUE_SIZE, PORT_QUEUE_SIZE);
    }

    ~Win32Line() override
    {
        ::PurgeComm(m_h, PURGE_RXABORT | PURGE_RXCLEAR);
        ::CloseHandle(m_h);
    }

    bool Configure(uint32_t baud) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(m_h, &dcb))
            return false;
        // Flow control, handshake lines and special characters stay as the port has them.
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        return ::SetCommState(m_h, &dcb) != 0;
    }

    uint32_t Read(uint8_t* buffer, uint32_t count) override
    {
        DWORD start = ::GetTickCount();
        DWORD got = 0;
        if (::ReadFile(m_h, buffer, count, &got, nullptr))
            return got;
        // A port that is gone fails at once; wait as a silent line would, so callers do not spin.
        DWORD total = READ_TOTAL_MULTIPLIER_MS * count + READ_TOTAL_CONSTANT_MS;
        DWORD spent = ::GetTickCount() - start;
        if (spent < total)
            ::Sleep(total - spent);
        return got;
    }

    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        DWORD done = 0;
        ::WriteFile(m_h, buffer, count, &done, nullptr);  // on failure, what went before it
        return done;
    }

    void Purge() override
    {
        // Input only: discarding output could drop a byte just written that the other side has not
        // read yet (an acknowledgement followed at once by a purge).
        ::PurgeComm(m_h, PURGE_RXABORT | PURGE_RXCLEAR);
    }

private:
    HANDLE m_h;
};

class Win32Driver : public ISerialDriver {
public:
    std::unique_ptr<ISerialLine> Open(const std::string& name) override
    {
        std::string path = DEVICE_PREFIX + name;
        // No sharing: a port another program holds fails here.
        HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return nullptr;
        // A device that has no line settings (NUL, a disk) is no serial port.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(h, &dcb)) {
            ::CloseHandle(h);
            return nullptr;
        }
        return std::make_unique<Win32Line>(h);
    }

    std::vector<std::string> SystemPorts() override
    {
        std::vector<std::string> names;
        HKEY key;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERIALCOMM_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return names;
        for (DWORD index = 0;; ++index) {
            char valueName[REGISTRY_TEXT];
            BYTE data[REGISTRY_TEXT];
            DWORD nameLen = sizeof valueName, dataLen = sizeof data - 1, type = 0;
            if (::RegEnumValueA(key, index, valueName, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
                break;
            if (type != REG_SZ)
                continue;
            data[dataLen] = 0;
            std::string port(reinterpret_cast<const char*>(data));
            if (!port.empty())
                names.push_back(port);
        }
        ::RegCloseKey(key);
        std::stable_sort(names.begin(), names.end(), PortNameLess);
        return names;
    }

    long ClaimHolder(const std::string& name) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_held.count(name))
            return 0;
        HANDLE h = OpenClaimFile(name);
        if (h == INVALID_HANDLE_VALUE)
            return 0;
        long holder = 0;
        if (LockFirstByte(h))
            UnlockFirstByte(h);
        else
            holder = ReadHolder(h);
        ::CloseHandle(h);
        return holder == long(::GetCurrentProcessId()) ? 0 : holder;
    }

    bool Claim(const std::string& name, long& holder) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        holder = 0;
        if (m_held.count(name))
            return true;
        HANDLE h = OpenClaimFile(name);
        if (h == INVALID_HANDLE_VALUE)
            return true;  // no folder we may write: claims are not kept on this system
        if (!LockFirstByte(h)) {
            holder = ReadHolder(h);
            ::CloseHandle(h);
            return false;
        }
        char text[PID_TEXT_MAX + 1];
        int n = std::snprintf(text, sizeof text, "%10lu\n", ::GetCurrentProcessId());
        OVERLAPPED at{};
        at.Offset = PID_AT;
        DWORD written = 0;
        ::WriteFile(h, text, DWORD(n), &written, &at);
        m_held[name] = h;
        return true;
    }

    void ReleaseClaim(const std::string& name) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_held.find(name);
        if (it == m_held.end())
            return;
        UnlockFirstByte(it->second);
        ::CloseHandle(it->second);
        m_held.erase(it);
    }

private:
    static HANDLE OpenClaimFile(const std::string& name)
    {
        std::string dir;
        const char* env = std::getenv(LOCK_DIR_ENV);
        if (env && *env) {
            dir = env;
        } else {
            char buf[MAX_PATH + 1] = {};
            DWORD n = ::GetTempPathA(sizeof buf, buf);
            dir.assign(buf, n <= MAX_PATH ? n : 0);
        }
        if (dir.empty())
            return INVALID_HANDLE_VALUE;
        if (dir.back() != '\\' && dir.back() != '/')
            dir += '\\';
        std::string file = name;
        std::replace_if(file.begin(), file.end(), [](char c) { return c == '\\' || c == '/' || c == ':'; }, '_');
        return ::CreateFileA((dir + LOCK_PREFIX + file).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static bool LockFirstByte(HANDLE h)
    {
        OVERLAPPED at{};
        return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
    }
    static void UnlockFirstByte(HANDLE h)
    {
        OVERLAPPED at{};
        ::UnlockFileEx(h, 0, 1, 0, &at);
    }
    static long ReadHolder(HANDLE h)
    {
        char text[PID_TEXT_MAX + 1] = {};
        OVERLAPPED at{};
        at.Offset = PID_AT;
        DWORD n = 0;
        if (!::ReadFile(h, text, PID_TEXT_MAX, &n, &at))
            return 0;
        return std::strtol(text, nullptr, 10);
    }

    std::mutex m_mutex;
    std::map<std::string, HANDLE> m_held;  // claims of this process, their files kept open
};

}  // namespace

ISerialDriver& PlatformSerialDriver()
{
    static Win32Driver driver;
    return driver;
}
