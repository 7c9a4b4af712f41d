// The simulated device's boot loader: announcement, wake-up, handshake and the dialogue of every
// command word, with what it stores and the faults it can be told to show.
#pragma once

#include "sim/devsim/Line.h"
#include "sim/devsim/Options.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace ostra::sim {

class Trace {
public:
    ~Trace();
    bool Open(const std::string& path, std::string& err);
    void Write(const std::string& text);

private:
    std::FILE* file_ = nullptr;
};

class Device {
public:
    Device(const Options& opts, Line& line, Trace& trace);
    // Runs until a termination signal (0) or a simulated disappearance (3).
    int Run();

private:
    // Command: a "SYN" was accepted and is answered first.
    enum class Phase { Idle, Woken, Command, Unplugged };

    // Thrown to leave a dialogue.
    struct GoIdle {};        // the tool went away or fell silent
    struct NewHandshake {};  // "SYN" where a command or "END" was due
    struct NewWakeUp {};     // three WAKE_BYTEs where a word was due
    struct Unplug {};
    struct Quit {};
    struct Vanish {};

    Phase Idle();
    Phase Woken();
    void Command();
    void Unplugged();

    void Query(const DevicePiece& piece);
    void FirmwareWrite(const DevicePiece& piece);
    void SoundWrite(const DevicePiece& piece);
    void DatabaseWrite(const DevicePiece& piece);

    // One byte of a dialogue; throws when the tool closes the port, stays silent too long, or a
    // signal arrives.
    uint8_t Rx();
    // The first byte of a frame after data packets have been accepted: where the silence and
    // disappearance faults strike.
    uint8_t RxAfterPackets();
    void RxFrame(uint8_t* buf, size_t len, bool afterPackets);
    // A three-letter word out of a sliding window; a stray "SYN" or wake-up restarts the dialogue.
    std::string ReadWord(const std::vector<const char*>& expected, bool afterPackets = false);
    // Reads a frame, echoes it and waits for the tool's ACK; a NAK means the frame comes again.
    std::vector<uint8_t> EchoExchange(size_t len, const char* echoName);
    void ReceivePackets(uint32_t count, size_t payloadLen, bool numbered, std::vector<uint8_t>& data);
    void FinishWrite(const char* command);
    [[noreturn]] void Mute(const char* why);

    void Send(std::initializer_list<uint8_t> bytes);
    void Send(const uint8_t* data, size_t len);
    void SendWord(const char* word, const char* command);
    void CheckSignals();

    bool TakeFault(std::vector<CountedFault>& faults, const std::string& what, uint32_t index = 0);
    bool WrongWord(const char* command) const;
    void Store(const std::string& name, const std::vector<uint8_t>& data);
    void StoreText(const std::string& name, const std::string& text);

    Options opts_;
    Line& line_;
    Trace& trace_;

    unsigned model_;
    PieceVersions versions_;                   // by the pieces' table
    std::vector<const char*> commandWords_;    // what may follow the handshake

    uint64_t sessionCloses_ = 0;     // the tool's closes up to the accepted "SYN"; one more ends the dialogue
    uint64_t lastCloses_ = 0;        // the same count for the last byte taken
    Clock::time_point lastDone_{};   // end of the last byte taken, for reply timing
    Clock::time_point lastAt_{};     // when the last byte taken was read
    Clock::time_point wakeAt_{};     // when the wake-up was read
    bool strayDone_ = false;
    long accepted_ = 0;              // data packets accepted in the current transfer
    long dialogueBytes_ = 0;         // bytes received in dialogues since the start
    bool muted_ = false;
    bool silentForGood_ = false;  // --silent-after-end met
    bool vanishArmed_ = false;    // --vanish-after-end met: gone at the next wake-up
    std::vector<CountedFault> transferNakPacket_;
    std::vector<CountedFault> transferNakNumber_;
};

}  // namespace ostra::sim
