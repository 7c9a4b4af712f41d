#include "download/Components.h"

#include "image/ImageFormat.h"

namespace ostra::download {

namespace {

const link::VersionQuery* Query(const char* word) { return link::VersionQueryFor(word); }

}  // namespace

const std::array<ComponentInfo, PART_COUNT>& Components()
{
    static const std::array<ComponentInfo, PART_COUNT> table = {{
        {Part::Ui, NAME_UI, "ui", true, image::FileField::Ui, wire::Component::Ui, image::UI_TAG,
         wire::W_UWS, wire::W_REN, true, false, nullptr, nullptr, true, Query(wire::W_SWV)},
        {Part::Dsp, NAME_DSP, "dsp", true, image::FileField::Dsp, wire::Component::Dsp, image::DSP_TAG,
         wire::W_DSW, wire::W_M0A, true, false, nullptr, nullptr, false, Query(wire::W_VDF)},
        {Part::Gps, NAME_GPS, "gps", true, image::FileField::Gps, wire::Component::Gps, image::GPS_TAG,
         wire::W_FSW, wire::W_M0AT, false, false, wire::W_DSW, wire::W_M0A, false, Query(wire::W_VSF)},
        {Part::Sound, NAME_SOUND, "sound", false, image::FileField::Model, wire::Component::Ui,
         image::SOUND_TAG, nullptr, nullptr, true, true, nullptr, nullptr, false, Query(wire::W_VVR)},
        {Part::Db, NAME_DB, "db", true, image::FileField::Db, wire::Component::Ui, nullptr,
         nullptr, nullptr, false, false, nullptr, nullptr, false, Query(wire::W_VBD)},
    }};
    return table;
}

const ComponentInfo& ComponentOf(Part part) { return Components()[static_cast<size_t>(part)]; }

const ComponentInfo* ComponentIn(SessionState state)
{
    const std::optional<Part> part = PartSent(state);
    return part ? &ComponentOf(*part) : nullptr;
}

const ComponentInfo& FirmwareOnWire(wire::Component wire)
{
    for (const ComponentInfo& c : Components())
        if (IsFirmware(c.part) && c.wire == wire)
            return c;
    return ComponentOf(Part::Ui);
}

const ComponentInfo* ComponentAskedBy(const link::VersionQuery& query)
{
    for (const ComponentInfo& c : Components())
        if (c.query == &query)
            return &c;
    return nullptr;
}

}  // namespace ostra::download
