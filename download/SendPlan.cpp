#include "download/SendPlan.h"

#include <cstdlib>

#include "download/Components.h"
#include "download/Download.h"
#include "image/ImageFormat.h"
#include "link/Queries.h"

namespace ostra::download {

namespace {

// Reads leading digits only: "12b" counts as 12, and text that starts with no number as 0.
int VersionNumber(const std::string& text) { return std::atoi(text.c_str()); }

bool UiMustBeResent(const DeviceVersions& device)
{
    return device.Firmware(Part::Dsp) == link::NO_DEVICE_VERSION ||
           (device.Firmware(Part::Gps) == link::NO_DEVICE_VERSION && device.model != image::MODEL_M5);
}

// The image is made for another (known) model than the device.
bool ImageModelRefused(const ImageFacts& image, const DeviceVersions& device)
{
    return image.fullImage && image::IsKnownModel(image.model) && device.model != image.model;
}

// GPS firmware for a device that has no GPS.
bool GpsRefused(const ImageFacts& image, const DeviceVersions& device)
{
    return image.fullImage && image.Has(Part::Gps) && device.model == image::MODEL_M5;
}

// The database is made for another model than the (known) device.
bool DbModelRefused(const ImageFacts& image, const DeviceVersions& device)
{
    return image.Has(Part::Db) && image::IsKnownModel(device.model) && device.model != image.dbKind;
}

// Whether the device is asked for the piece's version when its turn comes, "Recovery Mode" off.
bool Askable(Part part, const DeviceVersions& device)
{
    return part == Part::Sound || (part == Part::Db && image::IsKnownModel(device.model));
}

// The sound data and the database: sent unless the device, asked, reports the image's own version.
// A device of a model not known takes the database whatever it reports.
bool SendsAsked(const PlanItem& item, bool recovery, bool answered)
{
    return recovery || !item.asks || !answered || item.device != item.image;
}

struct PartDecision {
    bool send = false;
    bool older = false;  // firmware older than the device's would go out
};

PartDecision DecidePart(Part part, const ImageFacts& image, const DeviceVersions& device, const SendOptions& options)
{
    PartDecision d;
    const std::string& mine = image.Version(part);
    const std::string theirs = DeviceVersionOf(part, device);
    d.send = options.recovery || theirs != mine;
    d.older = d.send && theirs != link::NO_DEVICE_VERSION && VersionNumber(mine) < VersionNumber(theirs);
    return d;
}

}  // namespace

const char* PartName(Part part) { return ComponentOf(part).name; }

std::string DeviceVersionOf(Part part, const DeviceVersions& device)
{
    if (part == Part::Ui && UiMustBeResent(device))
        return link::NO_DEVICE_VERSION;
    if (IsFirmware(part))
        return device.Firmware(part);
    return (part == Part::Sound ? device.sound : device.db).value_or("");
}

bool SendPlan::AnyOlder() const
{
    for (const PlanItem& item : items)
        if (item.older)
            return true;
    return false;
}

const PlanItem* SendPlan::Item(Part part) const
{
    for (const PlanItem& item : items)
        if (item.part == part)
            return &item;
    return nullptr;
}

bool SendPlan::Sends(Part part) const
{
    const PlanItem* item = Item(part);
    return item && item->send;
}

bool SendPlan::Settle(Part part, const std::function<bool()>& recovery, const std::function<std::string()>& ask)
{
    PlanItem* item = nullptr;
    for (PlanItem& each : items)
        if (each.part == part)
            item = &each;
    if (!item)
        return false;
    if (!item->asks)
        return item->send;
    if (recovery()) {
        item->send = SendsAsked(*item, true, false);
        return item->send;
    }
    item->device = ask();
    item->send = SendsAsked(*item, false, true);
    return item->send;
}

SendPlan PlanSend(const ImageFacts& image, const DeviceVersions& device, const SendOptions& options)
{
    SendPlan plan;
    for (Part part : ALL_PARTS) {
        if (!image.Has(part))
            continue;
        PlanItem item{part, PartName(part), image.Version(part), DeviceVersionOf(part, device)};
        if (IsFirmware(part)) {
            const PartDecision d = DecidePart(part, image, device, options);
            item.send = d.send;
            item.older = d.older;
        } else {
            item.asks = Askable(part, device);
            const bool answered = part == Part::Sound ? device.sound.has_value() : device.db.has_value();
            item.send = !(part == Part::Db && DbModelRefused(image, device)) &&
                        SendsAsked(item, options.recovery, answered);
        }
        plan.items.push_back(item);
    }
    // What does not belong together fails first, whatever the options ask: a refusal by option must
    // not hide a device that could never take the image.
    if (ImageModelRefused(image, device))
        plan.refusal = SendRefusal::WrongModel;
    else if (GpsRefused(image, device))
        plan.refusal = SendRefusal::NoGps;
    else if (DbModelRefused(image, device))
        plan.refusal = SendRefusal::DbWrongModel;
    else if (options.noDowngrade && plan.AnyOlder())
        plan.refusal = SendRefusal::Downgrade;
    plan.failure = RefusalFailure(plan.refusal, image, device);
    return plan;
}
Failure RefusalFailure(SendRefusal refusal, const ImageFacts& image, const DeviceVersions& device)
{
    const std::string theDevice = std::string(", the device is ") + image::ModelName(device.model);
    switch (refusal) {
    case SendRefusal::WrongModel:
        return {FailureKind::WrongModel, "", std::nullopt,
                std::string("the image is made for the ") + image::ModelName(image.model) + theDevice};
    case SendRefusal::NoGps:
        return {FailureKind::WrongModel, NAME_GPS, std::nullopt, "the M5 has no GPS"};
    case SendRefusal::DbWrongModel:
        return {FailureKind::WrongModel, NAME_DB, std::nullopt,
                std::string("the database is made for the ") + image::ModelName(image.dbKind) + theDevice};
    case SendRefusal::None:
    case SendRefusal::Downgrade:
        break;
    }
    return {};
}

}  // namespace ostra::download
