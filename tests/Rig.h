// A CPellanDlg driven through the recording window, as the window's thread of a test.
#pragma once

#include <chrono>
#include <fstream>
#include <string>

#include "app/PellanDlg.h"
#include "tests/RecordingWindow.h"

namespace testsim {

struct Rig {
    CRecordingWindow win;
    CPellanDlg dlg{&win};
    Rig() { win.Attach(&dlg); }
    // Workers hold pointers to both; they end before either goes.
    ~Rig() { win.RunUntilThreadsDone(std::chrono::seconds(30)); }

    bool WaitFor(const std::function<bool()>& done, int ms = 5000)
    {
        return win.RunUntil(done, std::chrono::milliseconds(ms));
    }
};

// Number of lines of a simulator trace equal to line.
inline int CountTrace(const std::string& path, const std::string& line)
{
    std::ifstream in(path);
    int n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

}  // namespace testsim
