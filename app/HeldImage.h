// The image the window opened: read into memory once, inspected and sent from that copy, and the
// file held open meanwhile so that, on Windows, no program writes it under the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "image/ImageBytes.h"
#include "os/File.h"

namespace ostra::app {

// Shown when "Start Download" finds the file changed since "Open".
constexpr char TEXT_FILE_CHANGED[] = "The file changed since it was opened.";

class CHeldImage {
public:
    // Holds the file and reads all of it. On failure (it cannot be opened, is too large or cannot
    // be read in full) what was held before stays held, and Why() tells the reason.
    bool Load(const std::string& path);
    void Release();
    const std::string& Why() const { return m_why; }
    // Null when nothing is held. Shared with the download worker, which keeps its copy to the end.
    std::shared_ptr<const image::CMemoryImage> Bytes() const { return m_bytes; }
    // The file at the path no longer has the size, time or content it had when it was loaded.
    bool ChangedOnDisk() const;

private:
    std::unique_ptr<os::ReadOnlyFile> m_hold;
    std::string m_path;
    std::shared_ptr<const image::CMemoryImage> m_bytes;
    std::filesystem::file_time_type m_time{};
    std::string m_why;
};

}  // namespace ostra::app
