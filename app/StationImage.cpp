#include "app/StationImage.h"

#include <filesystem>

#include "image/Sha256.h"
#include "os/File.h"

namespace {
// An image is read into memory once for every session; nothing this size is a real image.
constexpr uint64_t MAX_SHARED_IMAGE = 512ull * 1024 * 1024;
}  // namespace

bool ReadImageFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why)
{
    ReadOnlyFile file;
    if (!file.Open(path)) {
        why = file.Why();
        return false;
    }
    const uint64_t size = file.Size();
    if (size > MAX_SHARED_IMAGE) {
        why = "larger than any image (" + std::to_string(size) + " bytes)";
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) {
        why = "it could not be read in full";
        return false;
    }
    return true;
}

InspectOutcome LoadStationImage(const std::string& path, IInspectionSink& sink, StationImage& image,
                                std::string& why)
{
    std::vector<uint8_t> bytes;
    if (!ReadImageFile(path, bytes, why))
        return InspectOutcome::NotOpened;
    // The record names the image wherever the station was started from.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    image.path = ec ? path : absolute.string();
    image.sha256 = Sha256Hex(bytes.data(), bytes.size());
    image.bytes = CMemoryImage(std::move(bytes));
    image.facts = FileFacts{};
    return InspectImage(image.bytes, image.facts, sink, true);
}
