#include "download/Components.h"

#include "image/ImageFormat.h"

const std::array<ComponentInfo, PART_COUNT>& Components()
{
    static const std::array<ComponentInfo, PART_COUNT> table = {{
        {Part::Ui, NAME_UI, "ui", true, FileField::Ui, SessionState::Ui, Component::Ui, UI_TAG, W_UWS, W_REN, true, false},
        {Part::Dsp, NAME_DSP, "dsp", true, FileField::Dsp, SessionState::Dsp, Component::Dsp, DSP_TAG, W_DSW, W_M0A, true, false},
        {Part::Gps, NAME_GPS, "gps", true, FileField::Gps, SessionState::Gps, Component::Gps, GPS_TAG, W_FSW, W_M0AT, false, false},
        {Part::Sound, NAME_SOUND, "sound", false, FileField::Model, SessionState::Sound, Component::Ui, SOUND_TAG, nullptr, nullptr, true, true},
        {Part::Db, NAME_DB, "db", true, FileField::Db, SessionState::Database, Component::Ui, nullptr, nullptr, nullptr, false, false},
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
