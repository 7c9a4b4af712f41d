// Serial ports on Windows: the communications functions do the completion rules themselves once
// the time-outs are set.
#include <windows.h>

#include <algorithm>

#include "serial/SerialLine.h"
#include "serial/SerialPort.h"
#include "serial/SerialW32.h"

namespace {

const char DEVICE_PREFIX[] = "\\\\.\\";
const char SERIALCOMM_KEY[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD REGISTRY_TEXT = 260;  // a value's name and its data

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

    PortDetails Describe(const std::string& name) override { return serial_w32::DescribePort(name); }

    long ClaimHolder(const std::string& name) override { return m_claims.Holder(name); }
    bool Claim(const std::string& name, long& holder) override { return m_claims.Claim(name, holder); }
    void ReleaseClaim(const std::string& name) override { m_claims.Release(name); }

private:
    serial_w32::PortClaims m_claims;
};

}  // namespace

ISerialDriver& PlatformSerialDriver()
{
    static Win32Driver driver;
    return driver;
}
