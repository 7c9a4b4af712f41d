// How a download goes, as data: the transfers and the session say which step they reached, for which
// piece, at which packet; what a front end draws of it (the window's bar, a percent) is its own.
#pragma once

#include <cstdint>

#include "download/SendPlan.h"

namespace ostra::download {

enum class ProgressStep {
    Planned,        // the run: a firmware piece that will go out, with its packets
    Laid,           // the run: every firmware piece planned
    Begun,          // a sound data transfer begins, with its packets
    Checked,        // the piece's tail in the image is as required (the database: tail and body read)
    TagChecked,     // the sound data's tag is its own
    Woken,          // the opening: the device announced itself
    Opened,         //   the port opened at the link's speed
    Syn,            //   "SYN" sent
    SynEcho,        //   "SYN" echoed
    Commanded,      // the begin command written (firmware: and answered)
    AwaitingRdy,    // firmware: waiting for "RDY"
    Ready,          // "RDY" came
    CheckSent,      // the database: an attempt at its check value
    CountSent,      // an attempt at the packet count
    CountAcked,     // the count echoed and acknowledged
    ValuesSent,     // the database: check value, stamp and count through
    ClearSent,      // the database: "CLR" written
    ClearTick,      // the database: a byte of the device while it clears
    Cleared,        // the database: the clearing acknowledged
    EndSent,        // the database: "END" after the clearing written
    PacketsReady,   // the database: "RDY" for the packets
    Resent,         // a packet goes out again after an answer other than ACK
    Acked,          // a packet the device acknowledged
    Finished,       // the database: its closing "END" exchanged
    Skipped,        // the database not sent: the device holds it
    SoundDone,      // the run: firmware and sound data behind it
    RunFailed,      // the run ended without success
    RunCompleted,   // the run succeeded
};

struct ProgressEvent {
    const char* component = "";  // "UI", "DSP", "GPS", "Sound data" or "GPS DB"; "" for the run's own
    uint32_t packet = 0;         // its index
    uint32_t packets = 0;        // the transfer's count
    uint64_t bytesAcked = 0;     // payload bytes the device acknowledged in this run so far
    ProgressStep step = ProgressStep::Acked;
    Part part = Part::Ui;        // meaningless for the run's own steps
};

}  // namespace ostra::download
