// ostra info IMAGE [--json]: the inspection that "Open" runs, without writing any settings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Json.h"
#include "image/ImageFile.h"
#include "image/ImageFileBytes.h"
#include "image/Inspection.h"

namespace {

// The "Download File" group as it stands after the inspection, and the messages on the way.
class CInfoSink : public IInspectionSink {
public:
    void ShowText(FileField field, const std::string& text) override { m_texts[size_t(field)] = text; }
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { m_messages.push_back(text); }

    const std::string& Text(FileField field) const { return m_texts[size_t(field)]; }
    const std::vector<std::string>& Messages() const { return m_messages; }

private:
    std::string m_texts[size_t(FileField::Db) + 1];
    std::vector<std::string> m_messages;
};

void PrintJson(const FileFacts& f, const CInfoSink& shown, bool correct)
{
    auto text = [&](FileField field) { return json::Quote(shown.Text(field)); };
    std::string messages;
    for (const auto& m : shown.Messages())
        messages += (messages.empty() ? "" : ", ") + json::Quote(m);
    std::printf("{\"correct\": %s, \"kind\": \"%s\", \"model\": %s, \"ui\": %s, \"dsp\": %s, \"gps\": %s, \"db\": %s, "
                "\"messages\": [%s], \"fileModel\": %u, \"dbKind\": %u, \"uiVersion\": %s, \"dspVersion\": %s, "
                "\"gpsVersion\": %s, \"soundVersion\": %s, \"dbVersion\": %s, \"headerLength\": %u, "
                "\"uiLength\": %u, \"dspLength\": %u, \"gpsLength\": %u, \"soundLength\": %u, \"dbLength\": %u}\n",
                correct ? "true" : "false", f.fullImage ? "container" : "database", text(FileField::Model).c_str(),
                text(FileField::Ui).c_str(), text(FileField::Dsp).c_str(), text(FileField::Gps).c_str(),
                text(FileField::Db).c_str(), messages.c_str(), unsigned(f.fileModel), unsigned(f.dbKind),
                json::Number(f.uiVersion).c_str(), json::Number(f.dspVersion).c_str(), json::Number(f.gpsVersion).c_str(),
                json::Number(f.soundVersion).c_str(), json::Number(f.dbVersion).c_str(), unsigned(f.headerLength),
                f.uiLength, f.dspLength, f.gpsLength, f.soundLength, f.dbLength);
}

void PrintText(const std::string& path, const FileFacts& f, const CInfoSink& shown, bool correct)
{
    // The "Download File" group as the window lays it out.
    std::printf("File:    %s (%s)\n", path.c_str(), f.fullImage ? "firmware container" : "database-only image");
    std::printf("Model:   %s\n", shown.Text(FileField::Model).c_str());
    std::printf("Version(ui.dsp.gps,db): %s%s%s\n", shown.Text(FileField::Ui).c_str(),
                shown.Text(FileField::Dsp).c_str(), shown.Text(FileField::Gps).c_str());
    std::printf("                        %s\n", shown.Text(FileField::Db).c_str());
    if (f.soundLength)
        std::printf("Sound:   version %s\n", f.soundVersion.c_str());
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
    CImageFile file;
    if (!file.Open(path)) {
        const std::string message = "cannot open '" + path + "': " + file.Why();
        std::fprintf(stderr, "ostra info: %s\n", message.c_str());
        if (asJson)
            PrintJsonError(message);
        return 2;
    }
    FileFacts facts;
    CInfoSink shown;
    const bool correct = InspectImage(CImageFileBytes(file), facts, shown, true) == InspectOutcome::Correct;
    file.Close();
    if (asJson)
        PrintJson(facts, shown, correct);
    else
        PrintText(path, facts, shown, correct);
    return correct ? 0 : EXIT_NOT_CORRECT;
}
