// Shared by the image, settings and info tests: temporary files and a window-less inspection bench.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/PellanDlg.h"
#include "tests/RecordingWindow.h"
#include "app/ImageAdapter.h"
#include "tests/TestFiles.h"

using namespace ostra;

namespace imagetest {

using testsim::ReadText;
using testsim::TempDir;
using testsim::WriteBytes;
using testsim::WriteText;

// What an inspection tells its sink, in order.
struct SinkEvent {
    enum Kind { Text, Enable, Message } kind;
    image::FileField field = image::FileField::Model;  // Text
    std::string text;                    // Text, Message
    bool operator==(const SinkEvent&) const = default;
};

class CRecordingSink : public image::IInspectionSink {
public:
    void ShowText(image::FileField field, const std::string& text) override
    {
        events.push_back({SinkEvent::Text, field, text});
    }
    void EnableStartDownload() override { events.push_back({SinkEvent::Enable, image::FileField::Model, {}}); }
    void ShowMessage(const std::string& text) override
    {
        events.push_back({SinkEvent::Message, image::FileField::Model, text});
    }

    // The field's last text, "" when none was shown.
    std::string Text(image::FileField field) const
    {
        std::string last;
        for (const auto& e : events)
            if (e.kind == SinkEvent::Text && e.field == field)
                last = e.text;
        return last;
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> m;
        for (const auto& e : events)
            if (e.kind == SinkEvent::Message)
                m.push_back(e.text);
        return m;
    }
    std::vector<SinkEvent> events;
};

// The inspection over bytes in memory; the facts carry over from one run to the next.
struct MemoryBench {
    image::FileFacts facts;
    CRecordingSink sink;

    image::InspectOutcome Inspect(const std::vector<uint8_t>& bytes, bool enableDownload = true)
    {
        sink.events.clear();
        return image::InspectImage(image::CMemoryImage(bytes), facts, sink, enableDownload);
    }
    std::string Text(image::FileField field) const { return sink.Text(field); }
};

// A dialog on a recording window, owned by the test's thread.
struct Bench {
    CRecordingWindow win;
    app::CPellanDlg dlg{&win};
    Bench() { win.Attach(&dlg); }

    image::InspectOutcome Inspect(const std::string& path, bool fromDownload = false)
    {
        dlg.m_strFilePath = path;
        return app::InspectImageFile(dlg, fromDownload);
    }
    std::string Text(int id) const { return win.Text(id); }
};

}  // namespace imagetest

namespace imagetest {

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a program with arguments (in cwd when given); its output is collected through files in dir.
inline RunResult RunProgram(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = {})
{
    std::string cmd = cwd.empty() ? std::string() : "cd " + ShellQuote(cwd) + " && ";
    cmd += ShellQuote(program);
    for (const auto& a : args)
        cmd += " " + ShellQuote(a);
    cmd += " >" + ShellQuote(dir / "run.out") + " 2>" + ShellQuote(dir / "run.err");
    int rc = std::system(cmd.c_str());
    RunResult r;
    if (rc != -1 && WIFEXITED(rc))
        r.status = WEXITSTATUS(rc);
    r.out = ReadText(dir / "run.out");
    r.err = ReadText(dir / "run.err");
    return r;
}

}  // namespace imagetest
