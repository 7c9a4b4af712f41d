// Placeholder until the serial subsystem lands.
#include "serial/SerialPort.h"
#include "serial/Tick.h"
#include "link/Link.h"
// Stands in for the serial functions without touching hardware or waiting: the port list is empty,
// opens, reads and writes report failure, and the handshake returns false. Time limits are ignored
// and output buffers are left unwritten, so a caller may use a buffer only after checking the
// result. The tick count stays at zero whatever offset is set, so elapsed time measured with it is
// zero too.
uint32_t GetTickCount() { return 0; }
void SetTickOffsetForTest(uint32_t) {}
std::vector<std::string> ListSerialPorts() { return {}; }
CSerialPort::CSerialPort() {}
CSerialPort::~CSerialPort() {}
int CSerialPort::Open(const std::string&, uint32_t) { return SP_PORT_UNAVAILABLE; }
void CSerialPort::Close() {}
int CSerialPort::ReadByte(uint8_t*) { return SP_PORT_UNAVAILABLE; }
int CSerialPort::ReadBytes(uint8_t*, uint32_t) { return SP_PORT_UNAVAILABLE; }
bool CSerialPort::ReadByteTimeout(uint32_t, uint8_t*) { return false; }
bool CSerialPort::ReadBytesTimeout(uint32_t, uint8_t*, uint32_t) { return false; }
int CSerialPort::WriteByte(uint8_t) { return SP_PORT_UNAVAILABLE; }
int CSerialPort::WriteBytes(const uint8_t*, uint32_t) { return SP_PORT_UNAVAILABLE; }
int CSerialPort::FindPort(uint8_t, uint32_t, int) { return SP_NO_PORTS; }
void CSerialPort::Purge() {}
void SendWord(CSerialPort&, const char*) {}
WordResult ReadWord(CSerialPort&, uint32_t, const char*, uint8_t*) { return WordResult::Silence; }
bool Handshake(CSerialPort&, uint32_t) { return false; }
QueryResult QueryExchange(CSerialPort&, const char*, uint8_t*, uint32_t, const QueryTimeouts&) { return QueryResult::NoSynEcho; }
