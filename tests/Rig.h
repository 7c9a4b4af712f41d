// A CPellanDlg driven through the recording window, as the window's thread of a test, with a
// folder of its own for image files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "app/PellanDlg.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/RecordingWindow.h"
#include "tests/TestFiles.h"

using namespace ostra;

namespace testsim {

inline const int kButtons[] = {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE};

struct Rig {
    TempDir dir;
    CRecordingWindow win;
    app::CPellanDlg dlg{&win};
    // The descriptors held when the last RunWorker started; -1 before.
    int fdsBeforeRun = -1;

    Rig() { win.Attach(&dlg); }
    // Workers hold pointers to both; they end before either goes.
    ~Rig() { win.StopWorkers(std::chrono::seconds(60)); }

    bool WaitFor(const std::function<bool()>& done, int ms = 5000)
    {
        return win.RunUntil(done, std::chrono::milliseconds(ms));
    }

    std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "image.bin")
    {
        std::string path = dir / name;
        EXPECT_TRUE(ostra::sim::WriteImageFile(path, bytes));
        return path;
    }

    // The file read and held as "Open" leaves it, without its inspection: what the worker sends.
    void Hold(const std::vector<uint8_t>& bytes)
    {
        dlg.m_strFilePath = Write(bytes);
        EXPECT_TRUE(dlg.m_heldImage.Load(dlg.m_strFilePath)) << dlg.m_heldImage.Why();
    }

    // The window's inspection of the file, as "Open" would run it.
    void Load(const std::vector<uint8_t>& bytes)
    {
        dlg.m_strFilePath = Write(bytes);
        dlg.ReloadImage(false);
    }

    void SetDevice(uint8_t model, const std::string& ui, const std::string& dsp, const std::string& gps)
    {
        dlg.m_deviceModel = model;
        dlg.m_strDeviceUiVersion = ui;
        dlg.m_strDeviceDspVersion = dsp;
        dlg.m_strDeviceGpsVersion = gps;
    }

    // What "Start Download" leaves before the worker starts: the four buttons and Close disabled.
    void DisableControls()
    {
        for (int id : kButtons)
            win.EnableControl(id, false);
        win.EnableSystemMenuClose(false);
        win.ClearEvents();
    }

    // Runs one worker to its end; false when it did not end in time.
    bool RunWorker(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        DisableControls();
        fdsBeforeRun = OpenFdCount();
        win.StartThread([this](std::stop_token) { app::DownloadThreadProc(&dlg); });
        return win.RunUntilThreadsDone(limit);
    }

    std::vector<WindowEvent> EventsOf(WindowEvent::Kind kind) const
    {
        std::vector<WindowEvent> out;
        for (const auto& e : win.Events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    std::vector<int> Positions() const
    {
        std::vector<int> out;
        for (const auto& e : EventsOf(WindowEvent::Pos))
            out.push_back(e.value);
        return out;
    }
    std::vector<std::string> StatusTexts() const
    {
        std::vector<std::string> out;
        for (const auto& e : EventsOf(WindowEvent::Text))
            if (e.id == app::IDC_STATUS_LINE)
                out.push_back(e.text);
        return out;
    }

    // Every way out of the worker leaves these.
    void ExpectRunEnded()
    {
        for (int id : kButtons)
            EXPECT_TRUE(win.Enabled(id)) << "control " << id;
        EXPECT_TRUE(win.SystemCloseEnabled());
        EXPECT_FALSE(dlg.m_bDownloading);
        EXPECT_FALSE(dlg.m_serialPort.IsOpen());
        if (fdsBeforeRun >= 0) {
            EXPECT_EQ(OpenFdCount(), fdsBeforeRun) << "descriptors the run opened and kept";
        }
        EXPECT_TRUE(dlg.m_portLock.TryLock()) << "port lock left held";
        dlg.m_portLock.Unlock();
    }

    // The one message box of the run.
    WindowEvent OnlyMessage() const
    {
        auto messages = EventsOf(WindowEvent::Message);
        EXPECT_EQ(messages.size(), 1u);
        if (!messages.empty())
            return messages.back();
        WindowEvent none{};
        none.kind = WindowEvent::Message;
        return none;
    }
};

}  // namespace testsim
