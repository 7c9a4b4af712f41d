// ostra info IMAGE [--json]: the inspection that "Open" runs, without writing any settings.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/PellanDlg.h"
#include "app/RecordingWindow.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "image/Inspection.h"

namespace {

void InfoUsage(FILE* out) { std::fputs("usage: ostra info IMAGE [--json]\n", out); }

std::string Reason(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    return "it cannot be read, or another program holds it";
}

void PrintJson(const CPellanDlg& dlg, const CRecordingWindow& win, bool correct)
{
    auto text = [&](int id) { return json::Quote(win.Text(id)); };
    std::string messages;
    for (const auto& m : win.Messages())
        messages += (messages.empty() ? "" : ", ") + json::Quote(m);
    std::printf("{\"correct\": %s, \"kind\": \"%s\", \"model\": %s, \"ui\": %s, \"dsp\": %s, \"gps\": %s, \"db\": %s, "
                "\"messages\": [%s], \"fileModel\": %u, \"dbKind\": %u, \"uiVersion\": %s, \"dspVersion\": %s, "
                "\"gpsVersion\": %s, \"soundVersion\": %s, \"dbVersion\": %s, \"headerLength\": %u, "
                "\"uiLength\": %u, \"dspLength\": %u, \"gpsLength\": %u, \"soundLength\": %u, \"dbLength\": %u}\n",
                correct ? "true" : "false", dlg.m_bFullImage ? "container" : "database", text(IDC_FILE_MODEL).c_str(),
                text(IDC_FILE_UI).c_str(), text(IDC_FILE_DSP).c_str(), text(IDC_FILE_GPS).c_str(),
                text(IDC_FILE_DB).c_str(), messages.c_str(), unsigned(dlg.m_fileModel.load()), unsigned(dlg.m_dbKind),
                json::Quote(dlg.m_strFileUiVersion).c_str(), json::Quote(dlg.m_strFileDspVersion).c_str(),
                json::Quote(dlg.m_strFileGpsVersion).c_str(), json::Quote(dlg.m_strFileSoundVersion).c_str(),
                json::Quote(dlg.m_strFileDbVersion).c_str(), unsigned(dlg.m_headerLength), dlg.m_uiLength,
                dlg.m_dspLength, dlg.m_gpsLength, dlg.m_soundLength, dlg.m_dbLength);
}

void PrintText(const std::string& path, const CPellanDlg& dlg, const CRecordingWindow& win, bool correct)
{
    // The "Download File" group as the window lays it out.
    std::printf("File:    %s (%s)\n", path.c_str(), dlg.m_bFullImage ? "firmware container" : "database-only image");
    std::printf("Model:   %s\n", win.Text(IDC_FILE_MODEL).c_str());
    std::printf("Version(ui.dsp.gps,db): %s%s%s\n", win.Text(IDC_FILE_UI).c_str(), win.Text(IDC_FILE_DSP).c_str(),
                win.Text(IDC_FILE_GPS).c_str());
    std::printf("                        %s\n", win.Text(IDC_FILE_DB).c_str());
    if (dlg.m_soundLength)
        std::printf("Sound:   version %s\n", dlg.m_strFileSoundVersion.c_str());
    for (const auto& m : win.Messages())
        std::printf("Message: %s\n", m.c_str());
    std::printf("Result:  %s\n", correct ? "correct" : "not correct");
}

}  // namespace

int CmdInfo(int argc, char** argv)
{
    std::string path;
    bool asJson = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            asJson = true;
        } else if (a == "--help" || a == "-h") {
            InfoUsage(stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "ostra info: unknown option '%s'\n", a.c_str());
            InfoUsage(stderr);
            return 2;
        } else if (path.empty()) {
            path = a;
        } else {
            std::fprintf(stderr, "ostra info: one image only ('%s', '%s')\n", path.c_str(), a.c_str());
            InfoUsage(stderr);
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs("ostra info: no image given\n", stderr);
        InfoUsage(stderr);
        return 2;
    }

    CRecordingWindow win;
    CPellanDlg dlg(&win);
    win.Attach(&dlg);
    dlg.m_strFilePath = path;  // m_strIniPath stays empty: nothing is written
    InspectOutcome outcome = InspectImage(dlg, false);
    if (outcome == InspectOutcome::NotOpened) {
        std::fprintf(stderr, "ostra info: cannot open '%s': %s\n", path.c_str(), Reason(path).c_str());
        return 2;
    }
    bool correct = outcome == InspectOutcome::Correct;
    if (asJson)
        PrintJson(dlg, win, correct);
    else
        PrintText(path, dlg, win, correct);
    return correct ? 0 : 1;
}
