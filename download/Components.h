// One descriptor per piece a download can send, in sending order: what the run, its transfers and
// its front ends need to know of it. A piece's facts live here and nowhere else in the download.
#pragma once

#include <array>
#include <string>

#include "download/DownloadSession.h"
#include "image/Pieces.h"
#include "link/Queries.h"
#include "wire/Wire.h"

namespace ostra::download {

// Names of the pieces, as the status line shows them.
constexpr const char* NAME_UI = "UI";
constexpr const char* NAME_DSP = "DSP";
constexpr const char* NAME_GPS = "GPS";
constexpr const char* NAME_SOUND = "Sound data";
constexpr const char* NAME_DB = "GPS DB";

struct ComponentInfo {
    Part part;
    const char* name;       // status line, failures, JSON and record
    const char* key;        // its JSON keys: "ui", and "uiVersion", "uiLength"
    bool shown;             // the window's "Download File" group shows its version
    image::FileField field;        //   in this field
    // The firmware's write dialogue: the wire's own id (firmware only), the tag after "DRSW" that
    // goes with the begin command, the command and its accepted answer (null where there is none).
    wire::Component wire;
    const char* tag;
    const char* command;
    const char* answer;
    bool tagRequired;       // another tag refuses the image; false: sent without the command
    bool reportedInOneByte; // the device reports its version modulo SOUND_VERSION_REPORTED_LIMIT
    const char* followedBy;    // a word sent right after the command, back to back (null: none)
    const char* alsoAccepted;  // an answer taken as the accepted one (null: none)
    // Its tag is read with the header before the run and its packets one by one; else its data area
    // is read whole before the wake-up, tag from its tail. The UI's alone: the run keeps one header tag.
    bool tagWithHeader;
    const link::VersionQuery* query;  // the query that reads its version
};

const std::array<ComponentInfo, PART_COUNT>& Components();
const ComponentInfo& ComponentOf(Part part);
// The piece a state stands for; null for the states between them.
const ComponentInfo* ComponentIn(SessionState state);
// The firmware piece the wire calls `wire`.
const ComponentInfo& FirmwareOnWire(wire::Component wire);
// The piece whose version `query` reads; null for none.
const ComponentInfo* ComponentAskedBy(const link::VersionQuery& query);

}  // namespace ostra::download
