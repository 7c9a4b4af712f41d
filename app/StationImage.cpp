/*
 * Reads an image file whole into memory, notes its absolute path and SHA-256, and returns what
 * InspectImage finds in it; when reading fails, image stays as it was.
 */
#include "app/StationImage.h"

#include <filesystem>

#include "image/ImageFile.h"
#include "image/Sha256.h"

InspectOutcome LoadStationImage(const std::string& path, IInspectionSink& sink, StationImage& image,
                                std::string& why)
{
    std::vector<uint8_t> bytes;
    if (!ReadImageFile(path, bytes, why))
        return InspectOutcome::NotOpened;
    // The record names the image wherever the station was started from.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    image.path = ec ? path : absolute.lexically_normal().string();
    // Hashed before the next line moves the bytes away.
    image.sha256 = Sha256Hex(bytes.data(), bytes.size());
    image.bytes = CMemoryImage(std::move(bytes));
    image.facts = FileFacts{};
    return InspectImage(image.bytes, image.facts, sink, true);
}
