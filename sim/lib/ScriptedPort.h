// Serial ports in memory, for fast tests and fuzzers: the tool's side keeps the completion rules of a
// real line exactly, on a FakeClock (a read advances the clock instead of waiting); the device's side
// is a script that sees every write and queues replies with delays.
//
//   FakeClock clock;
//   ScriptedDriver driver(clock);
//   ScriptedPort& com = driver.AddPort("COM3");
//   com.Announce();                                   // heard at ANNOUNCE_BAUD
//   DeviceScript dev;
//   dev.Expect("\xFE\xFE\xFE").Expect("SYN").Reply("SYN", 5).Expect("VDF");  // then silence
//   com.SetDevice(&dev);
//   CSerialPort port(driver, clock);
//   ... run the dialogue ...
//   EXPECT_EQ(dev.Error(), "");  EXPECT_TRUE(dev.Finished());  EXPECT_EQ(com.ToolBytes(), ...);
//
// Bytes are held in std::string (binary), so that literals and test failures stay readable. One
// driver's ports may be used from several threads; device callbacks run under the driver's lock and
// may call only the port they are given. Lines must not outlive their driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "serial/SerialLine.h"
#include "sim/lib/FakeClock.h"
#include "wire/Wire.h"

namespace ostra::sim {

class ScriptedPort;

// The device behind one port.
class IDevice {
public:
    virtual ~IDevice() = default;
    // The tool wrote these bytes, at port.Now() and port.Baud().
    virtual void OnWrite(ScriptedPort& port, const std::string& bytes) = 0;
    // The tool opened the port (not yet at a speed).
    virtual void OnOpen(ScriptedPort& /*port*/) {}
};

enum class Direction { ToDevice, ToTool };

// Bytes on the wire: a write of the tool (at its time, at the line's speed), or a Send of the device
// (at the arrival of its first byte). Announcements are background and not recorded.
struct WireBytes {
    Direction dir;
    uint64_t atMs;
    uint32_t baud;
    std::string bytes;
};

// Opens, refusals, speeds and closes seen by the driver.
struct PortEvent {
    enum class Kind { Open, Refused, Baud, BadBaud, Close } kind;
    std::string port;
    uint32_t baud;  // Baud and BadBaud
    uint64_t atMs;
    std::string Text() const;  // "open COM3", "refused COM4", "baud COM3 4800", "bad baud COM3 7", "close COM3"
};

class ScriptedPort {
public:
    ScriptedPort(std::string name, FakeClock& clock, std::recursive_mutex& lock);
    ScriptedPort(const ScriptedPort&) = delete;
    ScriptedPort& operator=(const ScriptedPort&) = delete;

    const std::string& Name() const { return m_name; }
    uint64_t Now() const { return m_clock.Now(); }
    // The speed the tool set; 0 while closed or not yet set.
    uint32_t Baud() const;
    bool IsOpen() const;

    // The device sends: the first byte arrives delayMs from now, each further one gapMs later. Bytes
    // that arrive while the port is closed are discarded by the next open, as on a real line.
    void Send(std::string_view bytes, uint32_t delayMs = 0, uint32_t gapMs = 0);
    // Sends pattern every periodMs, the first time at firstAtMs (clock time); the tool hears it only
    // while its line is at announceBaud.
    void Announce(std::string pattern = std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), uint32_t periodMs = 10,
                  uint64_t firstAtMs = 0, uint32_t announceBaud = wire::ANNOUNCE_BAUD);
    void StopAnnouncing();

    // Not owned; null for a device that never answers.
    void SetDevice(IDevice* device);

    // The port's state in the system. Unplugged: opens fail; a line open on it reads nothing (after
    // waiting the read out) and writes nothing, until it is closed. Plug brings the port back for new
    // opens.
    void Unplug();
    void Plug();
    // Another program holds the port: opens fail.
    void SetHeldElsewhere(bool held);
    // A port that is no terminal refuses every speed.
    void SetRefusesSpeeds(bool refuses);

    std::vector<WireBytes> Conversation() const;  // in time order
    std::string ToolBytes() const;                // every byte the tool wrote, in order
    std::string DeviceBytes() const;              // every byte the device sent, in arrival order
    // One line per entry: "   160 > FE FE FE @4800" (tool to device), "   165 < 53 59 4E" (device to tool).
    std::string Transcript() const;

private:
    friend class ScriptedDriver;
    friend class ScriptedLine;

    struct Arrival {
        uint64_t at;
        uint8_t byte;
    };

    // Earliest byte that the tool can hear next, if any.
    bool NextArrival(uint64_t& at) const;
    uint8_t TakeNext();
    // Input that has arrived by now is dropped (purge, open, close).
    void DiscardArrived();
    bool LineAlive(uint64_t generation) const { return !m_unplugged && generation == m_generation; }
    void Record(Direction dir, uint64_t at, std::string bytes);

