// One descriptor per piece a download can send, in sending order: what the run, its transfers and
// its front ends need to know of it. A piece's facts live here and nowhere else in the download.
#pragma once

#include <array>

#include "download/DownloadSession.h"
#include "wire/Wire.h"

struct ComponentInfo {
    Part part;
    const char* name;       // status line, failures, JSON and record
    SessionState state;     // the run's state while it goes out
    // The firmware's write dialogue: the wire's own id (firmware only), the tag after "DRSW" that
    // goes with the begin command, the command and its accepted answer (null where there is none).
    Component wire;
    const char* tag;
    const char* command;
    const char* answer;
    bool tagRequired;       // another tag refuses the image (GPS: sent without the command)
};

const std::array<ComponentInfo, PART_COUNT>& Components();
const ComponentInfo& ComponentOf(Part part);
// The piece a state stands for; null for the states between them.
const ComponentInfo* ComponentIn(SessionState state);
