// Command-line options of the simulated device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devsim/Pieces.h"

namespace ostra::sim {

// A fault that fires a limited number of times; count < 0 means for ever.
struct CountedFault {
    std::string what;     // command word or echo name
    uint32_t index = 0;   // packet index, where the fault names one
    int count = 1;
};

struct Options {
    unsigned model = 3;
    PieceVersions versions = DefaultVersions();  // by the pieces' table
    std::string storeDir;
    unsigned announceMs = 20;
    bool announce = true;
    std::string traceFile;
    bool pace = false;
    unsigned latencyMs = 0;
    bool strictSpeed = false;
    bool heldOpen = false;
    unsigned packetAckMs = 0;
    unsigned clearTicks = 3;
    unsigned clearTickMs = 5;

    std::vector<CountedFault> nakPacket;        // index = packet, per transfer
    std::vector<CountedFault> nakPacketNumber;  // index = packet, per transfer
    std::vector<CountedFault> wrongEcho;        // what = count|check|stamp|payload
    std::vector<CountedFault> failQuery;        // what = query word
    std::vector<CountedFault> endNak;           // what = write command word
    std::vector<std::string> wrongWord;         // command words answered wrongly
    std::vector<CountedFault> lateAnswer;       // what = command word answered after the time-out
    long silentAfter = -1;                      // data packets per transfer; -1: off
    long silentAfterBytes = -1;                 // dialogue bytes received in all; -1: off
    long vanishAfter = -1;
    std::string silentAfterEnd;  // write command word: silent for good once its final END is acknowledged
    std::string vanishAfterEnd;  // write command word: gone at the first byte after its final END
    bool strayByte = false;
    bool releaseNak = false;
};

enum class ParseResult { Run, Help, Error };

// Fills opts from argv; on Error, err holds a message for the user.
ParseResult ParseOptions(int argc, char** argv, Options& opts, std::string& err);
const char* HelpText();
// Where --store keeps what a piece's write received.
std::string StoreFileName(const DevicePiece& piece);

}  // namespace ostra::sim
