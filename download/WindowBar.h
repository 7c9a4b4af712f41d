// The window's progress bar, drawn from the download's events: its range and every position it
// takes, as the device's tool moves it.
#pragma once

#include <cstdint>

#include "download/Progress.h"
#include "download/ProgressLayout.h"

namespace ostra::download {

class IDownloadSink;

class CWindowBar {
public:
    explicit CWindowBar(IDownloadSink& out) : m_out(out) {}
    void On(const ProgressEvent& event);

private:
    void Firmware(const ProgressEvent& event);
    void Sound(const ProgressEvent& event);
    void Database(const ProgressEvent& event);
    void Run(const ProgressEvent& event);
    void Range(uint32_t upper);
    void Pos(uint32_t pos);

    IDownloadSink& m_out;
    image::PerFirmware<uint32_t> m_planned{};  // the packets of the firmware sent
    ProgressLayout m_layout;
    uint32_t m_soundA = 0, m_soundU = 0;
    uint32_t m_ticks = 0;        // the database's clearing ticks
};

}  // namespace ostra::download
