// An open image file seen as an image's bytes.
#pragma once

#include "image/ImageBytes.h"
#include "image/ImageFile.h"

namespace ostra::image {

// Each read moves the file's position to just after the bytes read.
class CImageFileBytes : public IImageBytes {
public:
    explicit CImageFileBytes(CImageFile& file) : m_file(file) {}
    uint64_t Size() const override { return m_file.GetLength(); }
    size_t ReadAt(uint64_t offset, void* buffer, size_t count) const override
    {
        const auto at = static_cast<int64_t>(offset);
        if (at < 0 || m_file.Seek(at, CImageFile::From::Begin) != at)
            return 0;
        return m_file.Read(buffer, count);
    }

private:
    CImageFile& m_file;
};

}  // namespace ostra::image
