#include "download/Components.h"

#include "image/ImageFormat.h"

const std::array<ComponentInfo, PART_COUNT>& Components()
{
    static const std::array<ComponentInfo, PART_COUNT> table = {{
        {Part::Ui, NAME_UI, "ui", true, FileField::Ui, SessionState::Ui, Component::Ui, UI_TAG, W_UWS, W_REN, true, false, &FileFacts::uiVersion,
         &FileFacts::uiLength, &DownloadFacts::fileUi, &DownloadLengths::ui, &DownloadFacts::deviceUi, &DeviceVersions::ui,
         &ImageLayout::uiLength, &SendLayout::uiSize, &SendLayout::uiStart, &ProgressLayout::nUi,
         &ProgressLayout::aUi, &ProgressLayout::baseUi},
        {Part::Dsp, NAME_DSP, "dsp", true, FileField::Dsp, SessionState::Dsp, Component::Dsp, DSP_TAG, W_DSW, W_M0A, true, false, &FileFacts::dspVersion,
         &FileFacts::dspLength, &DownloadFacts::fileDsp, &DownloadLengths::dsp, &DownloadFacts::deviceDsp, &DeviceVersions::dsp,
         &ImageLayout::dspLength, &SendLayout::dspSize, &SendLayout::dspStart, &ProgressLayout::nDsp,
         &ProgressLayout::aDsp, &ProgressLayout::baseDsp},
        {Part::Gps, NAME_GPS, "gps", true, FileField::Gps, SessionState::Gps, Component::Gps, GPS_TAG, W_FSW, W_M0AT, false, false, &FileFacts::gpsVersion,
         &FileFacts::gpsLength, &DownloadFacts::fileGps, &DownloadLengths::gps, &DownloadFacts::deviceGps, &DeviceVersions::gps,
         &ImageLayout::gpsLength, &SendLayout::gpsSize, &SendLayout::gpsStart, &ProgressLayout::nGps,
         &ProgressLayout::aGps, &ProgressLayout::baseGps},
        {Part::Sound, NAME_SOUND, "sound", false, FileField::Model, SessionState::Sound, Component::Ui, SOUND_TAG, nullptr, nullptr, true, true,
         &FileFacts::soundVersion, &FileFacts::soundLength, &DownloadFacts::fileSound, &DownloadLengths::sound, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr},
        {Part::Db, NAME_DB, "db", true, FileField::Db, SessionState::Database, Component::Ui, nullptr, nullptr, nullptr, false, false,
         &FileFacts::dbVersion, &FileFacts::dbLength, &DownloadFacts::fileDb, &DownloadLengths::db, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr, nullptr},
    }};
    return table;
}

const ComponentInfo& ComponentOf(Part part) { return Components()[static_cast<size_t>(part)]; }

const ComponentInfo* ComponentIn(SessionState state)
{
    for (const ComponentInfo& c : Components())
        if (c.state == state)
            return &c;
    return nullptr;
}

const ComponentInfo& FirmwareOnWire(Component wire)
{
    for (const ComponentInfo& c : Components())
        if (IsFirmware(c.part) && c.wire == wire)
            return c;
    return ComponentOf(Part::Ui);
}
