#include "app/StationImage.h"

#include <filesystem>

#include "image/ImageFile.h"
#include "image/Sha256.h"

namespace ostra::app {

image::InspectOutcome LoadStationImage(const std::string& path, image::IInspectionSink& sink, StationImage& image,
                                std::string& why)
{
    std::vector<uint8_t> bytes;
    if (!image::ReadImageFile(path, bytes, why))
        return image::InspectOutcome::NotOpened;
    // The record names the image wherever the station was started from.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    image.path = ec ? path : absolute.lexically_normal().string();
    image.sha256 = image::Sha256Hex(bytes.data(), bytes.size());
    image.bytes = image::CMemoryImage(std::move(bytes));
    image.facts = image::FileFacts{};
    return image::InspectImage(image.bytes, image.facts, sink, true);
}

}  // namespace ostra::app
