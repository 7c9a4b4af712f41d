// ostra info IMAGE [--json]: the inspection that "Open" runs, without writing any settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Json.h"
#include "download/Components.h"
#include "download/Download.h"
#include "image/ImageFormat.h"
#include "image/ImageFile.h"
#include "image/ImageFileBytes.h"
#include "image/Inspection.h"

namespace ostra::cli {

namespace {

// The "Download File" group as it stands after the inspection, and the messages on the way.
class CInfoSink : public image::IInspectionSink {
public:
    // The field's numeric value is the index, so it must lie below FILE_FIELD_COUNT. A later text
    // for the same field replaces the earlier one, which leaves the final state.
    void ShowText(image::FileField field, const std::string& text) override { m_texts[size_t(field)] = text; }
    // There is no button to enable here; the verdict comes from InspectImage's return value
    // instead.
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { m_messages.push_back(text); }

    const std::string& Text(image::FileField field) const { return m_texts[size_t(field)]; }
    const std::vector<std::string>& Messages() const { return m_messages; }

private:
    std::string m_texts[image::FILE_FIELD_COUNT];
    std::vector<std::string> m_messages;
};

// Versions a device cannot report back whole: a check after an update sees only what it reports.
json::Value Unreportable(const image::FileFacts& f)
{
    json::Value notes = json::Value::array();
    const std::string& version = f.Version(download::Part::Sound);
    // An empty version counts as 0, and atoll also gives 0 for text that does not start with a
    // number, so neither leads to a note.
    const long long sound = version.empty() ? 0 : std::atoll(version.c_str());
    // An image without sound data gets no note, whatever its version says. The remainder is what
    // the device would report: if the limit is 256, version 300 comes back as 44.
    if (f.Length(download::Part::Sound) != 0 && sound >= static_cast<long long>(image::SOUND_VERSION_REPORTED_LIMIT))
        notes.push_back({{"component", download::NAME_SOUND},
                         {"version", sound},
                         {"deviceReports", sound % image::SOUND_VERSION_REPORTED_LIMIT},
                         {"text", "a device reports its sound version in one byte (0 to 255)"}});
    return notes;
}

void PrintJson(const image::FileFacts& f, const CInfoSink& shown, bool correct)
{
    json::Value info = {{"correct", correct},
                        {"kind", f.fullImage ? "container" : "database"},
                        {"model", shown.Text(image::FileField::Model)}};
    // Only components marked as shown get their display text under the plain key. The two loops
    // below run over all components, so a "Version" and a "Length" entry exists even for one that
    // is not shown.
    for (const download::ComponentInfo& c : download::Components())
        if (c.shown)
            info[c.key] = shown.Text(c.field);
    info["messages"] = shown.Messages();
    info["fileModel"] = f.fileModel;
    info["dbKind"] = f.dbKind;
    for (const download::ComponentInfo& c : download::Components())
        info[std::string(c.key) + "Version"] = json::Number(f.Version(c.part));
    info["headerLength"] = f.headerLength;
    for (const download::ComponentInfo& c : download::Components())
        info[std::string(c.key) + "Length"] = f.Length(c.part);
    // An empty list, not a missing key, when there is nothing to note.
    info["unreportable"] = Unreportable(f);
    std::printf("%s\n", json::Spaced(info).c_str());
}

void PrintText(const std::string& path, const image::FileFacts& f, const CInfoSink& shown, bool correct)
{
    // The "Download File" group as the window lays it out.
    std::printf("File:    %s (%s)\n", path.c_str(), f.fullImage ? "firmware container" : "database-only image");
    std::printf("Model:   %s\n", shown.Text(image::FileField::Model).c_str());
    // The firmware texts are joined in the order of Components(), with no separator added here.
    // The label printed below names the parts in a fixed order, so the two must match.
    std::string firmware;
    for (const download::ComponentInfo& c : download::Components())
        if (download::IsFirmware(c.part))
            firmware += shown.Text(c.field);
    std::printf("Version(ui.dsp.gps,db): %s\n", firmware.c_str());
    std::printf("                        %s\n", shown.Text(image::FileField::Db).c_str());
    // Left out when the image holds no sound data, since a version alone would suggest there is
    // some.
    if (f.Length(download::Part::Sound))
        std::printf("Sound:   version %s\n", f.Version(download::Part::Sound).c_str());
    for (const auto& m : shown.Messages())
        std::printf("Message: %s\n", m.c_str());
    std::printf("Result:  %s\n", correct ? "correct" : "not correct");
}

}  // namespace

int CmdInfo(int argc, char** argv)
{
    Args args;
    std::string error;
    const bool parsed = ParseArgs(argc, argv, {}, false, args, error);
    const bool asJson = args.Has("--json");
    if (!parsed)
        return UsageError("info", error, HELP_INFO, asJson);
    if (args.Has("--help")) {
        std::fputs(HELP_INFO, stdout);
        return 0;
    }
    if (args.positional.size() != 1)
        return UsageError("info", args.positional.empty() ? "no image given" : "one image only", HELP_INFO, asJson);
    const std::string path = args.positional.front();

    // Opened as the window opens it: for reading only, not shared while it is read.
    image::CImageFile file;
    // Failure to open has its own status, 2, apart from EXIT_NOT_CORRECT for a file that was read
    // but did not pass. The reason is always written to standard error, and --json adds an error
    // object.
    if (!file.Open(path)) {
        const std::string message = "cannot open '" + path + "': " + file.Why();
        std::fprintf(stderr, "ostra info: %s\n", message.c_str());
        if (asJson)
            PrintJsonError(message);
        return 2;
    }
    image::FileFacts facts;
    CInfoSink shown;
    // One pass fills both facts and shown, and the print functions need the two together.
    // CImageFileBytes is built on the open file, so Close may only follow once this statement is
    // complete.
    const bool correct =
        image::InspectImage(image::CImageFileBytes(file), facts, shown, true) == image::InspectOutcome::Correct;
    // Closed before printing, so the file is not held while the output is written.
    file.Close();
    if (asJson)
        PrintJson(facts, shown, correct);
    else
        PrintText(path, facts, shown, correct);
    // The status follows the verdict in both output forms, so a script can rely on it without
    // reading the text.
    return correct ? 0 : EXIT_NOT_CORRECT;
}

}  // namespace ostra::cli
