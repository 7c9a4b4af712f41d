// Shared by the fuzz targets and the seed maker: the input layouts, the hostile device that counts
// what it acknowledged, and the bounds of a read on the in-memory line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/SerialLine.h"
#include "sim/lib/ImageBuilder.h"
#include "sim/lib/ScriptedPort.h"
#include "wire/Wire.h"

using namespace ostra;

namespace fuzz {

// A property broke: say which, then abort so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "property broken: %s %s\n", what, detail.c_str());
    std::abort();
}
inline void Check(bool ok, const char* what, const std::string& detail = {})
{
    if (!ok)
        Fail(what, detail);
}

// The longest one timed read can take on the line: it starts just before its time-out runs out and
// then lasts the line's own total time for the bytes asked.
constexpr uint64_t ReadBound(uint32_t timeoutMs, uint32_t count)
{
    return uint64_t{timeoutMs} + uint64_t{serial::READ_TOTAL_MULTIPLIER_MS} * count + serial::READ_TOTAL_CONSTANT_MS;
}

// The device's port in the fuzzers.
constexpr char PORT_NAME[] = "COM1";

// First input byte of the dialogue and transfer targets.
constexpr uint8_t QUIET_BIT = 0x80;  // the device does not announce itself

// Query target: the dialogue in the low two bits.
enum class Dialogue : uint8_t { Versions = 0, DbDate = 1, SoundVersion = 2 };
constexpr uint8_t DIALOGUE_MASK = 0x03;

// Transfer target: which pieces the sample image holds (none picked: all of them).
constexpr uint8_t HAS_UI = 0x01, HAS_DSP = 0x02, HAS_GPS = 0x04, HAS_SOUND = 0x08, HAS_DB = 0x10;
constexpr uint8_t PIECES_MASK = 0x1F;

inline ostra::sim::ContainerOptions SampleImage(uint8_t pieces)
{
    if ((pieces & PIECES_MASK) == 0)
        pieces = PIECES_MASK;
    ostra::sim::ContainerOptions o;
    o.uiLength = pieces & HAS_UI ? 700 : 0;
    o.dspLength = pieces & HAS_DSP ? 500 : 0;
    o.gpsLength = pieces & HAS_GPS ? 400 : 0;
    // A container's database is found after its sound data only.
    o.soundFlag = pieces & (HAS_SOUND | HAS_DB) ? image::SOUND_FLAG_PRESENT : 0;
    o.soundLength = wire::SOUND_PACKET;
    o.dbLength = pieces & HAS_DB ? 3 * wire::DB_PACKET + image::DB_TAIL_SIZE : 0;
    return o;
}

// Answers from the fuzz input, as SourceDevice does (one control byte per write of the tool: low
// four bits 0 silence, 1-14 that many input bytes, 15 an echo; high four bits the delay), and
// counts what it told the tool and what it was sent.
class CountingDevice : public ostra::sim::IDevice {
public:
    explicit CountingDevice(ostra::sim::ByteSource& source) : m_source(source) {}
    void OnWrite(ostra::sim::ScriptedPort& port, const std::string& bytes) override
    {
        constexpr unsigned COUNT_BITS = 0x0F, ECHO = 0x0F, DELAY_SHIFT = 4;
        if (bytes.size() == wire::FW_PACKET + 1 || bytes.size() == wire::SOUND_PACKET + 1 ||
            bytes.size() == wire::DB_PACKET + 1)
            ++frames;
        if (m_source.Empty())
            return;
        const uint8_t control = m_source.Next();
        const unsigned count = control & COUNT_BITS;
        const uint32_t delay = ostra::sim::SourceDevice::SOURCE_DELAYS_MS[control >> DELAY_SHIFT];
        const std::string reply = count == ECHO ? bytes : m_source.Take(count);
        if (reply.empty())
            return;
        for (char c : reply)
            acks += static_cast<uint8_t>(c) == wire::ACK;
        bytesSent += reply.size();
        port.Send(reply, delay);
    }

    uint64_t acks = 0;       // ACK bytes sent to the tool
    uint64_t bytesSent = 0;  // every byte sent to the tool
    uint64_t frames = 0;     // writes of a data packet's size

private:
    ostra::sim::ByteSource& m_source;
};

}  // namespace fuzz