    std::string m_name;
    FakeClock& m_clock;
    std::recursive_mutex& m_lock;
    IDevice* m_device = nullptr;

    bool m_open = false;
    uint32_t m_baud = 0;
    bool m_unplugged = false;
    bool m_held = false;
    bool m_refusesSpeeds = false;
    uint64_t m_generation = 0;  // a new one after each unplug: lines of before stay dead

    std::deque<Arrival> m_input;  // sorted by arrival
    std::string m_announcement;    // empty: the device does not announce
    uint32_t m_announcePeriod = 0;
    uint32_t m_announceBaud = 0;
    uint64_t m_nextAnnounce = 0;
    size_t m_announcePos = 0;

    std::vector<WireBytes> m_record;
};

class ScriptedDriver final : public serial::ISerialDriver {
public:
    explicit ScriptedDriver(FakeClock& clock) : m_clock(clock) {}

    // Listed by SystemPorts() in the order added.
    ScriptedPort& AddPort(const std::string& name);
    // A port added before.
    ScriptedPort& Port(const std::string& name);

    std::unique_ptr<serial::ISerialLine> Open(const std::string& name) override;
    std::vector<std::string> SystemPorts() override;
    // The port's socket in the USB tree, as Describe tells it; empty (the default) for none.
    void SetPosition(const std::string& name, const std::string& position);
    serial::PortDetails Describe(const std::string& name) override;

    std::vector<PortEvent> Events() const;
    std::vector<std::string> EventLog() const;  // the events' Text(), without times

private:
    friend class ScriptedLine;
    void AddEvent(PortEvent::Kind kind, const std::string& port, uint32_t baud = 0);

    FakeClock& m_clock;
    mutable std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<ScriptedPort>> m_ports;
    std::vector<PortEvent> m_events;
    std::map<std::string, std::string> m_positions;
};

// A device written as a function of each write, for dialogues a fixed sequence cannot express.
class ReactiveDevice : public IDevice {
public:
    using OnWriteFn = std::function<void(ScriptedPort& port, const std::string& bytes)>;
    explicit ReactiveDevice(OnWriteFn onWrite) : m_onWrite(std::move(onWrite)) {}
    void OnWrite(ScriptedPort& port, const std::string& bytes) override { m_onWrite(port, bytes); }

private:
    OnWriteFn m_onWrite;
};

// A device that follows a fixed sequence: expect these bytes, then reply these after N ms (or not:
// no reply is silence). Replies at the start run when the port is first opened. Anything the tool
// writes that the sequence does not expect is an error; the script then falls silent.
class DeviceScript : public IDevice {
public:
    DeviceScript& Expect(std::string_view bytes);
    DeviceScript& ExpectAny(size_t count);  // bytes whose value the test does not fix
    DeviceScript& Reply(std::string_view bytes, uint32_t delayMs = 0, uint32_t gapMs = 0);
    DeviceScript& Unplug();                 // the cable is pulled at this point

    // Every step done, no error.
    bool Finished() const { return m_error.empty() && m_step == m_steps.size(); }
    // The first deviation, with the step, the byte and the time; empty while none.
    const std::string& Error() const { return m_error; }

    void OnWrite(ScriptedPort& port, const std::string& bytes) override;
    void OnOpen(ScriptedPort& port) override;

private:
    struct Step {
        enum class Kind { Expect, Any, Reply, Unplug } kind;
        std::string bytes;
        size_t count = 0;
        uint32_t delayMs = 0;
        uint32_t gapMs = 0;
    };
    void RunActions(ScriptedPort& port);

    std::vector<Step> m_steps;
    size_t m_step = 0;
    size_t m_pos = 0;  // bytes of the current expectation already seen
    std::string m_error;
};

// Fuzz input, read front to back; 0 once it is used up.
class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Next() { return Empty() ? 0 : m_data[m_pos++]; }
    std::string Take(size_t count);  // up to count bytes

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A device whose answers come from a byte source: after each write of the tool, one control byte;
// its low four bits: 0 silence, 1 to 14 that many bytes from the source, 15 an echo of the write;
// its high four bits pick the delay from SOURCE_DELAYS_MS (values around the link's time-outs). An
// empty source is silent.
class SourceDevice : public IDevice {
public:
    static constexpr uint32_t SOURCE_DELAYS_MS[16] = {0,   1,   5,   20,  49,  50,   55,   61,
                                                      99, 100, 150, 199, 201, 299, 1001, 3001};
    explicit SourceDevice(ByteSource& source) : m_source(source) {}
    void OnWrite(ScriptedPort& port, const std::string& bytes) override;

private:
    ByteSource& m_source;
};

}  // namespace ostra::sim
