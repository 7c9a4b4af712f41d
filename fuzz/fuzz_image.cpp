// The inspection of arbitrary bytes: it reads nothing outside them, asks for no read larger than the
// file, allocates nothing by a length it read (the run's malloc limit), and an image it calls
// correct is one the download would send (its layout fits and something is in it).
#include <cstring>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "image/ImageLayout.h"
#include "image/Inspection.h"

using namespace ostra;

namespace {

// Every read must start at an offset that a sum of the file's 32-bit lengths can reach without
// wrapping (one past the end is fine: the read then gets nothing), and ask for a fixed-size piece (the inspection reads headers, descriptors and tails, never a
// length's worth); the caller's buffer is filled over the whole count first, so a count larger than
// the buffer is caught by AddressSanitizer even where the file is short.
class CheckedImage final : public image::IImageBytes {
public:
    CheckedImage(const uint8_t* data, size_t size) : m_bytes(new uint8_t[size ? size : 1]), m_size(size)
    {
        if (size)
            std::memcpy(m_bytes.get(), data, size);
    }
    uint64_t Size() const override { return m_size; }
    static constexpr size_t MAX_PIECE = 64;
    static constexpr uint64_t MAX_OFFSET = uint64_t{1} << 40;  // header + five lengths of up to 2^32
    size_t ReadAt(uint64_t offset, void* buffer, size_t count) const override
    {
        constexpr uint8_t POISON = 0xA5;
        fuzz::Check(offset <= MAX_OFFSET, "wrapped offset", std::to_string(offset));
        fuzz::Check(count <= MAX_PIECE, "read of a length's worth", std::to_string(count));
        std::memset(buffer, POISON, count);
        if (offset >= m_size)
            return 0;
        const size_t n = count < m_size - offset ? count : size_t(m_size - offset);
        std::memcpy(buffer, m_bytes.get() + offset, n);
        return n;
    }

private:
    std::unique_ptr<uint8_t[]> m_bytes;  // exactly the input's size: a stray read is a heap overflow
    size_t m_size;
};

class QuietSink final : public image::IInspectionSink {
public:
    void ShowText(image::FileField, const std::string& text) override
    {
        fuzz::Check(text.size() < MAX_TEXT, "huge text");
    }
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { fuzz::Check(text.size() < MAX_TEXT, "huge message"); }

private:
    static constexpr size_t MAX_TEXT = 256;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CheckedImage image(data, size);
    image::FileFacts facts;
    QuietSink sink;
    const image::InspectOutcome outcome = image::InspectImage(image, facts, sink, true);
    fuzz::Check(outcome != image::InspectOutcome::NotOpened, "bytes in memory always open");

    const image::ImageLayout layout = image::ReadImageLayout(image);
    if (outcome == image::InspectOutcome::Correct) {
        fuzz::Check(image::CheckLayoutFit(layout) == image::LayoutFit::Fits, "correct image does not fit its layout");
        const image::SendLayout& s = layout.send;
        const bool somethingToSend =
            !layout.fullImage || s.firmwareSize != image::PerFirmware<uint64_t>{} || s.soundLength != 0 ||
            s.dbLength != 0;
        fuzz::Check(somethingToSend, "correct image with nothing to send");
    }
    return 0;
}
