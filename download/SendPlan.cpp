/*
 * Works out which pieces of an image a download sends and whether the run has to be refused.
 * PlanSend walks the pieces in sending order, DecidePart compares the image's version with the one
 * DeviceVersionOf gives, and the refusal is chosen once all items stand. The functions keep no
 * state and touch no port, so the same arguments give the same plan. The device's model must be
 * known before AsksDevice is called, and the versions it calls for must be filled in before
 * PlanSend.
 */
#include "download/SendPlan.h"

#include <cstdlib>

#include "download/Download.h"
#include "image/ImageFormat.h"
#include "link/Queries.h"

namespace {

// Reads leading digits only: "12b" counts as 12, and text that starts with no number as 0.
int VersionNumber(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

bool UiMustBeResent(const DeviceVersions& device)
{
    // The M5 is exempt because it has no GPS to report; without that its UI would count as missing
    // on every run.
    return device.dsp == NO_DEVICE_VERSION || (device.gps == NO_DEVICE_VERSION && device.model != MODEL_M5);
}

const char* PartName(Part part)
{
    switch (part) {
    case Part::Ui: return NAME_UI;
    case Part::Dsp: return NAME_DSP;
    case Part::Gps: return NAME_GPS;
    case Part::Sound: return NAME_SOUND;
    case Part::Db: return NAME_DB;
    }
    return "";
}

bool ImageModelRefused(const ImageFacts& image, const DeviceVersions& device)
{
    // An image of an unknown model passes, but a known one is refused for a device whose model is
    // unknown, since the two differ.
    return image.fullImage && IsKnownModel(image.model) && device.model != image.model;
}

bool GpsRefused(const ImageFacts& image, const DeviceVersions& device)
{
    return image.fullImage && image.Has(Part::Gps) && device.model == MODEL_M5;
}

bool DbModelRefused(const ImageFacts& image, const DeviceVersions& device)
{
    return image.Has(Part::Db) && IsKnownModel(device.model) && device.model != image.dbKind;
}

bool AsksDevice(Part part, const DeviceVersions& device, const SendOptions& options)
{
    // Recovery sends without comparing, so no answer could change the decision.
    if (options.recovery)
        return false;
    return part == Part::Sound || (part == Part::Db && IsKnownModel(device.model));
}

std::string DeviceVersionOf(Part part, const DeviceVersions& device)
{
    switch (part) {
    // Hiding the real UI version makes the comparison fail, so the UI goes out, and also keeps it
    // from being marked older.
    case Part::Ui: return UiMustBeResent(device) ? NO_DEVICE_VERSION : device.ui;
    case Part::Dsp: return device.dsp;
    case Part::Gps: return device.gps;
    case Part::Sound: return device.sound.value_or("");
    case Part::Db: return device.db.value_or("");
    }
    return "";
}

PartDecision DecidePart(Part part, const ImageFacts& image, const DeviceVersions& device, const SendOptions& options)
{
    PartDecision d;
    if (!image.Has(part))
        return d;
    const std::string& mine = image.Version(part);
    const std::string theirs = DeviceVersionOf(part, device);
    switch (part) {
    case Part::Sound:
        // The unset check is separate because DeviceVersionOf turns unset into "", which would
        // equal an empty image version.
        d.send = options.recovery || !device.sound || theirs != mine;
        return d;
    case Part::Db:
        // A device of a model not known takes the database whatever it reports.
        d.send = !DbModelRefused(image, device) &&
                 (!IsKnownModel(device.model) || options.recovery || !device.db || theirs != mine);
        return d;
    default:
        d.send = options.recovery || theirs != mine;
        // Sending compares text, age compares numbers: image "9" against device "12" is sent and
        // older, while "12a" against "12b" is sent but not older.
        d.older = d.send && theirs != NO_DEVICE_VERSION && VersionNumber(mine) < VersionNumber(theirs);
        return d;
    }
}

bool SendPlan::AnyOlder() const
{
    for (const PlanItem& item : items)
        if (item.older)
            return true;
    return false;
}

SendPlan PlanSend(const ImageFacts& image, const DeviceVersions& device, const SendOptions& options)
{
    SendPlan plan;
    for (Part part : ALL_PARTS) {
        if (!image.Has(part))
            continue;
        const PartDecision d = DecidePart(part, image, device, options);
        // Items keep their send flags even when a refusal is set below, so look at the refusal
        // before acting on them.
        plan.items.push_back({part, PartName(part), image.Version(part), DeviceVersionOf(part, device), d.send,
                              d.older});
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
    return plan;
}

Failure RefusalFailure(SendRefusal refusal, const ImageFacts& image, const DeviceVersions& device)
{
    const std::string theDevice = std::string(", the device is ") + ModelName(device.model);
    switch (refusal) {
    // The second field stays empty because the whole image is mismatched; the next two cases name
    // the piece.
    case SendRefusal::WrongModel:
        return {FailureKind::WrongModel, "", std::nullopt,
                std::string("the image is made for the ") + ModelName(image.model) + theDevice};
    case SendRefusal::NoGps:
        return {FailureKind::WrongModel, NAME_GPS, std::nullopt, "the M5 has no GPS"};
    case SendRefusal::DbWrongModel:
        return {FailureKind::WrongModel, NAME_DB, std::nullopt,
                std::string("the database is made for the ") + ModelName(image.dbKind) + theDevice};
    case SendRefusal::None:
    case SendRefusal::Downgrade:
        break;
    }
    return {};
}
