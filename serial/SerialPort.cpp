#include "serial/SerialPort.h"

#include "serial/Position.h"
#include "wire/Wire.h"

#include <algorithm>
#include <cstdlib>

namespace ostra::serial {

std::vector<std::string> SplitPortList(const std::string& text)
{
    std::vector<std::string> ports;
    std::string item;
    for (char c : text) {
        if (c == PORT_LIST_SEPARATOR) {
            if (!item.empty())
                ports.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty())
        ports.push_back(item);
    return ports;
}

std::vector<std::string> ListSerialPorts(ISerialDriver& driver)
{
    const char* env = std::getenv(PORTS_ENV);
    return env ? SplitPortList(env) : driver.SystemPorts();
}

std::vector<std::string> SelectPorts(const std::vector<std::string>& named, const std::vector<std::string>& positions,
                                     ISerialDriver& driver)
{
    if (positions.empty())
        return named.empty() ? ListSerialPorts(driver) : named;
    std::vector<std::string> ports = named;
    for (const std::string& p : ListSerialPorts(driver))
        if (std::find(ports.begin(), ports.end(), p) == ports.end() &&
            PositionSelected(positions, driver.Describe(p).position))
            ports.push_back(p);
    return ports;
}

bool PortNameLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && a[ie] == '0')
                ++ie;
            while (je < b.size() && b[je] == '0')
                ++je;
            size_t iend = ie, jend = je;
            while (iend < a.size() && digit(a[iend]))
                ++iend;
            while (jend < b.size() && digit(b[jend]))
                ++jend;
            if (iend - ie != jend - je)
                return iend - ie < jend - je;
            const int c = a.compare(ie, iend - ie, b, je, jend - je);
            if (c != 0)
                return c < 0;
            i = iend;
            j = jend;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    return a < b;  // equal by value (leading zeros): plain text decides, so the order stays total
}

CSerialPort::CSerialPort(ISerialDriver& driver, os::IClock& clock) : m_driver(driver), m_clock(clock) {}

CSerialPort::~CSerialPort()
{
    // Users close after each exchange; a port still open here is released rather than leaked.
    Close();
    ReleaseClaim();
}

SpResult CSerialPort::Open(const std::string& portName, uint32_t baud)
{
    const SpResult rc = OpenLine(portName, baud);
    if (m_trace)
        m_trace->Opened(portName, baud, rc);
    return rc;
}

bool CSerialPort::ClaimFor(const std::string& name)
{
    if (m_claim.Covers(name))
        return true;
    CPortClaim claim = CPortClaim::Take(m_driver, name, &m_refusal);
    if (!claim)
        return false;
    // One claim at a time: a held one of another port goes with it.
    m_claim = std::move(claim);
    m_claimed.clear();
    return true;
}

SpResult CSerialPort::OpenLine(const std::string& portName, uint32_t baud)
{
    Close();
    m_openName = portName;
    m_claimRefused = !ClaimFor(portName);
    if (!m_claimRefused)
        m_hComm = m_driver.Open(portName);
    if (m_hComm && m_holdClaim) {
        // A session never follows its port's name to the next device that takes the same number.
        const std::string node = m_driver.NodeIdentity(portName);
        const auto [pinned, first] = m_nodes.emplace(portName, node);
        if (!first && !node.empty() && pinned->second != node) {
            m_hComm.reset();
            m_replaced = true;
        }
    }
    if (!m_hComm)
        Close();
    if (baud == 0)
        return SP_BAD_SPEED;  // left open as it is, unconfigured
    if (!m_hComm)
        return SP_PORT_UNAVAILABLE;
    if (!m_hComm->Configure(baud)) {
        Close();
        return SP_PORT_UNAVAILABLE;
    }
    // The device announces itself all the time; what came while the port was closed is stale.
    m_hComm->Purge();
    return SP_OK;
}

void CSerialPort::Close()
{
    if (m_hComm && m_trace)
        m_trace->Closed(m_openName);
    m_hComm.reset();
    if (m_claimed.empty())
        m_claim.Release();
}

void CSerialPort::Purge()
{
    if (m_hComm) {
        m_hComm->Purge();
        if (m_trace)
            m_trace->Purged();
    }
}

SpResult CSerialPort::ReadByte(uint8_t* byte)
{
    if (!m_hComm)
        return SP_PORT_UNAVAILABLE;
    return m_hComm->Read(byte, 1) == 1 ? SP_OK : SP_READ_ERROR;
}

SpResult CSerialPort::ReadBytes(uint8_t* buffer, uint32_t count)
{
    if (!m_hComm)
        return SP_PORT_UNAVAILABLE;
    return m_hComm->Read(buffer, count) > 0 ? SP_OK : SP_READ_ERROR;
}

bool CSerialPort::ReadByteTimeout(uint32_t timeoutMs, uint8_t* byte)
{
    return ReadBytesTimeout(timeoutMs, byte, 1);
}

bool CSerialPort::ReadBytesTimeout(uint32_t timeoutMs, uint8_t* buffer, uint32_t count)
{
    const uint32_t start = m_clock.TickMs();
    const uint32_t got = ReadWithin(timeoutMs, buffer, count);
    if (m_trace)
        m_trace->Read(buffer, got, count, m_clock.TickMs() - start);
    return got > 0;
}

