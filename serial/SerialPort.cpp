#include "serial/SerialPort.h"

#include "link/Link.h"
#include "serial/SerialBackend.h"
#include "serial/Tick.h"

#include <cstdlib>

static_assert(CSerialPort::INVALID_HANDLE == serial_backend::INVALID);

std::vector<std::string> ListSerialPorts()
{
    const char* env = std::getenv("OSTRA_PORTS");
    if (!env)
        return serial_backend::SystemPorts();
    std::vector<std::string> ports;
    std::string item;
    for (const char* p = env;; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!item.empty())
                ports.push_back(item);
            item.clear();
            if (*p == '\0')
                break;
        } else {
            item += *p;
        }
    }
    return ports;
}

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort()
{
    // Users close after each exchange; a port still open here is released rather than leaked.
    Close();
}

int CSerialPort::Open(const std::string& portName, uint32_t baud)
{
    Close();
    m_hComm = serial_backend::OpenExclusive(portName);
    if (baud == 0)
        return SP_BAD_SPEED;  // left open as it is, unconfigured
    if (m_hComm == INVALID_HANDLE)
        return SP_PORT_UNAVAILABLE;
    if (!serial_backend::Configure(m_hComm, baud)) {
        Close();
        return SP_PORT_UNAVAILABLE;
    }
    // The device announces itself all the time; what came while the port was closed is stale.
    serial_backend::Purge(m_hComm);
    return SP_OK;
}

void CSerialPort::Close()
{
    if (m_hComm != INVALID_HANDLE)
        serial_backend::Close(m_hComm);
    m_hComm = INVALID_HANDLE;
}

void CSerialPort::Purge()
{
    if (m_hComm != INVALID_HANDLE)
        serial_backend::Purge(m_hComm);
}

int CSerialPort::ReadByte(uint8_t* byte)
{
    if (m_hComm == INVALID_HANDLE)
        return SP_PORT_UNAVAILABLE;
    return serial_backend::Read(m_hComm, byte, 1) == 1 ? SP_OK : SP_READ_ERROR;
}

int CSerialPort::ReadBytes(uint8_t* buffer, uint32_t count)
{
    if (m_hComm == INVALID_HANDLE)
        return SP_PORT_UNAVAILABLE;
    return serial_backend::Read(m_hComm, buffer, count) > 0 ? SP_OK : SP_READ_ERROR;
}

bool CSerialPort::ReadByteTimeout(uint32_t timeoutMs, uint8_t* byte)
{
    return ReadBytesTimeout(timeoutMs, byte, 1);
}

bool CSerialPort::ReadBytesTimeout(uint32_t timeoutMs, uint8_t* buffer, uint32_t count)
{
    const uint32_t start = GetTickCount();
    for (;;) {
        // Unsigned difference: a counter that wraps during the wait does not end it early.
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        const int rc = ReadBytes(buffer, count);
        if (rc == SP_OK)
            return true;
        // No port: nothing to listen to for the rest of the wait.
        if (rc == SP_PORT_UNAVAILABLE)
            serial_backend::WaitMs(timeoutMs - elapsed);
    }
}

int CSerialPort::WriteByte(uint8_t value)
{
    if (m_hComm == INVALID_HANDLE)
        return SP_PORT_UNAVAILABLE;
    return serial_backend::Write(m_hComm, &value, 1) == 1 ? SP_OK : SP_WRITE_ERROR;
}

int CSerialPort::WriteBytes(const uint8_t* buffer, uint32_t count)
{
    if (m_hComm == INVALID_HANDLE)
        return SP_PORT_UNAVAILABLE;
    const uint32_t written = serial_backend::Write(m_hComm, buffer, count);
    return written != 0 ? static_cast<int>(written) : SP_WRITE_ERROR;
}

bool CSerialPort::Listen(uint8_t announceByte, int attempts)
{
    for (int i = 0; i < attempts; ++i) {
        uint8_t b = 0;
        // Any other byte uses up the attempt.
        if (ReadByteTimeout(ANNOUNCE_WAIT_MS, &b) && b == announceByte)
            return true;
    }
    return false;
}

void CSerialPort::Wake()
{
    for (int i = 0; i < 3; ++i)
        WriteByte(WAKE_BYTE);
    Close();
}

int CSerialPort::FindPort(uint8_t announceByte, uint32_t baud, int attempts)
{
    m_szPortList = m_hasFixedPorts ? m_fixedPorts : ListSerialPorts();
    if (m_szPortList.empty())
        return SP_NO_PORTS;
    serial_backend::WaitMs(SCAN_SETTLE_MS);
    // The port that answered last first; it may have gone, the list below then finds the device.
    if (!m_szPortName.empty() && Open(m_szPortName, baud) == SP_OK && Listen(announceByte, attempts)) {
        Wake();
        return SP_OK;
    }
    for (const std::string& name : m_szPortList) {
        if (Open(name, baud) != SP_OK)
            continue;
        if (Listen(announceByte, attempts)) {
            m_szPortName = name;
            Wake();
            return SP_OK;
        }
    }
    return SP_PORT_UNAVAILABLE;
}
