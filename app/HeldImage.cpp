#include "app/HeldImage.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "image/ImageFile.h"

namespace ostra::app {

namespace {
constexpr size_t COMPARE_CHUNK = 64 * 1024;
}  // namespace

bool CHeldImage::Load(const std::string& path)
{
    m_why.clear();
    auto hold = std::make_unique<os::ReadOnlyFile>();
    if (!hold->Open(path, os::ReadOnlyFile::Sharing::ReadersOnly)) {
        m_why = hold->Why();
        return false;
    }
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    std::vector<uint8_t> bytes;
    if (!image::ReadWholeImage(*hold, bytes, m_why))
        return false;
    m_hold = std::move(hold);
    m_path = path;
    m_time = ec ? std::filesystem::file_time_type{} : time;
    m_bytes = std::make_shared<const image::CMemoryImage>(std::move(bytes));
    return true;
}

void CHeldImage::Release()
{
    m_hold.reset();
    m_bytes.reset();
    m_path.clear();
}

bool CHeldImage::ChangedOnDisk() const
{
    if (!m_bytes)
        return false;
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(m_path, ec);
    if (ec || time != m_time)
        return true;
    // The path is opened again: a file put in its place is not the one held.
    os::ReadOnlyFile now;
    if (!now.Open(m_path) || now.Size() != m_bytes->Size())
        return true;
    // Compared byte for byte against the copy, which is exact where a digest would only be likely.
    const std::vector<uint8_t>& held = m_bytes->Bytes();
    std::vector<uint8_t> chunk(COMPARE_CHUNK);
    for (size_t at = 0; at < held.size(); at += COMPARE_CHUNK) {
        const size_t n = std::min(COMPARE_CHUNK, held.size() - at);
        if (now.ReadAt(at, chunk.data(), n) != n || std::memcmp(chunk.data(), held.data() + at, n) != 0)
            return true;
    }
    return false;
}

}  // namespace ostra::app
