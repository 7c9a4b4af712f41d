// Serial ports on Windows: the communications functions do the completion rules themselves once
// the time-outs are set.
#include <windows.h>

#include <algorithm>

#include "serial/SerialLine.h"
#include "serial/SerialPort.h"
#include "serial/SerialW32.h"

namespace ostra::serial {

namespace {

const char DEVICE_PREFIX[] = "\\\\.\\";
const char SERIALCOMM_KEY[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD REGISTRY_TEXT = 260;  // a value's name and its data
constexpr DWORD BITS_PER_BYTE_ON_WIRE = 10;  // start, eight data bits, stop
constexpr DWORD MS_PER_S = 1000;
constexpr DWORD FALLBACK_BAUD = 9600;
constexpr DWORD DEVICE_TARGET_CHARS = 1024;  // a DOS device's target; a longer one is there all the same

// Errors of a read or write whose port has gone (an adapter pulled out, its driver unloaded).
bool IsGoneError(DWORD err)
{
    switch (err) {
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

class Win32Line : public ISerialLine {
public:
    explicit Win32Line(HANDLE h) : m_h(h)
    {
        // The settings as found go back at the close: a scan must leave other devices' ports as they were.
        m_saved.DCBlength = sizeof m_saved;
        m_haveState = ::GetCommState(m_h, &m_saved) != 0;
        m_haveTimeouts = ::GetCommTimeouts(m_h, &m_savedTimeouts) != 0;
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
        if (!m_hungUp) {
            ::PurgeComm(m_h, PURGE_RXABORT | PURGE_RXCLEAR);
            // Output still queued goes at the speed it was written at before the old one returns.
            DrainOutput();
            if (m_haveState)
                ::SetCommState(m_h, &m_saved);
            if (m_haveTimeouts)
                ::SetCommTimeouts(m_h, &m_savedTimeouts);
        }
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
        if (m_hungUp)
            return 0;
        DWORD start = ::GetTickCount();
        DWORD got = 0;
        if (::ReadFile(m_h, buffer, count, &got, nullptr))
            return got;
        if (NoteFailure())
            return got;  // gone: the exchange ends now
        // Another failure is waited out as a silent line would be, so callers do not spin.
        DWORD total = READ_TOTAL_MULTIPLIER_MS * count + READ_TOTAL_CONSTANT_MS;
        DWORD spent = ::GetTickCount() - start;
        if (spent < total)
            ::Sleep(total - spent);
        return got;
    }

    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        if (m_hungUp)
            return 0;
        DWORD done = 0;
        if (!::WriteFile(m_h, buffer, count, &done, nullptr))
            NoteFailure();
        return done;  // on failure, what went before it
    }

    void Purge() override
    {
        // Input only: discarding output could drop a byte just written that the other side has not
        // read yet (an acknowledgement followed at once by a purge).
        if (!m_hungUp && !::PurgeComm(m_h, PURGE_RXABORT | PURGE_RXCLEAR))
            NoteFailure();
    }

    bool HungUp() const override { return m_hungUp; }

private:
    // Waits (bounded, in steps of the queue's wire time) until the driver's output queue is empty.
    void DrainOutput()
    {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(m_h, &errors, &stat) || stat.cbOutQue == 0)
            return;
        const DWORD baud = CurrentBaud();
        const DWORD limit = stat.cbOutQue * WRITE_TOTAL_MULTIPLIER_MS + WRITE_TOTAL_CONSTANT_MS;
        const DWORD start = ::GetTickCount();
        while (stat.cbOutQue > 0 && ::GetTickCount() - start < limit) {
            const DWORD wire = stat.cbOutQue * BITS_PER_BYTE_ON_WIRE * MS_PER_S / baud;
            ::Sleep(std::max<DWORD>(wire, 1));
            if (!::ClearCommError(m_h, &errors, &stat))
                return;
        }
    }
    DWORD CurrentBaud()
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        return ::GetCommState(m_h, &dcb) && dcb.BaudRate ? dcb.BaudRate : FALLBACK_BAUD;
    }

    // After a failed call: whether the port has gone. A line error (with abort-on-error set, it fails
    // every later call with ERROR_OPERATION_ABORTED) is cleared instead; a port that cannot even
    // report its errors has gone.
    bool NoteFailure()
    {
        const DWORD err = ::GetLastError();
        DWORD errors = 0;
        COMSTAT stat{};
        if (IsGoneError(err) || !::ClearCommError(m_h, &errors, &stat))
            m_hungUp = true;
        return m_hungUp;
    }

    HANDLE m_h;
    DCB m_saved{};
    COMMTIMEOUTS m_savedTimeouts{};
    bool m_haveState = false;
    bool m_haveTimeouts = false;
    bool m_hungUp = false;
};

class Win32Driver : public ISerialDriver {
public:
    std::unique_ptr<ISerialLine> Open(const std::string& name) override
    {
        // A name given with the device prefix already is the same port.
        std::string path = DEVICE_PREFIX + w32::PortKey(name);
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

    // A pulled adapter's port leaves the system's list and loses its DOS device: absent until it
    // comes back, rather than a port that fails to open.
    bool Present(const std::string& name) override
    {
        const std::string key = w32::PortKey(name);
        if (key.empty())
            return false;
        for (const std::string& listed : SystemPorts())
            if (w32::PortKey(listed) == key)
                return true;
        char target[DEVICE_TARGET_CHARS];
        return ::QueryDosDeviceA(key.c_str(), target, sizeof target) != 0 ||
               ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    }

    PortDetails Describe(const std::string& name) override { return w32::DescribePort(name); }

    std::string ClaimKey(const std::string& name) override { return w32::PortKey(name); }
    long ProcessId() override { return static_cast<long>(::GetCurrentProcessId()); }
    long ClaimHolder(const std::string& key) override { return m_claims.Holder(key); }
    bool Claim(const std::string& key, long& holder) override { return m_claims.Claim(key, holder); }
    void ReleaseClaim(const std::string& key) override { m_claims.Release(key); }

private:
    w32::PortClaims m_claims;
};

}  // namespace

ISerialDriver& PlatformSerialDriver()
{
    static Win32Driver driver;
    return driver;
}

}  // namespace ostra::serial
