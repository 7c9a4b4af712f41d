// The bytes of an image, wherever they are: a file, or memory (tests, fuzzers, a shared read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ostra::image {

class IImageBytes {
public:
    virtual ~IImageBytes() = default;
    virtual uint64_t Size() const = 0;
    // Up to count bytes from offset; short at the end, 0 past it or on error.
    virtual size_t ReadAt(uint64_t offset, void* buffer, size_t count) const = 0;
};

// Nothing this size is a real image: a larger one is refused rather than read into memory.
constexpr uint64_t MAX_IMAGE_SIZE = 512ull * 1024 * 1024;

// Every byte of an image, for a run that must send exactly what was inspected; false when it is
// larger than MAX_IMAGE_SIZE or a read comes back short.
inline bool ReadAllBytes(const IImageBytes& image, std::vector<uint8_t>& out)
{
    const uint64_t size = image.Size();
    if (size > MAX_IMAGE_SIZE)
        return false;
    out.resize(static_cast<size_t>(size));
    return out.empty() || image.ReadAt(0, out.data(), out.size()) == out.size();
}

class CMemoryImage : public IImageBytes {
public:
    CMemoryImage() = default;
    explicit CMemoryImage(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint64_t Size() const override { return m_bytes.size(); }
    size_t ReadAt(uint64_t offset, void* buffer, size_t count) const override
    {
        if (offset >= m_bytes.size())
            return 0;
        const size_t n = count < m_bytes.size() - offset ? count : size_t(m_bytes.size() - offset);
        std::memcpy(buffer, m_bytes.data() + offset, n);
        return n;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace ostra::image
