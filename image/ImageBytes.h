// The bytes of an image, wherever they are: a file, or memory (tests, fuzzers, a shared read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class IImageBytes {
public:
    virtual ~IImageBytes() = default;
    virtual uint64_t Size() const = 0;
    // Up to count bytes from offset; short at the end, 0 past it or on error.
    virtual size_t ReadAt(uint64_t offset, void* buffer, size_t count) const = 0;
};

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
