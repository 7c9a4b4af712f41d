#include "image/ImageFile.h"

#include "image/ImageBytes.h"

namespace ostra::image {

CImageFile::~CImageFile() { Close(); }

bool CImageFile::Open(const std::string& path)
{
    Close();
    // Shared: a second program, or "ostra info" during a download, may read it too.
    return m_file.Open(path, os::ReadOnlyFile::Sharing::Shared);
}

void CImageFile::Close()
{
    m_file.Close();
    m_pos = 0;
}

uint64_t CImageFile::GetLength() const
{
    return m_file.Size();
}

int64_t CImageFile::Seek(int64_t offset, From from)
{
    if (!m_file.IsOpen())
        return -1;
    int64_t base = 0;
    if (from == From::Current)
        base = m_pos;
    else if (from == From::End)
        base = static_cast<int64_t>(GetLength());
    int64_t target = base + offset;
    // Only a target before the start is refused; one past the end is stored as it is.
    if (target < 0)
        return -1;
    m_pos = target;
    return m_pos;
}

size_t CImageFile::Read(void* buffer, size_t count)
{
    if (!m_file.IsOpen() || count == 0)
        return 0;
    const size_t done = m_file.ReadAt(static_cast<uint64_t>(m_pos), buffer, count);
    // Advances by what was delivered, so a short read leaves the position just after the last byte
    // received.
    m_pos += static_cast<int64_t>(done);
    return done;
}

bool ReadImageFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why)
{
    os::ReadOnlyFile file;
    if (!file.Open(path)) {
        why = file.Why();
        return false;
    }
    return ReadWholeImage(file, bytes, why);
}

bool ReadWholeImage(const os::ReadOnlyFile& file, std::vector<uint8_t>& bytes, std::string& why)
{
    const uint64_t size = file.Size();
    if (size > MAX_IMAGE_SIZE) {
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

}  // namespace ostra::image
