#include "link/Link.h"

#include "serial/SerialPort.h"

#include <cstring>

void SendWord(CSerialPort& port, const char* word)
{
    for (int i = 0; i < 3; ++i)
        port.WriteByte(static_cast<uint8_t>(word[i]));
}

WordResult ReadWord(CSerialPort& port, uint32_t timeoutMs, const char* expected, uint8_t* got)
{
    uint8_t buf[3] = {' ', ' ', ' '};
    const bool any = port.ReadBytesTimeout(timeoutMs, buf, 3);
    if (got)
        std::memcpy(got, buf, 3);
    if (!any)
        return WordResult::Silence;
    return std::memcmp(buf, expected, 3) == 0 ? WordResult::Match : WordResult::Wrong;
}

bool Handshake(CSerialPort& port, uint32_t timeoutMs)
{
    SendWord(port, "SYN");
    return ReadWord(port, timeoutMs, "SYN") == WordResult::Match;
}

QueryResult QueryExchange(CSerialPort& port, const char* command, uint8_t* payload, uint32_t len,
                          const QueryTimeouts& timeouts)
{
    // A failed open shows up as a silent handshake.
    port.Open(port.m_szPortName, LINK_BAUD);
    if (!Handshake(port, timeouts.synEcho))
        return QueryResult::NoSynEcho;
    // Whatever came after the echo is no answer to the command.
    port.Purge();
    SendWord(port, command);
    switch (ReadWord(port, timeouts.dat, "DAT")) {
    case WordResult::Silence:
        return QueryResult::DatSilence;
    case WordResult::Wrong:
        port.WriteByte(NAK);
        return QueryResult::DatWrong;
    case WordResult::Match:
        port.WriteByte(ACK);
        break;
    }
    // A short payload is accepted like a full one (one read that delivered at least one byte); the
    // bytes that did not come read as zero, and the device then judges the echo.
    std::memset(payload, 0, len);
    if (!port.ReadBytesTimeout(timeouts.payload, payload, len))
        return QueryResult::NoPayload;
    port.WriteBytes(payload, len);
    uint8_t reply = 0;
    if (!port.ReadByteTimeout(timeouts.confirm, &reply) || reply != ACK)
        return QueryResult::NoConfirm;
    SendWord(port, "END");
    if (!port.ReadByteTimeout(timeouts.endAck, &reply) || reply != ACK)
        return QueryResult::NoEndAck;
    return QueryResult::Ok;
}
