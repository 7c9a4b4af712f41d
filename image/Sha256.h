// SHA-256 of bytes in memory, as the station's record names the image it sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ostra::image {

class Sha256 {
public:
    static constexpr size_t DIGEST_SIZE = 32;
    using Digest = std::array<uint8_t, DIGEST_SIZE>;

    Sha256();
    void Update(const uint8_t* data, size_t size);
    // Ends the hash; the object is spent afterwards.
    Digest Finish();

private:
    static constexpr size_t BLOCK_SIZE = 64;
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, BLOCK_SIZE> m_buffer{};
    size_t m_buffered = 0;
    uint64_t m_totalBytes = 0;
};

// The digest of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const uint8_t* data, size_t size);

}  // namespace ostra::image
