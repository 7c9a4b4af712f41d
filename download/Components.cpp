#include "download/Components.h"

#include "image/ImageFormat.h"

const std::array<ComponentInfo, PART_COUNT>& Components()
{
    static const std::array<ComponentInfo, PART_COUNT> table = {{
        {Part::Ui, NAME_UI, SessionState::Ui, Component::Ui, UI_TAG, W_UWS, W_REN, true},
        {Part::Dsp, NAME_DSP, SessionState::Dsp, Component::Dsp, DSP_TAG, W_DSW, W_M0A, true},
        {Part::Gps, NAME_GPS, SessionState::Gps, Component::Gps, GPS_TAG, W_FSW, W_M0AT, false},
        {Part::Sound, NAME_SOUND, SessionState::Sound, Component::Ui, SOUND_TAG, nullptr, nullptr, true},
        {Part::Db, NAME_DB, SessionState::Database, Component::Ui, nullptr, nullptr, nullptr, false},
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