uint32_t CSerialPort::ReadWithin(uint32_t timeoutMs, uint8_t* buffer, uint32_t count)
{
    const uint32_t start = m_clock.TickMs();
    for (;;) {
        // Unsigned difference: a counter that wraps during the wait does not end it early.
        const uint32_t elapsed = m_clock.TickMs() - start;
        if (elapsed >= timeoutMs)
            return 0;
        if (!m_hComm) {
            // No port: nothing to listen to for the rest of the wait.
            m_clock.SleepMs(timeoutMs - elapsed);
            continue;
        }
        if (const uint32_t got = m_hComm->Read(buffer, count))
            return got;
        if (m_hComm->HungUp())
            return 0;  // nothing more will come: the exchange ends now, not at its time-out
    }
}

SpResult CSerialPort::WriteByte(uint8_t value)
{
    if (!m_hComm)
        return SP_PORT_UNAVAILABLE;
    if (m_trace)
        m_trace->Wrote(&value, 1);
    return m_hComm->Write(&value, 1) == 1 ? SP_OK : SP_WRITE_ERROR;
}

int CSerialPort::WriteBytes(const uint8_t* buffer, uint32_t count)
{
    if (!m_hComm)
        return SP_PORT_UNAVAILABLE;
    if (m_trace)
        m_trace->Wrote(buffer, count);
    const uint32_t written = m_hComm->Write(buffer, count);
    return written != 0 ? static_cast<int>(written) : SP_WRITE_ERROR;
}

bool CSerialPort::Listen(uint8_t announceByte, int attempts)
{
    for (int i = 0; i < attempts; ++i) {
        uint8_t b = 0;
        // Any other byte uses up the attempt.
        if (ReadByteTimeout(wire::TO_ANNOUNCE, &b) && b == announceByte)
            return true;
    }
    return false;
}

void CSerialPort::Wake()
{
    for (int i = 0; i < wire::WAKE_REPEAT; ++i)
        WriteByte(wire::WAKE_BYTE);
    Close();
}

void CSerialPort::Note(ScanNote::Kind kind, const std::string& port, long holder)
{
    const ScanNote note{kind, port, holder};
    if (m_trace)
        m_trace->Scanned(note);
    if (m_scanObserver)
        m_scanObserver(note);
}

void CSerialPort::ReleaseClaim()
{
    m_claimed.clear();
    m_nodes.clear();
    m_replaced = false;
    // An open port stays claimed until it is closed.
    if (!m_hComm)
        m_claim.Release();
}

ScanNote::Kind CSerialPort::TryPort(const std::string& name, uint8_t announceByte, uint32_t baud, int attempts)
{
    if (Open(name, baud) != SP_OK) {
        if (m_claimRefused) {
            Note(ScanNote::Kind::InUse, name, m_refusal.process);
            return ScanNote::Kind::InUse;
        }
        Note(ScanNote::Kind::NotThere, name);
        return ScanNote::Kind::NotThere;
    }
    if (!Listen(announceByte, attempts)) {
        Note(ScanNote::Kind::Silent, name);
        return ScanNote::Kind::Silent;
    }
    // The claim taken at the open is kept through the wake and every exchange after it, so no
    // other tool goes on with the device in between.
    if (m_holdClaim)
        m_claimed = name;
    Note(ScanNote::Kind::Answered, name);
    return ScanNote::Kind::Answered;
}

ScanNote::Kind CSerialPort::Probe(const std::string& name, uint8_t announceByte, uint32_t baud, int attempts)
{
    const bool hold = m_holdClaim;
    m_holdClaim = false;
    const ScanNote::Kind kind = TryPort(name, announceByte, baud, attempts);
    m_holdClaim = hold;
    Close();
    return kind;
}

SpResult CSerialPort::FindPort(uint8_t announceByte, uint32_t baud, int attempts)
{
    if (m_positions.empty())
        m_szPortList = m_givenPorts ? *m_givenPorts : ListSerialPorts(m_driver);
    else
        m_szPortList = SelectPorts(m_givenPorts ? *m_givenPorts : std::vector<std::string>{}, m_positions, m_driver);
    if (m_szPortList.empty())
        return SP_NO_PORTS;
    m_clock.SleepMs(wire::TO_SCAN_SETTLE);
    // The port that answered last first; it may have gone, the list below then finds the device. By
    // position, its name may since stand for another socket.
    const bool lastListed = m_positions.empty() ||
                            std::find(m_szPortList.begin(), m_szPortList.end(), m_szPortName) != m_szPortList.end();
    if (!m_szPortName.empty() && lastListed &&
        TryPort(m_szPortName, announceByte, baud, attempts) == ScanNote::Kind::Answered) {
        Wake();
        return SP_OK;
    }
    for (const std::string& name : m_szPortList) {
        if (TryPort(name, announceByte, baud, attempts) == ScanNote::Kind::Answered) {
            m_szPortName = name;
            Wake();
            return SP_OK;
        }
    }
    return SP_PORT_UNAVAILABLE;
}

}  // namespace ostra::serial
