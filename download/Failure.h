// Why a download did not complete, as one kind with its text and where it happened; the command
// line's JSON and diagnostics both come from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostra::download {

enum class FailureKind {
    None,             // it completed
    NoDevice,         // no device announced itself
    WrongModel,       // the image or its database is for another model
    NoAnswer,         // the device said nothing in time
    WrongAnswer,      // the device said something else than the dialogue expects
    Refused,          // retries used up on answers other than ACK
    DeviceGone,       // the port vanished or hung up
    WriteFailed,      // the port would not take the bytes
    ImageChanged,     // the file is not what was inspected
    ImageUnreadable,  // the image could not be read, or is not correct
    NoMemory,         // the device had no room
    Interrupted,      // stopped from outside
    ClearingLimit,    // the database's clearing phase went on past its limit
    NotTaken,         // the device reports other versions than it was sent
    Unverified,       // the update ran to its end; the versions could not be read back
};

// The JSON name: "no-device", "wrong-model", ...; "" for None.
const char* FailureKindName(FailureKind kind);

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string component;          // "UI", "DSP", "GPS", "Sound data", "GPS DB"; empty when none
    std::optional<uint32_t> packet; // the packet under way, when one was
    std::string text;
};

}  // namespace ostra::download
