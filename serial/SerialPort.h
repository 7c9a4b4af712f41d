// One serial port of the operating system: open at a speed, read with time-outs, write, purge, close.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/Clock.h"
#include "serial/PortClaim.h"
#include "serial/SerialLine.h"

namespace ostra::serial {

// What a port operation came to. The names and numbers are the port's own; a result is never an int.
enum SpResult : int {
    SP_OK = 1,
    SP_READ_ERROR = 3,        // a read delivered no byte
    SP_WRITE_ERROR = 4,       // a write transferred nothing
    SP_PORT_UNAVAILABLE = 5,  // no port open, the port did not open, or no port answered
    SP_NO_PORTS = 6,          // the system lists no serial port
    SP_BAD_SPEED = 7,         // a speed of 0
};

// Environment variable that replaces the system's port list, and its separator.
constexpr char PORTS_ENV[] = "OSTRA_PORTS";
#ifdef _WIN32
constexpr char PORT_LIST_SEPARATOR = ';';
#else
constexpr char PORT_LIST_SEPARATOR = ':';
#endif

// The names of a separated list, empty items left out.
std::vector<std::string> SplitPortList(const std::string& text);
// The ports to scan: PORTS_ENV when it is set, else the driver's.
std::vector<std::string> ListSerialPorts(ISerialDriver& driver = PlatformSerialDriver());
// The ports a command works on: the named ones, then, with position patterns, those of
// ListSerialPorts at a matching position; neither given: ListSerialPorts.
std::vector<std::string> SelectPorts(const std::vector<std::string>& named, const std::vector<std::string>& positions,
                                     ISerialDriver& driver = PlatformSerialDriver());

// What a scan found on one port.
struct ScanNote {
    enum class Kind { NotThere, InUse, Silent, Answered } kind;
    std::string port;
    long holder = 0;  // InUse: the process that claims the port (0 when another program holds it open)
};

// Sees every step on the port, for a trace of the exchanges. Called on the port's thread.
class ISerialTrace {
public:
    virtual ~ISerialTrace() = default;
    virtual void Opened(const std::string& port, uint32_t baud, SpResult result) = 0;
    virtual void Closed(const std::string& port) = 0;
    virtual void Wrote(const uint8_t* bytes, uint32_t count) = 0;
    // got bytes arrived (count were asked for) after waitedMs; got 0 is a time-out.
    virtual void Read(const uint8_t* bytes, uint32_t got, uint32_t count, uint32_t waitedMs) = 0;
    virtual void Purged() = 0;
    virtual void Scanned(const ScanNote& note) = 0;
};

class CSerialPort {
public:
    explicit CSerialPort(ISerialDriver& driver = PlatformSerialDriver(), os::IClock& clock = os::SystemClock());
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    SpResult Open(const std::string& portName, uint32_t baud);  // SP_OK, SP_PORT_UNAVAILABLE or SP_BAD_SPEED
    void Close();
    SpResult ReadByte(uint8_t* byte);                     // SP_OK, SP_READ_ERROR or SP_PORT_UNAVAILABLE
    SpResult ReadBytes(uint8_t* buffer, uint32_t count);  // SP_OK, SP_READ_ERROR or SP_PORT_UNAVAILABLE
    bool ReadByteTimeout(uint32_t timeoutMs, uint8_t* byte);
    bool ReadBytesTimeout(uint32_t timeoutMs, uint8_t* buffer, uint32_t count);
    SpResult WriteByte(uint8_t value);  // SP_OK, SP_WRITE_ERROR or SP_PORT_UNAVAILABLE
    // The count written when not 0; else SP_WRITE_ERROR, or SP_PORT_UNAVAILABLE with no port open.
    int WriteBytes(const uint8_t* buffer, uint32_t count);
    SpResult FindPort(uint8_t announceByte, uint32_t baud, int attempts);  // SP_OK, SP_PORT_UNAVAILABLE or SP_NO_PORTS
    // Both directions: lets the tool's own output drain (bounded), then discards input and what is left.
    void Purge();
    bool IsOpen() const { return m_hComm != nullptr; }
    // The open line hung up (see ISerialLine::HungUp); stays true until the next Open.
    bool DeviceGone() const { return (m_hComm && m_hComm->HungUp()) || m_replaced; }
    // While a claim is held, a port whose name came to lead to another device node than at its
    // first open is not opened again: the device it served is gone. Stays true until ReleaseClaim.
    bool DeviceReplaced() const { return m_replaced; }

    // FindPort scans exactly these ports from now on instead of ListSerialPorts().
    void SetPortList(std::vector<std::string> ports) { m_givenPorts = std::move(ports); }
    // FindPort scans, besides the list set, the system's ports at these positions, as they are at
    // each scan (SelectPorts).
    void SetPositions(std::vector<std::string> patterns) { m_positions = std::move(patterns); }
    // The clock the port's waits run on, for its users' own waits.
    os::IClock& Clock() const { return m_clock; }

    // Every port is claimed before it is opened (listening included) and given back when it is
    // closed; a port another process or thread claims is not opened. While held, the claim of the
    // port FindPort finds lasts until ReleaseClaim, across closes.
    void HoldClaim(bool hold) { m_holdClaim = hold; }
    void ReleaseClaim();
    const std::string& ClaimedPort() const { return m_claimed; }
    // Told what each scan found on each port it tried.
    void SetScanObserver(std::function<void(const ScanNote&)> observer) { m_scanObserver = std::move(observer); }
    // Every step from now on goes to the trace (null: none, at no cost).
    void SetTrace(ISerialTrace* trace) { m_trace = trace; }
    // Listens on one port without answering: whether a device announces itself there. The port is
    // closed afterwards.
    ScanNote::Kind Probe(const std::string& name, uint8_t announceByte, uint32_t baud, int attempts);

    std::unique_ptr<ISerialLine> m_hComm;  // null while no port is open
    std::vector<std::string> m_szPortList;
    std::string m_szPortName;  // set when not empty

private:
    bool Listen(uint8_t announceByte, int attempts);
    void Wake();
    // One port of a scan; Answered leaves the device woken and the port closed.
    ScanNote::Kind TryPort(const std::string& name, uint8_t announceByte, uint32_t baud, int attempts);
    void Note(ScanNote::Kind kind, const std::string& port, long holder = 0);
    SpResult OpenLine(const std::string& portName, uint32_t baud);
    // The claim of the device behind name, kept in m_claim; false when someone else holds it.
    bool ClaimFor(const std::string& name);
    // The bytes that came in one read under the completion rules, before the time-out; 0 for none.
    uint32_t ReadWithin(uint32_t timeoutMs, uint8_t* buffer, uint32_t count);

    ISerialDriver& m_driver;
    os::IClock& m_clock;
    std::optional<std::vector<std::string>> m_givenPorts;
    std::vector<std::string> m_positions;
    bool m_holdClaim = false;
    CPortClaim m_claim;        // of the port that is open, or that FindPort found while held
    std::string m_claimed;     // the port found while held; its claim outlives closing
    bool m_claimRefused = false;  // the last open failed for someone else's claim
    std::map<std::string, std::string> m_nodes;  // while holding: each port's node at its first open
    bool m_replaced = false;
    ClaimRefusal m_refusal;
    std::function<void(const ScanNote&)> m_scanObserver;
    ISerialTrace* m_trace = nullptr;
    std::string m_openName;  // the port m_hComm is open on
};

}  // namespace ostra::serial
