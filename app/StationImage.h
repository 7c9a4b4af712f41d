// An image read whole into memory, inspected once and hashed: what every session of a run sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageBytes.h"
#include "image/Inspection.h"

namespace ostra::app {

struct StationImage {
    std::string path;
    image::CMemoryImage bytes;
    image::FileFacts facts;
    std::string sha256;  // lower-case hexadecimal
};

// Reads, inspects (the sink sees the inspection's texts and messages) and hashes the image.
// NotOpened comes with the reason.
image::InspectOutcome LoadStationImage(const std::string& path, image::IInspectionSink& sink, StationImage& image,
                                std::string& why);

}  // namespace ostra::app
