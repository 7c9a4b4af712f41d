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
#include "app/RecordingWindow.h"
#include "image/Inspection.h"

namespace imagetest {

class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ostra-h1-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A dialog on a recording window, owned by the test's thread.
struct Bench {
    CRecordingWindow win;
    CPellanDlg dlg{&win};
    Bench() { win.Attach(&dlg); }

    InspectOutcome Inspect(const std::string& path, bool fromDownload = false)
    {
        dlg.m_strFilePath = path;
        return InspectImage(dlg, fromDownload);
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
inline RunResult RunProgram(const ScratchDir& dir, const std::string& program, const std::vector<std::string>& args,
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
