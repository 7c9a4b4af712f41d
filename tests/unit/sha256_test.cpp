// The hash the station's record names an image by, against the standard's test vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/Sha256.h"

using namespace ostra;

namespace {

std::string HexOf(const std::string& text)
{
    return image::Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

TEST(Sha256, StandardVectors)
{
    const struct {
        std::string message, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55 and 56 bytes: the length just fits in the last block, and just does not.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexOf(c.message), c.digest) << c.message.size() << " bytes";
}

// Fed in pieces of every size the digest is that of the whole.
TEST(Sha256, PiecesMakeTheWhole)
{
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    const std::string whole = image::Sha256Hex(bytes.data(), bytes.size());
    for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
        image::Sha256 h;
        for (size_t at = 0; at < bytes.size(); at += piece)
            h.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
        std::string hex;
        char buf[3];
        for (uint8_t b : h.Finish()) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            hex += buf;
        }
        EXPECT_EQ(hex, whole) << piece;
    }
}
