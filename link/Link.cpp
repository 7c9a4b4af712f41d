#include "link/Link.h"

#include <cstring>

namespace ostra::link {

void SendWord(serial::CSerialPort& port, const char* word)
{
    for (size_t i = 0; i < wire::WORD_LEN; ++i)
        port.WriteByte(static_cast<uint8_t>(word[i]));
}

WordResult ReadWord(serial::CSerialPort& port, uint32_t timeoutMs, const char* expected, uint8_t* got)
{
    uint8_t buf[wire::WORD_LEN] = {' ', ' ', ' '};
    const bool any = port.ReadBytesTimeout(timeoutMs, buf, wire::WORD_LEN);
    if (got)
        std::memcpy(got, buf, wire::WORD_LEN);
    if (!any)
        return WordResult::Silence;
    return std::memcmp(buf, expected, wire::WORD_LEN) == 0 ? WordResult::Match : WordResult::Wrong;
}

bool Handshake(serial::CSerialPort& port, uint32_t timeoutMs)
{
    SendWord(port, wire::W_SYN);
    return ReadWord(port, timeoutMs, wire::W_SYN) == WordResult::Match;
}

Opening OpenExchange(serial::CSerialPort& port, int scanAttempts, uint32_t synEchoTimeout, WakeRule rule,
                     IOpeningSteps* steps)
{
    if (port.FindPort(wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, scanAttempts) != serial::SP_OK) {
        if (rule == WakeRule::Required)
            return Opening::NoDevice;
        port.Close();
    }
    if (steps)
        steps->AfterWakeUp();
    return OpenAndHandshake(port, synEchoTimeout, steps);
}

Opening OpenAndHandshake(serial::CSerialPort& port, uint32_t synEchoTimeout, IOpeningSteps* steps)
{
    IOpeningSteps none;
    IOpeningSteps& s = steps ? *steps : none;
    // A failed open shows up as a silent handshake.
    port.Open(port.m_szPortName, wire::LINK_BAUD);
    s.AfterOpen();
    SendWord(port, wire::W_SYN);
    s.AfterSyn();
    if (ReadWord(port, synEchoTimeout, wire::W_SYN) != WordResult::Match)
        return Opening::NoSynEcho;
    s.AfterSynEcho();
    return Opening::Ok;
}

QueryResult QueryExchange(serial::CSerialPort& port, const char* command, uint8_t* payload, uint32_t len,
                          const QueryTimeouts& timeouts)
{
    if (OpenAndHandshake(port, timeouts.synEcho) != Opening::Ok)
        return QueryResult::NoSynEcho;
    // Whatever came after the echo is no answer to the command.
    port.Purge();
    SendWord(port, command);
    switch (ReadWord(port, timeouts.dat, wire::W_DAT)) {
    case WordResult::Silence:
        return QueryResult::DatSilence;
    case WordResult::Wrong:
        port.WriteByte(wire::NAK);
        return QueryResult::DatWrong;
    case WordResult::Match:
        port.WriteByte(wire::ACK);
        break;
    }
    // A short payload is accepted like a full one (one read that delivered at least one byte); the
    // bytes that did not come read as zero, and the device then judges the echo.
    std::memset(payload, 0, len);
    if (!port.ReadBytesTimeout(timeouts.payload, payload, len))
        return QueryResult::NoPayload;
    port.WriteBytes(payload, len);
    uint8_t reply = 0;
    if (!port.ReadByteTimeout(timeouts.confirm, &reply) || reply != wire::ACK)
        return QueryResult::NoConfirm;
    SendWord(port, wire::W_END);
    if (!port.ReadByteTimeout(timeouts.endAck, &reply) || reply != wire::ACK)
        return QueryResult::NoEndAck;
    return QueryResult::Ok;
}

}  // namespace ostra::link
