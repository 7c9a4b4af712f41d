// One serial port of the operating system: open at a speed, read with time-outs, write, purge, close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int SP_OK = 1;
constexpr int SP_READ_ERROR = 3;
constexpr int SP_WRITE_ERROR = 4;
constexpr int SP_PORT_UNAVAILABLE = 5;
constexpr int SP_NO_PORTS = 6;
constexpr int SP_BAD_SPEED = 7;

// Completion rules of one low-level read of n bytes: at n bytes; READ_INTERVAL_MS of silence after
// the first byte; READ_TOTAL_MULTIPLIER_MS * n + READ_TOTAL_CONSTANT_MS in all.
constexpr uint32_t READ_INTERVAL_MS = 50;
constexpr uint32_t READ_TOTAL_MULTIPLIER_MS = 10;
constexpr uint32_t READ_TOTAL_CONSTANT_MS = 50;
constexpr uint32_t WRITE_TOTAL_MULTIPLIER_MS = 10;
constexpr uint32_t WRITE_TOTAL_CONSTANT_MS = 50;
constexpr unsigned PORT_QUEUE_SIZE = 4096;
// FindPort: pause before listening, and the wait for the announcement byte per attempt.
constexpr uint32_t SCAN_SETTLE_MS = 100;
constexpr uint32_t ANNOUNCE_WAIT_MS = 50;

// The system's serial port names; OSTRA_PORTS (colon-separated paths) replaces the list when set.
std::vector<std::string> ListSerialPorts();

class CSerialPort {
public:
    CSerialPort();
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    int Open(const std::string& portName, uint32_t baud);  // 1, 5 or 7
    void Close();
    int ReadByte(uint8_t* byte);                    // 1, 3 or 5
    int ReadBytes(uint8_t* buffer, uint32_t count); // 1, 3 or 5
    bool ReadByteTimeout(uint32_t timeoutMs, uint8_t* byte);
    bool ReadBytesTimeout(uint32_t timeoutMs, uint8_t* buffer, uint32_t count);
    int WriteByte(uint8_t value);                           // 1, 4 or 5
    int WriteBytes(const uint8_t* buffer, uint32_t count);  // count written, 4, or 5
    int FindPort(uint8_t announceByte, uint32_t baud, int attempts);  // 1, 5 or 6
    // Both directions: lets the tool's own output drain (bounded), then discards input and what is left.
    void Purge();
    bool IsOpen() const { return m_hComm != INVALID_HANDLE; }
    // FindPort scans exactly these ports instead of the system's list.
    void SetPortList(std::vector<std::string> ports)
    {
        m_fixedPorts = std::move(ports);
        m_hasFixedPorts = true;
    }

    static constexpr int INVALID_HANDLE = -1;
    int m_hComm = INVALID_HANDLE;
    std::vector<std::string> m_szPortList;
    std::string m_szPortName;  // set when not empty

private:
    std::vector<std::string> m_fixedPorts;
    bool m_hasFixedPorts = false;
    bool Listen(uint8_t announceByte, int attempts);
    void Wake();
};
