// Read-only binary file object for image files, shared with other readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/File.h"

namespace ostra::image {

class CImageFile {
public:
    enum class From { Begin, Current, End };

    CImageFile() = default;
    ~CImageFile();
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;

    // Opens a regular file for reading only; anything else is refused at once.
    bool Open(const std::string& path);
    // Why the last Open failed, for a message.
    const std::string& Why() const { return m_file.Why(); }
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }

    // New position, or -1 when the target lies before the start of the file (position unchanged).
    int64_t Seek(int64_t offset, From from);
    int64_t GetPosition() const { return m_pos; }
    // Reads up to count bytes; short at the end of the file, 0 on error.
    size_t Read(void* buffer, size_t count);
    uint64_t GetLength() const;

private:
    os::ReadOnlyFile m_file;
    int64_t m_pos = 0;
};

// The whole file in memory, for a run that sends exactly what it inspected; false, with why, when it
// cannot be opened, is larger than any image, or does not read in full.
bool ReadImageFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why);
// The same from a file already open (one a caller keeps holding).
bool ReadWholeImage(const os::ReadOnlyFile& file, std::vector<uint8_t>& bytes, std::string& why);

}  // namespace ostra::image
